#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"

. scripts/test-build.sh

cd "$BUILD_DIR"
ctest --output-on-failure -j "$TEST_JOBS" "$@"
