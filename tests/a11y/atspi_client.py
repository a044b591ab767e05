#!/usr/bin/python3
"""Does the whole task of Quorvane through AT-SPI alone, as a screen reader's
user would: types two sites into the entry field, adds them, reads the rows
back, arrows through them hearing each row as it is reached, selects one
through the list's table and deletes it, creates the code and reads the
script from the source code window (every unit of text at every line start,
each call answered within a time limit; moving its caret, hearing the move
and reading the caret's line; inserting text; and, on X11, Down through a
wrapped line, hearing each move and reading one row at each), and opens and
cancels the save dialog. Prints what a screen reader sees of both windows.

On Wayland (QUORVANE_ATSPI_DISPLAY=wayland) the program runs natively, and
the client does every step through the controls' own actions, text and
selection interfaces, as a screen reader does there: Debian 12's AT-SPI
(at-spi2-core 2.46) cannot make mouse or key events on Wayland, so the one
step that differs is the arrowing through the list, which there is the
list's focus taken and each row selected through the list's table, the
reader hearing each row as it is selected.

Started by atspi-client.sh, with QUORVANE_PROGRAM naming the program."""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import stop_program  # noqa: E402

PROGRAM = os.environ["QUORVANE_PROGRAM"]
WAYLAND = os.environ.get("QUORVANE_ATSPI_DISPLAY") == "wayland"
FIRST = "http://first.example/"
SECOND = "http://caf\u00e9.example/\u00fc\u00df"
checks = []
KEYSYMS = {"Up": 0xFF52, "Down": 0xFF54}  # the X key symbols of the arrow keys
# How long a call to the program may take before it counts as unanswered
# (at-spi2-registryd gives a key's listeners 3 s).
CALL_TIMEOUT_MS = 3000
# The text boundaries of AT-SPI's text interface.
BOUNDARIES = {"char": pyatspi.TEXT_BOUNDARY_CHAR, "word start": pyatspi.TEXT_BOUNDARY_WORD_START,
              "word end": pyatspi.TEXT_BOUNDARY_WORD_END, "sentence start": pyatspi.TEXT_BOUNDARY_SENTENCE_START,
              "sentence end": pyatspi.TEXT_BOUNDARY_SENTENCE_END, "line start": pyatspi.TEXT_BOUNDARY_LINE_START,
              "line end": pyatspi.TEXT_BOUNDARY_LINE_END}
# A line long enough to wrap into several rows in the script area.
LONG_LINE = " ".join(f"word{i}" for i in range(80))


def wait(what, probe, timeout=15.0):
    """Polls probe until it gives a true value; fails after timeout."""
    end = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while True:
        while context.pending():  # deliver the events heard meanwhile
            context.iteration(False)
        try:
            value = probe()
        except Exception:  # the tree changes under us while a command runs
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise SystemExit(f"FAIL timed out waiting for {what}")
        time.sleep(0.1)


def check(what, ok):
    checks.append((what, ok))
    print(("ok   " if ok else "FAIL ") + what, flush=True)


def role(acc):
    return acc.getRoleName()


def children(acc):
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)]


def find(acc, role_name, name=None):
    """The first descendant with the role (and name); a list's rows are not
    walked, as a screen reader does not walk a list that manages them."""
    for child in children(acc):
        if child is None:
            continue
        if role(child) == role_name and (name is None or child.name == name):
            return child
        if role(child) != "list":
            found = find(child, role_name, name)
            if found:
                return found
    return None


def answered(what, call):
    """A call to the program, which must answer within CALL_TIMEOUT_MS."""
    try:
        return call()
    except GLib.Error as error:
        raise SystemExit(f"FAIL no answer within {CALL_TIMEOUT_MS} ms to {what}: {error.message}")


