#!/usr/bin/python3
"""Starts the program many times under a real window manager (openbox on
Xvfb, 1920x1080), a few at a time as a busy machine would, and checks that
each main window is centred as a whole: its framed rectangle (the client
area widened by the window manager's _NET_FRAME_EXTENTS) centred on the
work area within 2 pixels.

    centring.py QUORVANE [STARTS] [AT_ONCE]
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import missing_tools, numbers, openbox_desktop, output, stop_program, window_of  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
STARTS = int(sys.argv[2]) if len(sys.argv) > 2 else 42
AT_ONCE = int(sys.argv[3]) if len(sys.argv) > 3 else 3
WIDTH, HEIGHT = 1920, 1080


def placement(window, env):
    """(client x, y, width, height, frame extents) or None while unknown."""
    info = output("xwininfo", "-id", window, env=env)
    extents = output("xprop", "-id", window, "_NET_FRAME_EXTENTS", env=env)
    if not info or not extents or "=" not in extents:
        return None
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
    try:
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                int(fields["Height"]), tuple(numbers(extents)))
    except (KeyError, ValueError):
        return None


def settled(pid, env, deadline):
    """The window's placement once it has stayed the same for half a second."""
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        window = window_of(pid, "^Quorvane$", env)
        now = placement(window, env) if window else None
        if now != last:
            last, since = now, time.monotonic()
        elif now is not None and time.monotonic() - since >= 0.5:
            return now
        time.sleep(0.05)
    return last


def main():
    missing = missing_tools("xdotool", "xwininfo", "xprop")
    if missing:
        raise SystemExit(f"centring: {missing[0]} is not installed")
    failures = []
    with openbox_desktop(WIDTH, HEIGHT, "centring") as (env, area):
        centre = (area[0] + area[2] / 2, area[1] + area[3] / 2)
        start = 0
        while start < STARTS:
            batch = [subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for _ in range(min(AT_ONCE, STARTS - start))]
            for program in batch:
                start += 1
                where = settled(program.pid, env, time.monotonic() + 20)
                if where is None:
                    failures.append(f"start {start}: no framed main window appeared")
                    continue
                x, y, w, h, (left, right, top, bottom) = where
                framed = (x - left + (w + left + right) / 2, y - top + (h + top + bottom) / 2)
                off = (framed[0] - centre[0], framed[1] - centre[1])
                if abs(off[0]) > 2 or abs(off[1]) > 2:
                    failures.append(f"start {start}: the framed window's centre is {off[0]:+.1f}, {off[1]:+.1f} px "
                                    f"from the work area's (client {w}x{h} at {x},{y}, frame {left},{right},"
                                    f"{top},{bottom})")
            for program in batch:
                stop_program(program)
    for f in failures:
        print("FAIL " + f)
    print(f"centring under openbox: {STARTS - len(failures)} of {STARTS} starts centred")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
