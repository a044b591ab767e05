#!/usr/bin/env bash
# Runs Quorvane as a screen reader meets it: on an X display of its own, with
# a private D-Bus session bus (on which the AT-SPI bus and registry start),
# Qt's accessibility bridge on, driven by atspi_client.py through AT-SPI only.
#   atspi-client.sh QUORVANE_PROGRAM
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=""
session=""
cleanup() {
  if [ -n "$session" ]; then
    kill -- -"$session" 2>/dev/null || true
    for _ in $(seq 30); do kill -0 -- -"$session" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: ctest runs tests side by side.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb does not answer on $DISPLAY"; cat "$work/xvfb.log"; exit 1; }

# Everything on the private bus runs in a process group of its own, so that
# the services it starts end with the test.
export QUORVANE_PROGRAM="$program" HOME="$work" XDG_RUNTIME_DIR="$work"
setsid timeout 180 dbus-run-session -- /usr/bin/python3 "$here/atspi_client.py" &
session=$!
status=0
wait "$session" || status=$?
exit "$status"