def read_units(reader, text):
    """Asks for every unit at every line start of text (the whole text of
    the area reader reads), the one before it and the one after it, as a
    screen reader moving by characters, words, sentences and lines does.
    Returns what is wrong with the answers, and the slowest answer's time."""
    wrong = []
    slowest = 0.0
    count = len(text)
    starts = [0] + [i + 1 for i, c in enumerate(text) if c == "\n"]
    for start in starts:
        end = text.find("\n", start)
        end = count if end < 0 else end
        previous = text.rfind("\n", 0, start - 1) + 1
        for name, boundary in BOUNDARIES.items():
            answers = {}
            for ask, method in (("at", "getTextAtOffset"), ("before", "getTextBeforeOffset"),
                                ("after", "getTextAfterOffset")):
                began = time.monotonic()
                unit, s, e = answered(f"{ask} {name} at {start}",
                                      lambda: getattr(reader, method)(start, boundary))
                slowest = max(slowest, time.monotonic() - began)
                answers[ask] = (unit, s, e)
                if (s, e) == (-1, -1):
                    ok = unit == ""
                else:
                    ok = 0 <= s <= e <= count and unit == text[s:e]
                if not ok:
                    wrong.append(f"{ask} {name} at {start}: {(unit, s, e)!r} is not the text's")
            at, before, after = answers["at"], answers["before"], answers["after"]
            lines = name.startswith("line")
            # The unit at a line start starts there; a line (the row on screen:
            # these lines are short) is the line without its break; a
            # character is one, or the line's break.
            if at[1] != start or (lines and at[2] != end) or (name == "char" and at[2] != min(start + 1, count)):
                wrong.append(f"at {name} at {start}: {at!r}")
            # Before the first line there is nothing; before any other comes
            # what ends before it: the line before, the break before.
            if start == 0:
                expected_before = before == ("", -1, -1)
            elif lines:
                expected_before = before == (text[previous:start - 1], previous, start - 1)
            elif name == "char":
                expected_before = before == ("\n", start - 1, start)
            else:
                expected_before = before[2] <= start
            if not expected_before:
                wrong.append(f"before {name} at {start}: {before!r}")
            # After the last unit there is nothing; after any other comes one
            # that starts past it: the next line, after a line.
            if start == count:
                expected_after = after == ("", -1, -1)
            elif lines:
                following = text.find("\n", end + 1)
                following = count if following < 0 else following
                expected_after = (after == (text[end + 1:following], end + 1, following) if end < count
                                  else after == ("", -1, -1))
            else:
                expected_after = after[1] >= at[2] and after != at
            if not expected_after:
                wrong.append(f"after {name} at {start}: {after!r} (at: {at!r})")
        attributes, s, e = answered(f"the attributes at {start}", lambda: reader.getAttributes(start))
        # (The bridge gives Qt's names in AT-SPI's words: the family as
        # family-name, the size in points as size.)
        if 'family-name:"' not in attributes or "size:8" not in attributes or not s <= min(start, count - 1) < e:
            wrong.append(f"attributes at {start}: {(attributes, s, e)!r}")
    return wrong, slowest


