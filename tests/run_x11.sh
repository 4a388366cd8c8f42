#!/bin/sh
# Runs a window test on the real X server named by FD_TEST_DISPLAY (the test
# command starts one). Without one the test is skipped, except under CI,
# where a missing display is a failure.
if [ -z "${FD_TEST_DISPLAY:-}" ]; then
  if [ -n "${CI:-}" ]; then
    echo "FD_TEST_DISPLAY is not set: no X server for the window tests" >&2
    exit 1
  fi
  echo "FD_TEST_DISPLAY is not set: no X server, skipped"
  exit 77
fi
export DISPLAY="$FD_TEST_DISPLAY"
export QT_QPA_PLATFORM=xcb
# The D-Bus library that the X platform loads keeps a buffer to the end.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan_x11.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec "$@"
