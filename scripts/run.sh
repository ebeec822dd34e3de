#!/usr/bin/env bash
# Builds everything and starts the app on the user's own database.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x build/quillory ]; then
  exec build/quillory
fi
exec build/quillory-ipc 3>&1
