#!/usr/bin/env bash
# Runs the whole test suite, then checks that the build's other forms still configure and compile
# (scripts/check-build-forms.sh); exits non-zero when any test or that check fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZP_BUILD_DIR:-$root/build}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
bash "$root/scripts/check-build-forms.sh" "$build"
