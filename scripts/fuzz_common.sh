# The settings every fuzz run shares (sourced by scripts/fuzz.sh, CI's short
# runs, and scripts/fuzz_long.sh, the long runs), so that what a long run
# finds is what a short run would find.

fuzz_bin=build/fuzz/fuzz

# Inputs are kept small: a device answer or a file of a few KiB reaches
# every branch, and a bounded input keeps each run fast. No single
# allocation may come near the malloc limit: a size the device or the file
# states must never size a buffer unchecked.
fuzz_opts=(-max_len=4096 -timeout=10 -rss_limit_mb=3072 -malloc_limit_mb=128)

# Leaks count as failures; UBSan stops at the first report.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Every fuzz target built.
fuzz_all_targets() {
  local f
  for f in "$fuzz_bin"/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] && basename "$f"
  done
  return 0
}
