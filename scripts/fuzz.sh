#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer), replays every
# recorded finding (tests/fuzz/regressions/<target>/) through its target under the sanitizers, and then runs
# each chosen target for SECONDS, a few at a time at the lowest priority. With 0 seconds it only replays.
# Exits non-zero when a recorded finding fails again or any target found something: a crash, a sanitizer
# report, a guest-triggered end of the process, a time-out or an out-of-memory.
#
#   bash scripts/fuzz.sh SECONDS [TARGET...]
#
# Environment: CC and CXX (default clang and clang++), ZP_FUZZ_BUILD_DIR (default build-fuzz), ZP_FUZZ_JOBS
# (targets at once, default 3),
# ZP_FUZZ_KEEP_GOING (space-separated targets that go on past findings, each recorded, instead of stopping at
# the first: for a target whose known findings are being fixed elsewhere).
# Findings are left in <build>/fuzz-out/<target>/artifacts/; copy each into tests/fuzz/regressions/<target>/
# once it is fixed, so the ordinary test suite keeps running it. Not part of CI: it takes as long as asked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZP_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ZP_FUZZ_JOBS:-3}"

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift

all_targets=(cue_sheet iso_image chd_image psx_exe game_toml settings_toml game_options_toml bios_profile_toml
             gpu_words device_registers device_snapshots savestate port_snapshots input_ini keybinds_ini keymap_ini
             launcher_ini texture_image hashes_ini residency_block named_texture_name
             named_texture_config mod_manifest mod_state zip_install inflate_raw)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# The compiler is the caller's CC and CXX (clang by default); clang and its runtime libraries (libFuzzer and
# the sanitizers) come from setup.sh's package list, which installs only what is missing.
cc="${CC:-clang}"
cxx="${CXX:-clang++}"
ZP_SETUP_FUZZ=1 ZP_SETUP_PACKAGES_ONLY=1 bash "$root/scripts/setup.sh"

# Every target with recorded findings is built too, so that all of them are replayed.
regressions="$root/tests/fuzz/regressions"
replayed=()
for t in "${all_targets[@]}"; do
  [ -d "$regressions/$t" ] && [ -n "$(ls -A "$regressions/$t")" ] && replayed+=("$t")
done
build_targets=($(printf '%s\n' "${targets[@]}" "${replayed[@]}" | sort -u))

launcher="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;CCACHE_COMPILERCHECK=content;ccache"
CC="$cc" CXX="$cxx" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZP_FUZZ=ON \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
nice -n 19 cmake --build "$build" -j "$jobs" --target $(printf 'fuzz_%s ' "${build_targets[@]}")

# The recorded findings first: each must pass under the sanitizers before anything new is looked for.
status=0
for t in "${replayed[@]}"; do
  files=("$regressions/$t"/*)
  log="$build/fuzz-out/replay-$t.txt"
  mkdir -p "$build/fuzz-out"
  if (cd "$build/fuzz-out" && timeout 600 "$build/tests/fuzz/fuzz_$t" -timeout=60 -rss_limit_mb=2048 \
        "${files[@]}" >"$log" 2>&1); then
    echo "replay: $t: ${#files[@]} recorded inputs pass"
  else
    echo "replay: $t: a recorded input fails again (see $log):"
    grep -m3 -E 'Running:|SUMMARY|runtime error|fatal halt reached|ERROR:' "$log" | sed 's/^/  /'
    status=1
  fi
done
[ "$seconds" -gt 0 ] || exit $status

# Seeds: the project's own small files for each target, every recorded finding, and the disc fixtures.
out="$build/fuzz-out"
seeds="$out/seeds"
mkdir -p "$seeds"
python3 "$root/tests/fuzz/make_seeds.py" "$root" "$seeds" "$build/disc-fixtures"

declare -A max_len=([cue_sheet]=262144 [iso_image]=262144 [chd_image]=262144 [psx_exe]=65536 [zip_install]=65536
                    [inflate_raw]=65536)
declare -a running=()
# Findings of earlier runs stay in the artifacts folders until copied away; only those newer than this mark count.
stamp="$out/run-start"
touch "$stamp"
run_one() {
  local t="$1" dir="$out/$1"
  # A target without seeds starts from nothing (the engine refuses a seed folder that does not exist).
  mkdir -p "$dir/corpus" "$dir/artifacts" "$seeds/$t"
  local extra=()
  [ -n "${max_len[$t]:-}" ] && extra+=("-max_len=${max_len[$t]}")
  if [[ " ${ZP_FUZZ_KEEP_GOING:-} " == *" $t "* ]]; then
    extra+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  else
    extra+=(-close_fd_mask=3)  # the loaders' own messages; the engine and sanitizers still report
  fi
  (cd "$dir" && nice -n 19 "$build/tests/fuzz/fuzz_$t" "$dir/corpus" "$seeds/$t" \
     -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
     -artifact_prefix="$dir/artifacts/" "${extra[@]}" >"$dir/log.txt" 2>&1) || true
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 5; done
  echo "fuzz: $t for ${seconds}s"
  run_one "$t" &
done
wait

echo
printf '%-20s %14s %8s  %s\n' target executions findings log
for t in "${targets[@]}"; do
  dir="$out/$t"
  execs="$(grep -ho 'stat::number_of_executed_units: [0-9]*' "$dir/log.txt" | tail -1 | awk '{print $2}' || true)"
  # A run in fork mode reports its total on its progress lines ("#N: cov: ...").
  [ -n "$execs" ] || execs="$(grep -o '^#[0-9]*:' "$dir/log.txt" | tail -1 | tr -d '#:' || true)"
  findings="$(find "$dir/artifacts" -type f -newer "$stamp" | wc -l)"
  printf '%-20s %14s %8s  %s\n' "$t" "${execs:-?}" "$findings" "$dir/log.txt"
  if [ "$findings" -gt 0 ] || [ -z "$execs" ]; then status=1; fi
done

# What the findings are: each is run again, with the target's own output (the runs above close it), for its
# first report line; a deadly signal (an abort of the target's own) comes with the target's last line before
# it, which says why. Findings alike (numbers aside) are counted together, with one example file.
first_report() {
  awk '/fatal halt reached|SUMMARY|runtime error|ERROR: libFuzzer/ {
         if (/deadly signal/ && own != "") print own " -- " $0; else print; exit }
       !/^(INFO:|Running:|Executed |MS:|NOTE:|==[0-9]+==|\*\*\*|#)/ && NF { own = $0 }'
}
for t in "${targets[@]}"; do
  for f in "$out/$t"/artifacts/*; do
    [ -f "$f" ] && [ "$f" -nt "$stamp" ] || continue
    why="$(cd "$out/$t" && timeout 120 "$build/tests/fuzz/fuzz_$t" -runs=1 -rss_limit_mb=2048 -malloc_limit_mb=1024 "$f" 2>&1 |
           first_report || true)"
    printf '%s\t%s\t%s\n' "$t" "$(echo "${why:-did not reproduce (slow or flaky)}" | sed -E 's/0x[0-9A-Fa-f]+/0x../g')" "$f"
  done
done | sort | awk -F'\t' '{k = $1 ": " $2; n[k]++; if (!(k in ex)) ex[k] = $3}
                          END {for (k in n) printf "finding: %s (%d times; e.g. %s)\n", k, n[k], ex[k]}'
exit $status
