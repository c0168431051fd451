#!/usr/bin/env bash
# Builds the render-pass transaction tests with clang under AddressSanitizer and UndefinedBehaviorSanitizer (the
# fuzz build's flags) and runs them. An aborted pass leaves its guest run by a long jump through the plug-in's
# callback, the guest code, the bus and the interpreter: this shows that the jump leaks nothing and that every host
# depth is back at its checkpoint. Leaks inside the system's OpenGL driver and SDL are not ours and are
# suppressed; any other leak, sanitizer report or failing test makes the script exit non-zero.
#
#   bash scripts/asan-render-pass.sh [GTEST_FILTER]
#
# Environment: CC and CXX (default clang and clang++), ZP_ASAN_BUILD_DIR (default build-asan), ZP_ASAN_JOBS (default 4).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZP_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${ZP_ASAN_JOBS:-4}"
filter="${1:-*}"

# clang and its sanitizer runtimes come from setup.sh's fuzz package list, which installs only what is missing.
ZP_SETUP_FUZZ=1 ZP_SETUP_PACKAGES_ONLY=1 bash "$root/scripts/setup.sh"

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
launcher="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;CCACHE_COMPILERCHECK=content;CCACHE_SLOPPINESS=pch_defines,time_macros;ccache"
# Unoptimised: the generated units are large, and the sanitizers need no speed here.
CC="${CC:-clang}" CXX="${CXX:-clang++}" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZP_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
nice -n 19 cmake --build "$build" -j "$jobs" --target test_mods_render_pass test_mods_render_pass_policy

suppressions="$build/render-pass-lsan.supp"
printf '%s\n' "leak:libGLX" "leak:libEGL" "leak:libgallium" "leak:libLLVM" "leak:libglapi" "leak:swrast_dri" \
  "leak:libSDL2" "leak:libdrm" "leak:libX11" "leak:libdbus" "leak:libEGL_mesa" "leak:libGLX_mesa" >"$suppressions"
# The driver libraries are opened and closed by the GL dispatch at run time; a closed library's frames cannot be
# named, so its leaks could not be told from ours. Loaded up front they stay, and their names match the list above.
drivers=""
for lib in /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so /usr/lib/x86_64-linux-gnu/libEGL_mesa.so.0; do
  [ -e "$lib" ] && drivers="$drivers $lib"
done
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$build/tests/mods"
./test_mods_render_pass_policy --gtest_filter="$filter"
LD_PRELOAD="${drivers# }" ./test_mods_render_pass --gtest_filter="$filter"
