#!/usr/bin/env bash
# UI unit tests (Vitest, DOM in jsdom).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
npx vitest run
