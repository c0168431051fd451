#!/usr/bin/env bash
# The build forms the README offers beside the ordinary one keep configuring and compiling: the test suites off
# (which the fuzzing build also configures), and every source file on its own, outside the unity batches (a file
# that leans on an include a batch neighbour supplies compiles in its batch and fails alone). Cheap enough for
# every test run: it configures that form in BUILD/forms and compiles, unoptimised, the sources of the two
# libraries at the top of the include tree (presentation and the shell), with the ordinary build's compilers and
# compiler cache.
#
#   bash scripts/check-build-forms.sh [BUILD]     (default: ZP_BUILD_DIR, else build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${ZP_BUILD_DIR:-$root/build}}"
forms="$build/forms"
cache="$build/CMakeCache.txt"
if [ ! -f "$cache" ]; then
  echo "check-build-forms: $build is not a configured build (run scripts/setup.sh first)" >&2
  exit 2
fi
from_cache() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

args=(-DCMAKE_C_COMPILER="$(from_cache CMAKE_C_COMPILER)" -DCMAKE_CXX_COMPILER="$(from_cache CMAKE_CXX_COMPILER)")
launcher="$(from_cache CMAKE_CXX_COMPILER_LAUNCHER)"
[ -z "$launcher" ] || args+=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
if ! cmake -S "$root" -B "$forms" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 \
      -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DZP_BUILD_TESTS=OFF -DZP_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=OFF "${args[@]}" \
      >"$forms.log" 2>&1; then
  cat "$forms.log" >&2
  echo "check-build-forms: the build does not configure with -DZP_BUILD_TESTS=OFF -DCMAKE_UNITY_BUILD=OFF" >&2
  exit 1
fi

# The object files alone: what the libraries link against is built and checked by the ordinary build.
mapfile -t objects < <(cmake --build "$forms" -- -t targets all |
                         sed -n -E 's#^((present|shell)/CMakeFiles/zp_(present|shell)\.dir/[^:]*\.o): .*#\1#p')
if [ "${#objects[@]}" -eq 0 ]; then
  echo "check-build-forms: no object files of present/ and shell/ in $forms" >&2
  exit 1
fi
if ! cmake --build "$forms" -j "$(nproc)" --target "${objects[@]}" -- -k 0 >"$forms.log" 2>&1; then
  grep -E '^FAILED|error' "$forms.log" >&2 || cat "$forms.log" >&2
  echo "check-build-forms: a file of present/ or shell/ does not compile on its own (see $forms.log)" >&2
  exit 1
fi
echo "check-build-forms: tests off and without unity batches, ${#objects[@]} files of present/ and shell/ compile"
