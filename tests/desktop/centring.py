#!/usr/bin/python3
"""Starts the program many times under a real window manager (openbox on
Xvfb, 1920x1080), a few at a time as a busy machine would, and checks that
each main window is centred as a whole: its framed rectangle (the client
area widened by the window manager's _NET_FRAME_EXTENTS) centred on the
work area within 2 pixels.

    centring.py QUORVANE [STARTS] [AT_ONCE]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

PROGRAM = os.path.abspath(sys.argv[1])
STARTS = int(sys.argv[2]) if len(sys.argv) > 2 else 42
AT_ONCE = int(sys.argv[3]) if len(sys.argv) > 3 else 3
WIDTH, HEIGHT = 1920, 1080


def output(*command, env):
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=20)
    return result.stdout if result.returncode == 0 else None


def numbers(text):
    return [int(x) for x in text.replace(",", " ").split("=", 1)[1].split()]


def window_of(pid, env):
    """The main window of the program with that pid, once it is mapped."""
    found = output("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Quorvane$", env=env)
    return found.split()[0] if found and found.split() else None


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
        window = window_of(pid, env)
        now = placement(window, env) if window else None
        if now != last:
            last, since = now, time.monotonic()
        elif now is not None and time.monotonic() - since >= 0.5:
            return now
        time.sleep(0.05)
    return last


def main():
    for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop"):
        if shutil.which(tool) is None:
            raise SystemExit(f"centring: {tool} is not installed")
    runtime = tempfile.mkdtemp(prefix="quorvane-centring-")
    os.chmod(runtime, 0o700)
    # A display of its own: ctest runs tests side by side. -noreset: a server
    # that resets when its last client leaves turns away those that connect
    # during the reset.
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime, HOME=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    wm = None
    failures = []
    try:
        deadline = time.monotonic() + 20
        while output("xdpyinfo", env=env) is None:
            if time.monotonic() > deadline:
                raise SystemExit("centring: Xvfb did not start")
            time.sleep(0.1)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        # openbox announces itself before it has set the work area: wait for both.
        deadline = time.monotonic() + 20
        while True:
            check = output("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=env) or ""
            workarea = output("xprop", "-root", "_NET_WORKAREA", env=env) or ""
            if "window id" in check and "=" in workarea and len(numbers(workarea)) >= 4:
                break
            if time.monotonic() > deadline:
                raise SystemExit("centring: openbox did not start")
            time.sleep(0.1)
        area = numbers(workarea)[:4]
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
                program.terminate()
                try:
                    program.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    program.kill()
    finally:
        if wm:
            wm.terminate()
            wm.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(runtime, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    print(f"centring under openbox: {STARTS - len(failures)} of {STARTS} starts centred")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
