#!/usr/bin/env bash
# Times the README's two commands as CI runs them on a small machine: a fresh clone of what is committed, no
# compiler cache, two cores (taskset -c 0,1, or the cores given in ZP_CI_CORES). Prints the time of each.
# The clone is made in a temporary folder, with the shared fixtures beside it as CI has them, and removed after.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="${ZP_CI_CORES:-0,1}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zp-ci-time-XXXXXX")"
trap 'rm -rf "$work"' EXIT

git clone --quiet --no-hardlinks "$root" "$work/main"
if [ -d "$root/../shared" ]; then
  ln -s "$(cd "$root/../shared" && pwd)" "$work/shared"
fi

export CCACHE_DISABLE=1
# CI builds with Debian's gcc 12, on which the build is kept free of warnings: a new one fails it.
export ZP_WERROR=1
cd "$work/main"
start=$(date +%s)
taskset -c "$cores" bash scripts/setup.sh > "$work/setup.log" 2>&1 || { tail -50 "$work/setup.log"; exit 1; }
mid=$(date +%s)
status=0
taskset -c "$cores" bash scripts/test.sh > "$work/test.log" 2>&1 || status=$?
end=$(date +%s)
grep -E "tests passed|tests failed|Total Test time" "$work/test.log" || true
echo "ci-time: the slowest tests:"
grep -oE 'Test +#[0-9]+: [^ ]+ [.]+ +Passed +[0-9.]+ sec' "$work/test.log" | awk '{print $(NF-1) " s  " $3}' |
  sort -rn | head -10 || true
[ "$status" -eq 0 ] || grep -E "\(Failed\)|\(Timeout\)|\*\*\*Exception" "$work/test.log" || true
# The clone goes with its logs; a failed run keeps the test log beside the checkout for a look at the failure.
if [ "$status" -ne 0 ]; then
  cp "$work/test.log" "$root/../ci-time-test.log" && echo "ci-time: the test log is kept in $(cd "$root/.." && pwd)/ci-time-test.log"
fi
printf 'ci-time: cores %s; set-up and build %d s; tests %d s; total %d s (aim: under 1800 s on two cores)\n' \
  "$cores" $((mid - start)) $((end - mid)) $((end - start))
exit "$status"
