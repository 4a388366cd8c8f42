#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, ASan + UBSan) and
# runs each one for a fixed time, starting from the corpus kept in
# fuzz/corpus/<target> (seeds, regression inputs and what the long runs of
# scripts/fuzz_long.sh reached; see fuzz/README.md).
#
#   bash scripts/fuzz.sh          20 seconds per target (what CI runs)
#   bash scripts/fuzz.sh 600      ten minutes per target, by hand
#   FUZZ_TARGETS="fuzz_klen fuzz_modem" bash scripts/fuzz.sh 60
#
# New inputs the fuzzer finds go to build/fuzz/corpus/<target> (kept between
# runs, not in the repository); a crash, a hang or a violated property
# leaves its input in build/fuzz/artifacts/ and makes the script fail after
# all targets have run. Replay one with: build/fuzz/fuzz/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh

seconds="${1:-20}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi
jobs="${FUZZ_JOBS:-$(nproc)}"

bash scripts/deps.sh
cmake --preset fuzz
cmake --build --preset fuzz --target fuzzers -j "$jobs"

bin=$fuzz_bin
work=build/fuzz/corpus
artifacts=build/fuzz/artifacts
mkdir -p "$work" "$artifacts"

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  mapfile -t targets < <(fuzz_all_targets)
fi

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  seeds="fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  echo "=== $t: ${seconds}s"
  if "$bin/$t" "$work/$t" $seeds -max_total_time="$seconds" "${fuzz_opts[@]}" \
      -artifact_prefix="$artifacts/$t-" -print_final_stats=1 2>"$artifacts/$t.log"; then
    grep -aE "DONE|stat::number_of_executed_units" "$artifacts/$t.log" | tail -2 || true
  else
    echo "!!! $t failed; see $artifacts/$t.log"
    grep -aE "Property violated|ERROR:|SUMMARY:|^  at |^  " "$artifacts/$t.log" | head -20 || true
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "Fuzz targets that failed: ${failed[*]}"
  exit 1
fi
echo "All ${#targets[@]} fuzz targets ran ${seconds}s each without a failure."
