#!/usr/bin/env bash
# Real-window tests: the built app under Xvfb, driven through WebKitWebDriver.
# Screenshots of every page are written to build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/quillory ]; then
  echo "build/quillory is missing: run scripts/build.sh first" >&2
  exit 1
fi
rm -rf build/screenshots
exec node --test tests/e2e/
