#!/usr/bin/python3
"""Dragging text with the mouse on a real display (openbox on Xvfb), in the
source code window's head script area and beside it in Qt's own text area,
held by another program (drag_peer: the same text, font, place and size).
A word is double-clicked and dragged, and what each area holds afterwards is
read as a user reads it (selected whole, copied, the clipboard read):

- moved within the area (also with Shift held down), then one Ctrl+Z and a
  character typed where the caret then stands: the word moved, one undo
  puts it back, the caret where Qt's area puts it; copied with Ctrl held;
- moved out to the other program, and from it to ours (also with Shift
  held down): the word leaves the area it came from and arrives in the
  other; copied with Ctrl held: it stays.

Each gesture is made on both areas alike, and each area must hold what
Qt's holds after the same gesture.

    drag.py QUORVANE DRAG_PEER
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import (CREATE, changed, click, load_and_create, missing_tools, openbox_desktop,  # noqa: E402
                     own_selection, stop_program, wait_for_window, xdotool)
from support import Checks, expected_code  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
PEER = os.path.abspath(sys.argv[2])
SITES = ["https://one.example/", "https://two.example/"]
SCRIPT = expected_code(SITES)[0]
WORD = "Put"
FROM = SCRIPT.index(WORD)  # in the first line
TO = SCRIPT.index("function") + 2  # a few lines below
PEER_AT = (266, 600)  # where the other program's window goes, below the source code window


def read_area(env, window):
    """The whole text of the window's text area, as the user copies it."""
    own_selection(env, "clipboard", b"before")
    xdotool(env, "windowactivate", "--sync", window)
    xdotool(env, "key", "ctrl+a", "ctrl+c")
    data = changed(env, "clipboard", b"before", 10)
    return None if data is None else data.decode()


def drag(env, source, start, target, end, held=()):
    """Double-clicks the word at start, then drags it to end (in the target
    window), the keys held down while it moves."""
    xdotool(env, "windowactivate", "--sync", source)
    xdotool(env, "mousemove", "--window", source, str(start[0]), str(start[1]), "click", "--repeat", "2", "--delay",
            "80", "1")
    time.sleep(0.8)  # past the double click's time: the next press is no triple click
    xdotool(env, "mousemove", "--window", source, str(start[0]), str(start[1]), "mousedown", "1")
    time.sleep(0.2)
    try:
        for key in held:
            xdotool(env, "keydown", key)
        for step in range(1, 6):  # out of the drag distance
            xdotool(env, "mousemove", "--window", source, str(start[0] + 4 * step), str(start[1] + 2 * step))
            time.sleep(0.05)
        # Over the target first a little below the place, in the same row and
        # column: where the drop comes before the area has taken the last
        # move (a loaded machine), it lands at the same place all the same.
        xdotool(env, "mousemove", "--window", target, str(end[0]), str(end[1] + 3))
        time.sleep(0.3)
        xdotool(env, "mousemove", "--window", target, str(end[0]), str(end[1]))
        time.sleep(0.3)
    finally:  # nothing left held down for the next case
        xdotool(env, "mouseup", "1")
        for key in held:
            xdotool(env, "keyup", key)
    time.sleep(0.5)


def moved_within(text):
    """What is wrong with text for the word moved down within it, or None."""
    if text is None:
        return "nothing could be copied"
    if text.count(WORD) != 1 or text.index(WORD) <= FROM or text.replace(WORD, "", 1) != SCRIPT.replace(WORD, "", 1):
        return f"the word is not moved: {text[:80]!r}"
    return None


def gained(text):
    """What is wrong with text for the script with the word put in once more
    below its place, or None."""
    if text is None:
        return "nothing could be copied"
    at = text.find(WORD, FROM + len(WORD))
    if at < 0 or text[:at] + text[at + len(WORD):] != SCRIPT:
        return f"the word did not arrive: {text[:80]!r}"
    return None


def same(what, ours, qts):
    return None if ours == qts else f"{what}: ours {ours[:100] if ours else ours!r}, Qt's {qts[:100] if qts else qts!r}"


