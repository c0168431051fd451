#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then configures and builds.
# Safe to run again: present packages are skipped and the build is incremental.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZP_BUILD_DIR:-$root/build}"

packages=(
  build-essential cmake ninja-build ccache pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  libsdl2-dev libtoml11-dev libfmt-dev zlib1g-dev liblzma-dev libflac-dev libpng-dev
  libstb-dev libwebp-dev libxxhash-dev
  mame-tools tcc xorriso xdelta3 zip unzip xvfb xauth libgl1-mesa-dri libegl-dev libegl-mesa0 libgl-dev x11-utils
  netcat-openbsd libpng-tools
  # the benchmarks' instruction counts (bench/support/callgrind_zone.h) under callgrind
  valgrind
)
# The fuzz build's compiler and its runtime libraries (libFuzzer and the sanitizers, of the distribution's
# default version): scripts/fuzz.sh asks for them with ZP_SETUP_FUZZ=1 and ZP_SETUP_PACKAGES_ONLY=1.
fuzz_packages=(clang libclang-rt-dev llvm)
[ "${ZP_SETUP_FUZZ:-0}" = 1 ] && packages+=("${fuzz_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ "${ZP_SETUP_PACKAGES_ONLY:-0}" = 1 ] && exit 0

# ccache keys on paths relative to the checkout, so a fresh clone in another folder reuses the cache; the test
# suites' precompiled header is cacheable only with the pch_defines and time_macros sloppiness.
launcher="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;CCACHE_COMPILERCHECK=content;CCACHE_SLOPPINESS=pch_defines,time_macros;ccache"
# ZP_WERROR=1 makes any warning in the project's own code fail the build (CI sets it).
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE="${ZP_BUILD_TYPE:-Release}" -DZP_WERROR="${ZP_WERROR:-OFF}" \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
cmake --build "$build"
