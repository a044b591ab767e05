"""A desktop of the test's own for the tests that run the program on a real
display: an X server (Xvfb) with a window manager (openbox), and the little
an X client needs to find, click, type into and read windows (xdotool,
xwininfo, xprop, xclip); and the program driven there as a user drives it."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time


def output(*command, env, data=None):
    """A command's output, or None where it failed."""
    result = subprocess.run(command, env=env, capture_output=True, timeout=20, input=data)
    return result.stdout.decode(errors="replace") if result.returncode == 0 else None


def numbers(text):
    """The numbers of an xprop line (NAME(TYPE) = 1, 2, 3)."""
    return [int(x) for x in text.replace(",", " ").split("=", 1)[1].split()]


def missing_tools(*tools):
    return [tool for tool in ("Xvfb", "openbox", *tools) if shutil.which(tool) is None]


@contextlib.contextmanager
def openbox_desktop(width, height, name):
    """Xvfb of width x height with openbox on it, once openbox has set the
    work area; yields (the environment its programs run in, the work area
    as [x, y, width, height])."""
    runtime = tempfile.mkdtemp(prefix=f"quorvane-{name}-")
    os.chmod(runtime, 0o700)
    # A display of its own: ctest runs tests side by side. -noreset: a server
    # that resets when its last client leaves turns away those that connect
    # during the reset.
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime, HOME=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    wm = None
    try:
        deadline = time.monotonic() + 20
        while output("xdpyinfo", env=env) is None:
            if time.monotonic() > deadline:
                raise SystemExit(f"{name}: Xvfb did not start")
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
                raise SystemExit(f"{name}: openbox did not start")
            time.sleep(0.1)
        yield env, numbers(workarea)[:4]
    finally:
        if wm:
            wm.terminate()
            wm.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(runtime, ignore_errors=True)


def window_of(pid, title, env):
    """The visible window of the program with that pid whose title matches
    the pattern, or None."""
    found = output("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", title, env=env)
    return found.split()[0] if found and found.split() else None


def wait_for_window(pid, title, env, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        window = window_of(pid, title, env)
        if window:
            return window
        time.sleep(0.1)
    raise RuntimeError(f"no window {title!r} appeared")


def stop_program(program):
    """Ends a program the test started: asked to, then made to."""
    program.terminate()
    try:
        program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()


# ---- Driving the program as a user ------------------------------------------

# Where the main window's "Load List" and "Create" are, in its client area.
LOAD_LIST, CREATE = (164, 245), (380, 245)


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, timeout=20, stdout=subprocess.DEVNULL)


def click(env, window, where):
    xdotool(env, "mousemove", "--window", window, str(where[0]), str(where[1]), "click", "1")


def read_selection(env, selection, target="UTF8_STRING"):
    result = subprocess.run(["xclip", "-o", "-selection", selection, "-t", target], env=env, capture_output=True,
                            timeout=60)
    return result.stdout if result.returncode == 0 else None


def own_selection(env, selection, data):
    """Puts data in the selection from a program of the test's own, so that
    a copy shows by changing it."""
    subprocess.run(["xclip", "-i", "-selection", selection], env=env, input=data, check=True, timeout=20,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def changed(env, selection, old, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        data = read_selection(env, selection)
        if data is not None and data != old:
            return data
        time.sleep(0.1)
    return None


def load_and_create(env, pid, path):
    """Loads the list through "Load List" and its dialog, clicks "Create";
    returns the source code window."""
    main = wait_for_window(pid, "^Quorvane$", env)
    click(env, main, LOAD_LIST)
    dialog = wait_for_window(pid, "^Open$", env)
    time.sleep(0.5)  # the dialog reads its folder as it opens
    xdotool(env, "windowactivate", "--sync", dialog)
    xdotool(env, "type", "--delay", "5", path)
    time.sleep(0.3)
    xdotool(env, "key", "Return")
    deadline = time.monotonic() + 30
    while window_of(pid, "^Open$", env):
        if time.monotonic() > deadline:
            raise RuntimeError("the open dialog did not take the name")
        time.sleep(0.1)
    click(env, main, CREATE)
    return wait_for_window(pid, "^Source Code$", env)
