#!/bin/sh
# Runs a window test as on a Wayland desktop that also offers an X display
# (XWayland): the Wayland session's variables set, the Wayland compositor
# named by FD_TEST_WAYLAND_DISPLAY and the X server named by FD_TEST_DISPLAY
# running (the test command starts both), and no platform chosen by the
# user. The program must still run through X, where the wait window is
# painted while a read holds it: the test fails if it lands elsewhere.
# Without both servers the test is skipped, except under CI, where that is a
# failure.
if [ -z "${FD_TEST_DISPLAY:-}" ] || [ -z "${FD_TEST_WAYLAND_DISPLAY:-}" ]; then
  if [ -n "${CI:-}" ]; then
    echo "FD_TEST_DISPLAY and FD_TEST_WAYLAND_DISPLAY must name an X server and a Wayland compositor" >&2
    exit 1
  fi
  echo "no X server and Wayland compositor for the window tests, skipped"
  exit 77
fi
export DISPLAY="$FD_TEST_DISPLAY"
export WAYLAND_DISPLAY="$FD_TEST_WAYLAND_DISPLAY"
export XDG_SESSION_TYPE=wayland
unset QT_QPA_PLATFORM
export FD_TEST_EXPECT_PLATFORM=xcb
# The D-Bus library that the X platform loads keeps a buffer to the end.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan_x11.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec "$@"
