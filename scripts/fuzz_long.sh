#!/usr/bin/env bash
# Long fuzz runs and the kept corpus (see fuzz/README.md).
#
#   bash scripts/fuzz_long.sh run [seconds] [target...]
#       Runs each target (default: all) for the given time (default 660 s),
#       at most FUZZ_PARALLEL (default 4) at once, each in the background of
#       this script, starting from fuzz/corpus/<target>. Everything of one
#       target goes to build/fuzz/longrun/<target>/: the binary it ran (a
#       copy, so a rebuild meanwhile does not change a running target), its
#       log, the inputs it found (corpus/) and a failing input (crash-*,
#       timeout-*, oom-*, leak-*).
#   bash scripts/fuzz_long.sh merge [target...]
#       Merges, per target, the long run's corpus and fuzz/corpus/<target>
#       down to the inputs that keep its coverage (-merge=1, into a fresh
#       folder) and puts the result in fuzz/corpus/<target>. Named inputs
#       (the seeds of fuzz/make_seeds.py and the regression_* inputs of
#       faults found) stay whatever their coverage; the merged ones are
#       named by their SHA-1.
#   bash scripts/fuzz_long.sh table [target...]
#       Prints the table of fuzz/README.md: executions and coverage of each
#       long run (libFuzzer's final stats), the kept corpus's size.
#
# The options are those of scripts/fuzz.sh (CI), from scripts/fuzz_common.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh

bin=$fuzz_bin
out=build/fuzz/longrun

build() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target fuzzers -j "${FUZZ_JOBS:-4}"
}

run_one() {
  local t=$1 seconds=$2 dir="$out/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp "$bin/$t" "$dir/$t"
  local rc=0
  "$dir/$t" "$dir/corpus" "fuzz/corpus/$t" -max_total_time="$seconds" "${fuzz_opts[@]}" \
    -artifact_prefix="$dir/" -print_final_stats=1 >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
  if [ "$rc" -eq 0 ]; then echo "$t: done"; else echo "$t: FAILED (rc $rc), see $dir/log"; fi
}

cmd=${1:-}
shift || true
case "$cmd" in
  run)
    seconds=660
    if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
    build
    targets=("$@")
    ((${#targets[@]})) || mapfile -t targets < <(fuzz_all_targets)
    parallel=${FUZZ_PARALLEL:-4}
    for t in "${targets[@]}"; do
      while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
      echo "$t: ${seconds}s, log in $out/$t/log"
      run_one "$t" "$seconds" &
    done
    wait
    ;;
  merge)
    targets=("$@")
    ((${#targets[@]})) || mapfile -t targets < <(fuzz_all_targets)
    for t in "${targets[@]}"; do
      fresh="$out/$t/merged"
      rm -rf "$fresh"
      mkdir -p "$fresh"
      # What is already in the output folder counts as merged: the named
      # inputs go first, so the merge adds only what reaches further.
      find "fuzz/corpus/$t" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$fresh/" \;
      src=()
      [ -d "$out/$t/corpus" ] && src+=("$out/$t/corpus")
      src+=("fuzz/corpus/$t")
      "$bin/$t" -merge=1 "${fuzz_opts[@]}" "$fresh" "${src[@]}" >"$out/$t/merge.log" 2>&1
      rm -rf "fuzz/corpus/$t"
      cp -r "$fresh" "fuzz/corpus/$t"
      echo "$t: $(ls "fuzz/corpus/$t" | wc -l) inputs"
    done
    ;;
  table)
    targets=("$@")
    ((${#targets[@]})) || mapfile -t targets < <(fuzz_all_targets)
    echo "| target | seconds | executions | cov | ft | kept inputs | kept KiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    # A target without a log, or whose run did not finish, gets "-" where a
    # value is missing; the table goes on with the next target.
    for t in "${targets[@]}"; do
      log="$out/$t/log"
      [ -f "$log" ] || log=/dev/null
      execs=$(grep -a "stat::number_of_executed_units" "$log" | awk '{print $2}' || true)
      secs=$(grep -a "Done .* runs in" "$log" | tail -1 | sed -nE 's/.* in ([0-9]+) second.*/\1/p' || true)
      last=$(grep -aE "^#[0-9]+.*cov: " "$log" | tail -1 || true)
      cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
      ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
      files=$(find "fuzz/corpus/$t" -type f 2>/dev/null | wc -l || true)
      kib=$(find "fuzz/corpus/$t" -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {printf "%.0f", s / 1024}' || true)
      echo "| $t | ${secs:--} | ${execs:--} | ${cov:--} | ${ft:--} | $files | $kib |"
    done
    ;;
  *)
    echo "usage: $0 run [seconds] [target...] | merge [target...] | table [target...]" >&2
    exit 2
    ;;
esac
