#!/usr/bin/env bash
# Runs Quorvane as a screen reader meets it: on an X display of its own (or,
# with "wayland", natively on a Wayland compositor of its own: weston's
# headless back end), with a private D-Bus session bus (on which the AT-SPI
# bus and registry start), Qt's accessibility bridge on, driven by
# atspi_client.py through AT-SPI only.
#   atspi-client.sh QUORVANE_PROGRAM [x11|wayland]
set -euo pipefail
program=$(realpath "$1")
display=${2:-x11}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=""
session=""
compositor=""
cleanup() {
  if [ -n "$session" ]; then
    kill -- -"$session" 2>/dev/null || true
    for _ in $(seq 30); do kill -0 -- -"$session" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  [ -n "$compositor" ] && kill "$compositor" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$work"
chmod 700 "$work"
if [ "$display" = wayland ]; then
  # A compositor of its own, with nothing but the program's window on it.
  unset DISPLAY
  weston --backend=headless-backend.so --socket=quorvane-wayland --idle-time=0 >"$work/weston.log" 2>&1 &
  compositor=$!
  for _ in $(seq 100); do [ -S "$work/quorvane-wayland" ] && break; sleep 0.1; done
  [ -S "$work/quorvane-wayland" ] || { echo "weston did not start"; cat "$work/weston.log"; exit 1; }
  export WAYLAND_DISPLAY=quorvane-wayland QUORVANE_ATSPI_DISPLAY=wayland
else
  # A display of its own: ctest runs tests side by side. Without -noreset
  # the server resets when its last client (the xdpyinfo below) leaves, and
  # a client that connects during the reset (long on a busy machine: it
  # compiles the keymap again) is turned away.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb does not answer on $DISPLAY"; cat "$work/xvfb.log"; exit 1; }
  unset WAYLAND_DISPLAY
  export QUORVANE_ATSPI_DISPLAY=x11
fi

# Everything on the private bus runs in a process group of its own, so that
# the services it starts end with the test.
export QUORVANE_PROGRAM="$program" HOME="$work"
setsid timeout 180 dbus-run-session -- /usr/bin/python3 "$here/atspi_client.py" &
session=$!
status=0
wait "$session" || status=$?
exit "$status"
