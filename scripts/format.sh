#!/usr/bin/env bash
# Formats the project's C and C++ sources with .clang-format (rom/ has its own, for the boot ROM's C).
#   scripts/format.sh            rewrites every source that differs from the format
#   scripts/format.sh --check    lists the sources that differ, changes nothing; exit status 1 when any do
#   scripts/format.sh [--check] FILE...   the same for the named files only
# Generated units are never touched (generated/ is the generator's output), nor the assembly includes (*.inc).
# clang-format's version decides details of its output: the format is kept with Debian's clang-format 14.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" > /dev/null; then
    formatter="$candidate"
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "format: clang-format not found (Debian package clang-format-14)" >&2
  exit 2
fi

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp' ':!generated/')
fi

differ=0
for f in "${files[@]}"; do
  case "$f" in
    generated/*|*.inc) continue ;;
  esac
  if [ ! -f "$f" ]; then
    echo "format: $f: no such file" >&2
    exit 2
  fi
  # Only a file that differs is rewritten, so the others keep their times and the build does not redo them.
  "$formatter" --style=file --dry-run -Werror "$f" > /dev/null 2>&1 && continue
  if [ "$check" = 1 ]; then
    n=$("$formatter" --style=file "$f" | diff "$f" - | grep -c '^<' || true)
    echo "$f: $n lines differ"
    differ=1
  else
    "$formatter" --style=file -i "$f"
  fi
done
exit "$differ"
