#!/bin/sh
# The program itself on a Wayland desktop with an X display beside it, run
# by run_wayland.sh (which sets the desktop's variables, names the X server
# and the compositor the test command starts, and leaves the platform to
# the program):
#  1. with the X display answering, its main window shows on the X display,
#     where the wait window can be painted while a read holds the program;
#  2. with an X display named that does not answer, it still starts, on the
#     Wayland compositor;
#  3. a user's own QT_QPA_PLATFORM wins: asked for Wayland, it runs there
#     although the X display answers.
set -u
program=$1
x_display=$DISPLAY
for tool in xwininfo xprop ss; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

# The compositor's socket as a path: the display may be a name inside
# XDG_RUNTIME_DIR.
case "$WAYLAND_DISPLAY" in
  /*) wayland_socket=$WAYLAND_DISPLAY ;;
  *) wayland_socket=${XDG_RUNTIME_DIR:-}/$WAYLAND_DISPLAY ;;
esac

work=$(mktemp -d)
pid=""
stop() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  pid=""
}
trap 'stop; rm -rf "$work"' EXIT
# A copy, so that the settings file it writes beside itself lands here; a
# home of its own for everything else.
cp "$program" "$work/fdservice"
export HOME="$work" XDG_CONFIG_HOME="$work/config"

fail() {
  echo "FAIL: $1"
  echo "--- the program's output:"
  cat "$work/log"
  exit 1
}

# The program's top-level window on the X display, shown (mapped and
# viewable) and owned by the program's process; empty while there is none.
x_window() {
  for id in $(xwininfo -display "$x_display" -root -tree 2>/dev/null | awk '/\("fdservice" / {print $1}'); do
    xprop -display "$x_display" -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" || continue
    xwininfo -display "$x_display" -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    echo "$id"
    return
  done
}

# True when the program's process holds a connection to the compositor:
# one of its sockets is the peer of one the compositor accepted on its
# socket.
on_wayland() {
  inodes=$(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p')
  [ -n "$inodes" ] || return 1
  peers=$(ss -xH 2>/dev/null | awk -v path="$wayland_socket" '$5 == path {print $8}')
  for i in $inodes; do
    for p in $peers; do
      [ "$i" = "$p" ] && return 0
    done
  done
  return 1
}

# Waits up to 30 s for a condition while the program runs.
wait_for() {
  n=0
  while [ $n -lt 300 ]; do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
    n=$((n + 1))
  done
  return 1
}

has_x_window() { [ -n "$(x_window)" ]; }

# 1. The X display answers.
DISPLAY="$x_display" "$work/fdservice" >"$work/log" 2>&1 &
pid=$!
wait_for has_x_window || fail "the main window never showed on the X display $x_display"
on_wayland && fail "the program holds a connection to the Wayland compositor as well"
stop
echo "PASS: on a Wayland desktop with an X display the window shows on X"

# 2. An X display that does not answer: a display number with no server.
n=150
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
DISPLAY=":$n" "$work/fdservice" >"$work/log" 2>&1 &
pid=$!
wait_for on_wayland || fail "with no X server at :$n the program did not start on the Wayland compositor"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the program ended on the Wayland compositor"
stop
echo "PASS: with an X display that does not answer the program runs on Wayland"

# 3. The user's own choice.
QT_QPA_PLATFORM=wayland DISPLAY="$x_display" "$work/fdservice" >"$work/log" 2>&1 &
pid=$!
wait_for on_wayland || fail "asked for Wayland by QT_QPA_PLATFORM, the program did not run there"
[ -z "$(x_window)" ] || fail "asked for Wayland by QT_QPA_PLATFORM, the program showed its window on X"
stop
echo "PASS: the user's QT_QPA_PLATFORM wins"