def rows_by_down(script):
    """Puts a long line at the top of the script area, focuses the area with
    a click, and presses Down from the line's start as a screen reader's
    user does, reading the row at the caret whenever its move is heard.
    Returns the rows read while the caret was on the long line."""
    reader = script.queryText()
    script.queryEditableText().insertText(0, LONG_LINE + "\n", len(LONG_LINE) + 1)
    wait("the long line", lambda: reader.getText(0, len(LONG_LINE)) == LONG_LINE)
    box = reader.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(box[0] + 1, box[1] + box[3] // 2, pyatspi.MOUSE_B1C)
    wait("the script area focused", lambda: script.getState().contains(pyatspi.STATE_FOCUSED))
    moves = []
    listener = lambda event: moves.append(event.detail1)  # noqa: E731
    pyatspi.Registry.registerEventListener(listener, "object:text-caret-moved")
    flip = [0]

    def heard_at_start():
        # Until the program has learnt of the listener, a move goes unheard.
        if moves and moves[-1] == 0:
            return True
        flip[0] ^= 1
        reader.setCaretOffset(1 if flip[0] else 0)
        return False

    wait("the caret's move to the line's start heard", heard_at_start, 10)
    rows = []
    caret = 0
    while caret <= len(LONG_LINE) and len(rows) < 40:
        rows.append(tuple(answered(f"the row at {caret}",
                                   lambda: reader.getTextAtOffset(caret, pyatspi.TEXT_BOUNDARY_LINE_START))))
        heard = len(moves)
        pyatspi.Registry.generateKeyboardEvent(KEYSYMS["Down"], None, pyatspi.KEY_SYM)
        wait("the caret's move by Down heard", lambda: len(moves) > heard, 5)
        caret = moves[-1]
    pyatspi.Registry.deregisterEventListener(listener, "object:text-caret-moved")
    return rows


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    started = time.monotonic()
    action.doAction(names.index("Press"))
    return time.monotonic() - started


def tree(acc, depth=0, lines=None):
    lines = [] if lines is None else lines
    states = acc.getState()
    marks = [n for n, s in (("selected", pyatspi.STATE_SELECTED), ("focused", pyatspi.STATE_FOCUSED))
             if states.contains(s)]
    lines.append("  " * depth + f"{role(acc)} \"{acc.name}\"" + (f" [{', '.join(marks)}]" if marks else ""))
    if role(acc) == "list":
        count = acc.childCount
        for i in range(min(count, 5)):
            tree(acc.getChildAtIndex(i), depth + 1, lines)
        if count > 5:
            lines.append("  " * (depth + 1) + f"... {count} rows in all")
    else:
        for child in children(acc):
            tree(child, depth + 1, lines)
    return lines


def rows(lst):
    return [lst.getChildAtIndex(i).name for i in range(lst.childCount)]


def main():
    env = dict(os.environ, QT_QPA_PLATFORM="wayland" if WAYLAND else "xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    if WAYLAND:
        # weston's headless back end has no seat at all, which Qt 6.4's
        # Wayland input method does not expect (it crashes at the first
        # focused text field); every real session has one.
        env["QT_IM_MODULE"] = "none"
    program = subprocess.Popen([PROGRAM], env=env, stdin=subprocess.DEVNULL)
    try:
        run(program)
    finally:
        stop_program(program)
    failed = sum(1 for _, ok in checks if not ok)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


def run(program):
    desktop = pyatspi.Registry.getDesktop(0)
    app = wait("the program on the accessibility bus",
               lambda: next((a for a in children(desktop) if a and a.get_process_id() == program.pid), None))
    main_window = wait("the main window", lambda: find(app, "frame", "Quorvane"))
    check("the main window is a frame named \"Quorvane\"", True)

    sites = find(main_window, "list", "Sites")
    check("the list is a list named \"Sites\"", sites is not None)
    edit = find(main_window, "text", "Site address")
    check("the entry field is an editable text named \"Site address\"",
          edit is not None and edit.getState().contains(pyatspi.STATE_EDITABLE))
    buttons = {name: find(main_window, "push button", name)
               for name in ("Add", "Delete", "Clear List", "Save List", "Load List", "Create")}
    check("the six commands are push buttons named by their captions", all(buttons.values()))
    check("no bevel is presented", not any("Bevel" in line for line in tree(main_window)))

    for site in (FIRST, SECOND):
        edit.queryEditableText().setTextContents(site)
        wait("the typed text", lambda: edit.queryText().getText(0, -1) == site)
        took = press(buttons["Add"])
        wait(f"the row {site!r}", lambda: site in rows(sites))
    check("Press returns at once (under a second)", took < 1.0)
    check("the two sites are the list's rows, named as shown", rows(sites) == [FIRST, SECOND])
    check("the rows are list items", all(role(r) == "list item" for r in children(sites)))
    check("the entry field is empty after Add", edit.queryText().getText(0, -1) == "")
    extents = sites.getChildAtIndex(0).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check("a row has its place on the screen", extents.width > 0 and extents.height > 0)

    table = sites.queryTable()
    if WAYLAND:
        # No key or mouse events here: the list takes the focus through its
        # component, and each row is reached through the list's table.
        heard = []
        listener = lambda event: heard.append(event.source.name) if event.detail1 == 1 else None
        pyatspi.Registry.registerEventListener(listener, "object:state-changed:selected")
        check("the list takes the focus through AT-SPI", sites.queryComponent().grabFocus())
        for index, reached in ((1, SECOND), (0, FIRST)):
            table.addRowSelection(index)
            wait(f"the row {reached!r} selected", lambda: heard and heard[-1] == reached, 5)
        pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:selected")
        check("selecting through the list's table tells the reader of each row", heard[-2:] == [SECOND, FIRST])
    else:
        # Arrowing through the list: the reader hears of each row reached.
        heard = []
        listener = lambda event: heard.append(event.source.name) if event.detail1 == 1 else None
        pyatspi.Registry.registerEventListener(listener, "object:state-changed:focused")
        # A click on the first row, as a sighted helper would, focuses the list.
        row = sites.getChildAtIndex(0).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(row.x + 5, row.y + row.height // 2, pyatspi.MOUSE_B1C)
        wait("the list focused", lambda: sites.getState().contains(pyatspi.STATE_FOCUSED))
        for key, reached in (("Down", SECOND), ("Up", FIRST)):
            pyatspi.Registry.generateKeyboardEvent(KEYSYMS[key], None, pyatspi.KEY_SYM)
            wait(f"the row reached by {key}", lambda: heard and heard[-1] == reached, 5)
        pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:focused")
        check("arrowing through the list focuses each row for the reader", heard[-2:] == [SECOND, FIRST])

    check("the list's table has a row per site and one column", (table.nRows, table.nColumns) == (2, 1))
    table.addRowSelection(0)
    wait("the first row selected", lambda: sites.getChildAtIndex(0).getState().contains(pyatspi.STATE_SELECTED))
    check("the table reports the selected row", list(table.getSelectedRows()) == [0])
    print("\n".join(tree(main_window)), flush=True)
    press(buttons["Delete"])
    wait("the first row deleted", lambda: rows(sites) == [SECOND])
    check("Delete removed the row selected through AT-SPI", rows(sites) == [SECOND])

    press(buttons["Create"])
    source = wait("the source code window", lambda: find(app, "frame", "Source Code"))
    script = find(source, "text", "Head script")
    text = wait("the script", lambda: script.queryText().getText(0, -1))
    check("the head script holds the remaining site", f'brindells[0]="{SECOND}"' in text and "brindells[1]" not in text)

    # Every unit of text at every line start of the script, each call
    # answered in time: a word at a line that starts with "<", "}" or "/",
    # or at an empty one, once never was.
    Atspi.set_timeout(CALL_TIMEOUT_MS, CALL_TIMEOUT_MS)
    wrong, slowest = read_units(script.queryText(), text)
    for problem in wrong[:10]:
        print("     " + problem, flush=True)
    check(f"every unit at each of the script's {text.count(chr(10)) + 1} line starts is answered, at once "
          f"(slowest {slowest * 1000:.0f} ms), and is the text's", not wrong)

    # The caret's line, as a screen reader reads it when the caret moves:
    # the move is heard, and the line (the row on screen, without its break)
    # read around the caret.
    reader = script.queryText()
    start = text.index("brindells[0]")
    line = text[start:text.index("\n", start)]
    moves = []
    caret_listener = lambda event: moves.append(event.detail1)
    pyatspi.Registry.registerEventListener(caret_listener, "object:text-caret-moved")
    flip = [0]

    def moved_to_the_line():
        # Until the program has learnt of the listener, a move goes unheard:
        # the caret goes back and forth until one is heard.
        if start + 3 in moves:
            return True
        flip[0] ^= 1
        reader.setCaretOffset(start + 3 if flip[0] else start + 4)
        return False

    wait("the caret's move heard", moved_to_the_line, 10)
    pyatspi.Registry.deregisterEventListener(caret_listener, "object:text-caret-moved")
    check("the reader hears the caret move in the script", reader.caretOffset == start + 3)
    got = list(reader.getTextAtOffset(reader.caretOffset, pyatspi.TEXT_BOUNDARY_LINE_START))
    check("the caret's line is read", got == [line, start, start + len(line)])
    inserted = []
    insert_listener = lambda event: inserted.append((event.detail1, event.any_data))
    pyatspi.Registry.registerEventListener(insert_listener, "object:text-changed:insert")
    time.sleep(0.5)
    script.queryEditableText().insertText(start, "x", 1)
    wait("the inserted text heard", lambda: (start, "x") in inserted, 5)
    pyatspi.Registry.deregisterEventListener(insert_listener, "object:text-changed:insert")
    check("the script takes typing through AT-SPI and tells of it", reader.getText(start, start + 2) == "xb")

    if not WAYLAND:
        # A screen reader reads the row at the caret at each move it hears:
        # Down through a wrapped line gives one row at a time.
        read = rows_by_down(script)
        texts = [row[0] for row in read]
        print(f"     rows read by Down: {[row[1:] for row in read]}", flush=True)
        check(f"Down through a wrapped line reads it one row at a time ({len(read)} rows)",
              len(read) >= 3 and all(0 < len(t) < len(LONG_LINE) for t in texts) and " ".join(texts) == LONG_LINE
              and all(b[1] == a[2] + 1 for a, b in zip(read, read[1:])))
    print("\n".join(tree(source)), flush=True)

    took = press(buttons["Save List"])
    check("Press of Save List returns before its dialog closes", took < 1.0)
    dialog = wait("the save dialog", lambda: next((w for w in children(app) if w and role(w) == "dialog"), None))
    print("\n".join(tree(dialog)[:1]), flush=True)
    press(wait("the dialog's Cancel button", lambda: find(dialog, "push button", "Cancel")))
    wait("the dialog gone", lambda: not any(w and role(w) == "dialog" for w in children(app)))
    check("the save dialog was cancelled through AT-SPI", True)
    check("the list is unchanged", rows(sites) == [SECOND])


if __name__ == "__main__":
    sys.exit(main())
