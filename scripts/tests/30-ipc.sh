#!/usr/bin/env bash
# Black-box tests of the headless driver (tests/ipc), in the plain build and
# under sanitizers. They run the driver in a mount namespace of its own, so
# they need root (or user namespaces).
set -euo pipefail
cd "$(dirname "$0")/../.."
for bin in build/quillory-ipc build-asan/quillory-ipc; do
  if [ ! -x "$bin" ]; then
    echo "30-ipc: $bin is missing; build first" >&2
    exit 1
  fi
done
QUILLORY_IPC_BIN=build/quillory-ipc node --test tests/ipc/
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QUILLORY_IPC_BIN=build-asan/quillory-ipc node --test tests/ipc/
