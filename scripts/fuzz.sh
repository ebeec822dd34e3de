#!/usr/bin/env bash
# Builds the request fuzzer into build-fuzz/ (clang, libFuzzer, ASan, UBSan)
# and runs it inside a bubblewrap sandbox: the whole file system read-only
# but the run folder, a private /tmp for the throw-away home folders, and
# no network. Prints the inputs run, inputs per second and the crashes.
#
#   fuzz.sh                       60 s, one process
#   FUZZ_RUNS=10000000 FUZZ_JOBS=4 fuzz.sh   ten million inputs over 4 processes
#   fuzz.sh CRASH_FILE            replays one input (a regression case)
#
# FUZZ_SECONDS, FUZZ_RUNS (total, split over the jobs), FUZZ_JOBS; the run
# folder (FUZZ_DIR, default build-fuzz/run) keeps the grown corpus, logs and
# crash inputs between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}
seconds=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLORY_FUZZ=ON -DQUILLORY_WINDOW=OFF >/dev/null
cmake --build "$BUILD_DIR" --target request_fuzz -j"${BUILD_JOBS:-$(nproc)}" >/dev/null
bin=$root/$BUILD_DIR/request_fuzz

run=$(realpath -m "${FUZZ_DIR:-$BUILD_DIR/run}")
mkdir -p "$run/corpus" "$run/crashes"
sandbox() {
  bwrap --ro-bind / / --bind "$run" "$run" --tmpfs /tmp --dev /dev --proc /proc \
    --unshare-net --unshare-pid --die-with-parent --chdir "$run" \
    --setenv QUILLORY_FUZZ_HOME /tmp "$@"
}
# A smaller quarantine than the default 256 MiB: freed memory is reused
# sooner, which spares most of the page faults that otherwise dominate.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:symbolize=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if (($# == 1)) && [ -f "$1" ]; then
  sandbox "$bin" "$(realpath "$1")"
  exit
fi

# The table's command names, argument keys and one request per command.
rm -rf "$run/seeds"
sandbox --setenv QUILLORY_FUZZ_SEEDS "$run" "$bin"
cat tests/fuzz/requests.dict "$run/commands.dict" >"$run/requests.dict"

limit=(-max_total_time="$seconds")
if [ -n "${FUZZ_RUNS:-}" ]; then limit=(-runs=$(((FUZZ_RUNS + jobs - 1) / jobs))); fi
flags=(-dict="$run/requests.dict" -artifact_prefix="$run/crashes/" -max_len=4096 -timeout=20
  -rss_limit_mb=3072 -print_final_stats=1 -print_funcs=0 "${limit[@]}" "$@")
rm -f "$run"/fuzz-*.log "$run/fuzz.log"
start=$(date +%s)
set +e
# With jobs, libFuzzer copies each job's log into the main one as it ends.
log=$run/fuzz.log
jobs_flags=()
if ((jobs > 1)); then jobs_flags=(-jobs="$jobs" -workers="$jobs"); fi
sandbox "$bin" "${flags[@]}" "${jobs_flags[@]}" "$run/corpus" "$root/tests/fuzz/corpus" "$run/seeds" \
  >"$log" 2>&1
rc=$?
set -e
elapsed=$(($(date +%s) - start))

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{s += $1} END {print s + 0}')
crashes=$(find "$run/crashes" -type f | wc -l)
echo "request_fuzz: $runs inputs in ${elapsed} s over $jobs process(es), $((runs / (elapsed > 0 ? elapsed : 1))) inputs/s, $crashes crash input(s) in $run/crashes"
if ((rc != 0 || crashes > 0)); then
  grep -h -B2 -A40 -E "^==[0-9]+==|request_fuzz: |ERROR: libFuzzer" "$log" | head -n 120 >&2
  exit 1
fi