class Desktop:
    """The program with the script in its source code window, and the other
    program with the same text in Qt's area, started anew for each case."""

    def __init__(self, env, work):
        self.env, self.work = env, work
        self.list = os.path.join(work, "list.txt")
        with open(self.list, "wb") as f:
            f.write("".join(site + "\r\n" for site in SITES).encode())
        self.text = os.path.join(work, "script.txt")
        with open(self.text, "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        self.program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.peer = None
        try:
            self.source = load_and_create(env, self.program.pid, self.list)
            self.main = wait_for_window(self.program.pid, "^Quorvane$", env)
        except BaseException:
            stop_program(self.program)
            raise

    def fresh(self):
        """Both areas holding the script again; (the source code window, the
        other program's window, where the word and the place to drop it are
        in either)."""
        xdotool(self.env, "windowactivate", "--sync", self.main)  # the source code window may cover "Create"
        click(self.env, self.main, CREATE)
        if self.peer:
            stop_program(self.peer)
        self.peer = subprocess.Popen([PEER, self.text, *map(str, PEER_AT), str(FROM + 1), str(TO)], env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        places = {}
        for line in self.peer.stdout:
            if line.strip() == "ready":
                break
            offset, x, y = line.split()
            places[int(offset)] = (int(x), int(y))
        window = wait_for_window(self.peer.pid, "^Peer$", self.env)
        time.sleep(0.3)
        return self.source, window, places[FROM + 1], places[TO]

    def close(self):
        for program in (self.peer, self.program):
            if program:
                stop_program(program)


def within(checks, desktop, name, held):
    """The word dragged within each area, then one undo and a character typed."""
    results = {}
    for area in ("ours", "Qt's"):
        source, peer, start, end = desktop.fresh()
        window = source if area == "ours" else peer
        drag(desktop.env, window, start, window, end, held)
        after = read_area(desktop.env, window)
        xdotool(desktop.env, "key", "ctrl+z")
        xdotool(desktop.env, "type", "#")
        undone = read_area(desktop.env, window)
        results[area] = (after, undone)
    (ours, ours_undone), (qts, qts_undone) = results["ours"], results["Qt's"]
    arrived = gained(ours) if held == ("ctrl",) else moved_within(ours)
    restored = None if ours_undone and ours_undone.replace("#", "", 1) == SCRIPT else \
        f"one undo did not restore the text: {ours_undone[:80] if ours_undone else ours_undone!r}"
    checks.check(name, [arrived, restored, same("after the drag", ours, qts),
                        same("after an undo and a character typed", ours_undone, qts_undone)])


def out(checks, desktop, name, held):
    """The word dragged from our area to the other program, and from there
    to ours."""
    results = {}
    for direction in ("out", "in"):
        source, peer, start, end = desktop.fresh()
        if direction == "out":
            drag(desktop.env, source, start, peer, end, held)
        else:
            drag(desktop.env, peer, start, source, end, held)
        results[direction] = (read_area(desktop.env, source), read_area(desktop.env, peer))
    (ours_out, peer_out), (ours_in, peer_in) = results["out"], results["in"]
    kept = SCRIPT if held == ("ctrl",) else SCRIPT.replace(WORD, "", 1)
    left = None if ours_out == kept else f"our area holds {ours_out[:80] if ours_out else ours_out!r}"
    checks.check(name, [left, gained(peer_out), same("the area dragged from", ours_out, peer_in),
                        same("the area dropped on", ours_in, peer_out)])


def main():
    missing = missing_tools("xdotool", "xclip")
    if missing:
        raise SystemExit(f"drag: {missing[0]} is not installed")
    checks = Checks()
    work = tempfile.mkdtemp(prefix="quorvane-drag-")
    try:
        with openbox_desktop(1280, 1024, "drag") as (env, _):
            desktop = Desktop(env, work)
            try:
                for name, case, held in (
                        ("moved within the area", within, ()),
                        ("moved within the area, Shift held", within, ("shift",)),
                        ("copied within the area, Ctrl held", within, ("ctrl",)),
                        ("moved out to another program and back", out, ()),
                        ("moved out to another program and back, Shift held", out, ("shift",)),
                        ("copied out to another program and back, Ctrl held", out, ("ctrl",))):
                    try:
                        case(checks, desktop, name, held)
                    except (RuntimeError, subprocess.SubprocessError) as e:
                        checks.failures.append(f"{name}: {e}")
            finally:
                desktop.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
