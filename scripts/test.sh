#!/usr/bin/env bash
# Builds everything and runs every test: C++ tests (plain and under ASan +
# UBSan), UI unit tests, black-box and real-window tests. Each suite is a
# script in scripts/tests/, run in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
SKIP_UI_BUILD=1 BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh \
  -DQUILLORY_SANITIZE=ON -DQUILLORY_WINDOW=OFF

failed=()
for t in scripts/tests/*.sh; do
  echo "=== ${t##*/}"
  if ! bash "$t"; then failed+=("${t##*/}"); fi
done
if ((${#failed[@]})); then
  echo "Failed suites: ${failed[*]}"
  exit 1
fi
echo "All test suites passed"
