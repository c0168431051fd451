#!/usr/bin/env bash
# Builds the render thread's ring and the present thread's slots with their tests (fake callbacks, no GL)
# under ThreadSanitizer and runs them, shuffled, REPEAT times (default 3). Exits non-zero on any failure or
# race report.
#
#   bash scripts/tsan-rth.sh [REPEAT]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${ZP_TSAN_BUILD_DIR:-$root/build-tsan}"
repeat="${1:-3}"
mkdir -p "$out"
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -g -fsanitize=thread -fno-omit-frame-pointer -I"$root" $(sdl2-config --cflags) \
  "$root/gl/gl_rth_ring.cpp" "$root/gl/gl_present_thread.cpp" "$root/tests/gl/gl_rth_ring_test.cpp" \
  -o "$out/test_gl_rth_ring_tsan" -lgtest -lgtest_main -pthread $(sdl2-config --libs)
cd "$out"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ./test_gl_rth_ring_tsan --gtest_shuffle --gtest_repeat="$repeat"
