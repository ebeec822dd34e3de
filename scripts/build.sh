#!/usr/bin/env bash
# Builds the UI bundle (when present) and the C++ targets into build/.
# BUILD_DIR and extra CMake flags may be given: build.sh [cmake flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ -f ui/package.json ] && [ "${SKIP_UI_BUILD:-0}" != 1 ]; then
  (cd ui && npm run --silent build)
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DQUILLORY_WINDOW=ON -DQUILLORY_SANITIZE=OFF "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
