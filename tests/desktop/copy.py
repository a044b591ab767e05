#!/usr/bin/python3
"""What the user copies out of the source code window, read as another
program reads it, on a real display (openbox on Xvfb): for each list, the
program is started, the list loaded through "Load List" and its dialog,
"Create" clicked, and in the source code window each text area clicked,
selected whole (Ctrl+A) and copied (Ctrl+C). The clipboard, and X11's
primary selection that the selecting set, must hold the generated code as
the window shows it, byte for byte (UTF-8, lines ended by LF), and offer
nothing but plain text.

The lists: sites with U+00A0, U+2028, U+2029 and Qt's reserved U+FDD0 and
U+FDD1 inside them (UTF-8), an 8-bit list with the byte A0 (shown as
U+00A0), and a UTF-16 list. Where QUORVANE_BROWSER_DIR is set, the code
copied for the first list is left there (copied/*.json) for the browser
test, which builds a page from it and clicks it in its engines.

    copy.py QUORVANE
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import (changed, click, load_and_create, missing_tools, openbox_desktop, own_selection,  # noqa: E402
                     read_selection, stop_program, xdotool)
from support import Checks, expected_code  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])

RARE = ["http://sites.test/nb\u00a0sp.html", "http://sites.test/line\u2028sep.html",
        "http://sites.test/para\u2029sep.html", "http://sites.test/qt\ufdd0marks\ufdd1.html"]
# (name, the list file's bytes, the sites as the window shows them)
CASES = [
    ("rare-characters", "".join(site + "\r\n" for site in RARE).encode(), RARE),
    ("eight-bit", b"http://sites.test/nb\xa0sp.html\r\nhttp://sites.test/caf\xe9.html\r\n",
     ["http://sites.test/nb\u00a0sp.html", "http://sites.test/caf\u00e9.html"]),
    ("utf-16", "\ufeff".encode("utf-16-le") + "".join(site + "\r\n" for site in RARE[1:]).encode("utf-16-le"),
     RARE[1:]),
]

# Plain text in the names X11 gives it, and the clipboard's own targets.
PLAIN = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING",
         "text/plain", "text/plain;charset=utf-8"}

# Where the text areas are, in the source code window's client area.
AREAS = {"head": (30, 30), "body": (30, 280)}


def copy_area(env, source, where):
    """Selects a text area whole and copies it; (what the clipboard holds,
    what the primary selection holds, the clipboard's targets)."""
    own_selection(env, "clipboard", b"before")
    own_selection(env, "primary", b"before")
    xdotool(env, "windowactivate", "--sync", source)
    click(env, source, where)
    xdotool(env, "key", "ctrl+a")
    primary = changed(env, "primary", b"before")
    xdotool(env, "key", "ctrl+c")
    clipboard = changed(env, "clipboard", b"before")
    targets = (read_selection(env, "clipboard", "TARGETS") or b"").decode().split()
    return clipboard, primary, targets


def run_case(checks, env, work, name, data, sites):
    path = os.path.join(work, f"{name}.txt")
    with open(path, "wb") as f:
        f.write(data)
    program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    copied = {}
    try:
        source = load_and_create(env, program.pid, path)
        script, links = expected_code(sites)
        for area, expected in (("head", script), ("body", links)):
            clipboard, primary, targets = copy_area(env, source, AREAS[area])
            want = expected.encode()
            richer = sorted(set(targets) - PLAIN)
            checks.check(f"{name}: the {area} area copied", [
                None if clipboard == want else describe("the clipboard", clipboard, want),
                None if primary == want else describe("the primary selection", primary, want),
                f"the clipboard offers more than plain text: {richer}" if richer else None])
            copied[area] = (clipboard or b"").decode(errors="replace")
    finally:
        stop_program(program)
    return copied


def describe(what, got, want):
    if got is None:
        return f"{what} did not change"
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return (f"{what} holds {len(got)} bytes, not {len(want)}; first difference at byte {at}: "
            f"{got[max(0, at - 12):at + 12]!r} instead of {want[max(0, at - 12):at + 12]!r}")


def main():
    missing = missing_tools("xdotool", "xclip")
    if missing:
        raise SystemExit(f"copy: {missing[0]} is not installed")
    checks = Checks()
    work = tempfile.mkdtemp(prefix="quorvane-copy-")
    try:
        with openbox_desktop(1280, 1024, "copy") as (env, _):
            for name, data, sites in CASES:
                try:
                    copied = run_case(checks, env, work, name, data, sites)
                except (RuntimeError, subprocess.SubprocessError) as e:
                    checks.failures.append(f"{name}: {e}")
                    continue
                folder = os.environ.get("QUORVANE_BROWSER_DIR")
                if folder and name == CASES[0][0]:
                    os.makedirs(os.path.join(folder, "copied"), exist_ok=True)
                    with open(os.path.join(folder, "copied", f"{name}.json"), "w") as f:
                        json.dump({"sites": sites, "head": copied.get("head", ""), "body": copied.get("body", "")},
                                  f, ensure_ascii=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
