#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test preset and runs every
# test; the window tests run offscreen and again on an X server of their own
# that this starts (FD_TEST_DISPLAY names a running one instead).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/locales.sh
cmake --preset test
cmake --build --preset test

# A virtual X server on a free display number, ended with this script.
start_x_server() {
  if [ -n "${FD_TEST_DISPLAY:-}" ]; then return 0; fi
  if ! command -v Xvfb >/dev/null; then
    if [ -n "${CI:-}" ]; then echo "Xvfb is missing" >&2; return 1; fi
    echo "Xvfb is missing: the window tests on X are skipped" >&2
    return 0
  fi
  local numfile
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    [ -s "$numfile" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  local num
  num=$(tr -dc '0-9' <"$numfile")
  rm -f "$numfile"
  if [ -z "$num" ]; then echo "Xvfb did not start" >&2; return 1; fi
  export FD_TEST_DISPLAY=":$num"
  echo "Window tests on X display $FD_TEST_DISPLAY"
}
start_x_server

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)"
