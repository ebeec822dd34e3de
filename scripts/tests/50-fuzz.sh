#!/usr/bin/env bash
# The request fuzzer for 60 s (scripts/fuzz.sh builds it into build-fuzz/).
# Fails on any crash, sanitizer report, hang or malformed answer line.
set -euo pipefail
cd "$(dirname "$0")/../.."
FUZZ_SECONDS=${FUZZ_SECONDS:-60} exec bash scripts/fuzz.sh
