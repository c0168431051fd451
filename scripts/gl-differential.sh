#!/usr/bin/env bash
# Runs the random GP0 stream comparison (software rasteriser against OpenGL, directly and through the render
# thread) over SEEDS seeds instead of the fixed set the test suite uses. A seed that fails is printed; keep it
# as a case in tests/gl/gl_differential_test.cpp once it is mended.
#
#   bash scripts/gl-differential.sh [SEEDS]    (default 200; needs a configured ./build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZP_BUILD_DIR:-$root/build}"
cmake --build "$build" -j3 --target test_gl_differential
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
ZP_GL_DIFFERENTIAL_SEEDS="${1:-200}" "$build/tests/gl/test_gl_differential"
