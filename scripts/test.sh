#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test preset and runs every
# test; the window tests run offscreen, again on an X server of their own
# that this starts (FD_TEST_DISPLAY names a running one instead), and again
# as on a Wayland desktop beside that X server, with a headless Wayland
# compositor this starts (FD_TEST_WAYLAND_DISPLAY names a running one).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/locales.sh
cmake --preset test
cmake --build --preset test

# What the servers below leave to clean up when this script ends.
CLEANUP_PIDS=()
CLEANUP_DIRS=()
cleanup() {
  local p
  for p in "${CLEANUP_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${CLEANUP_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  for p in "${CLEANUP_DIRS[@]}"; do rm -rf "$p"; done
}
trap cleanup EXIT

# Waits up to 10 s for a server started in the background to be ready: until
# the test given succeeds, or the server has ended.
wait_for_server() {
  local pid=$1
  shift
  for _ in $(seq 1 100); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# A virtual X server on a free display number.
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
  CLEANUP_PIDS+=($!)
  wait_for_server "$!" test -s "$numfile" || true
  local num
  num=$(tr -dc '0-9' <"$numfile")
  rm -f "$numfile"
  if [ -z "$num" ]; then echo "Xvfb did not start" >&2; return 1; fi
  export FD_TEST_DISPLAY=":$num"
  echo "Window tests on X display $FD_TEST_DISPLAY"
}

# A headless Wayland compositor, for the window tests run as on a Wayland
# desktop beside the X display (shell_wayland.*). Its socket is named by
# its path, so the tests need no runtime folder of this script's.
start_wayland_compositor() {
  if [ -n "${FD_TEST_WAYLAND_DISPLAY:-}" ]; then return 0; fi
  if ! command -v weston >/dev/null; then
    if [ -n "${CI:-}" ]; then echo "weston is missing" >&2; return 1; fi
    echo "weston is missing: the window tests as on a Wayland desktop are skipped" >&2
    return 0
  fi
  local dir
  dir=$(mktemp -d)
  chmod 700 "$dir"
  CLEANUP_DIRS+=("$dir")
  XDG_RUNTIME_DIR="$dir" weston --backend=headless-backend.so --socket=wayland-fd --idle-time=0 \
    >"$dir/weston.log" 2>&1 &
  CLEANUP_PIDS+=($!)
  if ! wait_for_server "$!" test -S "$dir/wayland-fd"; then
    echo "weston did not start:" >&2
    cat "$dir/weston.log" >&2
    return 1
  fi
  export FD_TEST_WAYLAND_DISPLAY="$dir/wayland-fd"
  echo "Window tests as on a Wayland desktop with compositor $FD_TEST_WAYLAND_DISPLAY"
}
start_x_server
start_wayland_compositor

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)"
