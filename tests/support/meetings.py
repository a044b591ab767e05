"""Other programs at chosen moments of a save, on whatever file system a test
has mounted: the save (list_helper) is stopped just after one of its calls
(support.Stopped) while another program acts, then goes on. Shared by the
file systems test and the network shares test; each function takes the
folder to work in as programs see it and, where the test reads the files
more surely elsewhere (a share's server side), that folder as it is read;
the checks' collector names the file system, label names it in what is
printed.

- a rename-style save by another program (mv list list~, then a new list,
  as vim with backup and backupcopy=no and emacs save), after the save's
  first write of its text and after its flush: the save is refused as in
  use, the other program's file keeps the name and the old list under
  list~ is untouched (rename_style); a list only moved away, with nothing
  new at its name, is written in place where it now is (moved_away);
- an append (the shell's >>) whose open comes after each call from the
  new file's flush to the save's letting go of the list, the rename among
  them (on file systems that cannot exchange two names, the plain rename
  that stands in for the exchange): what it wrote is in the file that has
  the list's name, whether the save went ahead or was refused
  (appends_around_the_rename); and appends at random moments of saves
  that run unstopped, which measures how often one is lost
  (appends_racing_saves: printed, the figure docs/files.md gives);
- saves killed in mid-write, then a save into the same folder: no
  temporary file of a dead save is left; and a save's temporary file is
  not removed by another save while the first one lives (dead_saves).

all_of runs them all where a save replaces the list.
"""

import os
import random
import shutil
import subprocess
import time

from support import (CREATE, NEW_TEXT, Stopped, command, holds, read_file, run, saved, settled, text_of, traced,
                     write_file)

OLD = b"old list\r\n" * 1000
OTHER = b"the other program's list\r\n" * 10
APPENDED = b"appended\r\n"
EBUSY = "16"
KILLS = 3
# How long an append is given to end before the stopped save goes on: one
# that has not ended by then is held by the save.
APPEND_GRACE = 0.3
RENAMES = ("rename", "renameat", "renameat2")
KNOWN = ((OLD, "the old list"), (NEW_TEXT, "the new list"), (OTHER, "the other program's list"),
         (OLD + APPENDED, "the old list with the append"), (NEW_TEXT + APPENDED, "the new list with the append"))


def fresh(folder, served, name):
    """An empty folder name in folder; (its path as programs see it, as it
    is read). Files are made and removed the way programs see them, which
    keeps what a network file system remembers of them true."""
    shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
    os.mkdir(os.path.join(folder, name))
    return os.path.join(folder, name), os.path.join(served, name)


def reset(d, text=OLD):
    """The folder (as programs see it) holds only the list, with text."""
    for name in os.listdir(d):
        os.unlink(os.path.join(d, name))
    write_file(os.path.join(d, "list"), text)


def status_text(status):
    return "saved" if saved(status) else "refused as in use" if status == CREATE else f"ended with status {status}"


def after(calls, index, name):
    """The index of the first call named name after index, or None."""
    return next((i for i in range(index + 1, len(calls)) if calls[i][0] == name), None)


def moments(calls):
    """(the save's first write of its text, its flush after it): indexes in
    calls, or None."""
    first_write = after(calls, -1, "write")
    return first_write, None if first_write is None else after(calls, first_write, "fsync")


# ---- A rename-style save by another program ----------------------------------

def rename_style(checks, helper, folder, scratch, label, served=None):
    d, s = fresh(folder, served or folder, "rename-style")
    reset(d)
    line = command(helper, "save", f"{d}/list", EBUSY)
    calls = traced(line, scratch)
    first_write, flush = moments(calls)
    if flush is None:
        checks.check("a rename-style save by another program", ["the save makes no write or no fsync"])
        return
    for moment, index in (("its first write of the text", first_write), ("its flush", flush)):
        call, nth = calls[index][:2]
        reset(d)
        with Stopped(line, call, nth, scratch) as save:
            other = subprocess.run(["sh", "-c", "mv list list~ && cat > list"], cwd=d, input=OTHER,
                                   capture_output=True, timeout=60)
        problems = [None if save.stopped else f"the save never stopped after {call} #{nth}",
                    None if other.returncode == 0 else f"mv and the new list failed: {other.stderr.decode().strip()}",
                    None if save.status == CREATE else f"the save {status_text(save.status)}, not refused as in use",
                    holds(f"{s}/list", OTHER, "the list's name", KNOWN),
                    holds(f"{s}/list~", OLD, "list~ (the old list moved away)", KNOWN),
                    settled(s, ["list", "list~"])]
        checks.check(f"a rename-style save by another program (mv list list~, then a new list) after "
                     f"{moment}", problems)


def moved_away(checks, helper, folder, scratch, label, served=None):
    """Only moved: nothing new at the name, so the list is written where it
    is (on a share, which cannot be written in place, a new list takes the
    name: not asked there)."""
    d, s = fresh(folder, served or folder, "moved-away")
    reset(d)
    line = command(helper, "save", f"{d}/list", EBUSY)
    calls = traced(line, scratch)
    flush = moments(calls)[1]
    if flush is None:
        checks.check("the list only moved away", ["the save makes no write or no fsync"])
        return
    call, nth = calls[flush][:2]
    reset(d)
    with Stopped(line, call, nth, scratch) as save:
        other = subprocess.run(["mv", "list", "list~"], cwd=d, capture_output=True, timeout=60)
    checks.check("the list only moved away (mv list list~) after the save's flush",
                 [None if save.stopped else f"the save never stopped after {call} #{nth}",
                  None if other.returncode == 0 else f"mv failed: {other.stderr.decode().strip()}",
                  None if saved(save.status) else f"the save {status_text(save.status)}",
                  holds(f"{s}/list~", NEW_TEXT, "list~ (the list moved away)", KNOWN), settled(s, ["list~"])])


# ---- An append around the rename ---------------------------------------------------

def window(calls):
    """The calls from the new file's last flush before the first rename to
    the last that lets go of the list (its lease or its lock), or the end."""
    first = next((i for i, c in enumerate(calls) if c[0] in RENAMES), None)
    if first is None:
        return []
    start = max((i for i in range(first) if calls[i][0] == "fsync"), default=first)
    releases = [i for i, (call, _, line, _) in enumerate(calls)
                if i > first and ((call == "flock" and "LOCK_UN" in line) or
                                  (call == "fcntl" and "F_SETLEASE" in line and "F_UNLCK" in line))]
    return calls[start:(releases[-1] if releases else len(calls) - 1) + 1]


def appends_around_the_rename(checks, helper, folder, scratch, label, served=None, may_lose=False):
    """may_lose: an append lost where docs/files.md says it may be (where the
    file system can neither exchange two names nor keep the old file while
    the new one takes its name: an append after the save's last look at its
    hold, the call just before the rename) is shown, not failed."""
    d, s = fresh(folder, served or folder, "append")
    reset(d)
    line = command(helper, "save", f"{d}/list", EBUSY)
    calls = window(traced(line, scratch))
    if not calls:
        checks.check("appends around the rename", ["the save makes no rename"])
        return
    held, failed, lost = 0, [], []
    for index, (call, nth, text, _) in enumerate(calls):
        last_look = (index + 1 < len(calls) and calls[index + 1][0] in RENAMES and
                     calls[index + 1][2].rstrip().endswith("= 0"))
        reset(d)
        with Stopped(line, call, nth, scratch) as save:
            append = subprocess.Popen(["sh", "-c", 'printf "appended\\r\\n" >> list'], cwd=d,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.monotonic() + APPEND_GRACE
            while append.poll() is None and time.monotonic() < deadline:
                time.sleep(0.01)
            held += append.poll() is None
        try:
            _, error = append.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            append.kill()
            _, error = append.communicate()
        appended = APPENDED if append.returncode == 0 else b""
        if append.returncode != 0:
            failed.append(f"after {call} #{nth}: {error.decode(errors='replace').strip()}")
        problems = [None if save.stopped else f"the save never stopped after {call} #{nth}"]
        if saved(save.status):
            problems.append(holds(f"{s}/list", NEW_TEXT + appended, "the list (saved)", KNOWN))
        elif save.status == CREATE:
            problems.append(holds(f"{s}/list", OLD + appended, "the list (the save refused)", KNOWN))
        else:
            problems.append(f"the save ended with status {save.status}")
        if may_lose and last_look and problems[-1] and appended and problems[-1].endswith(
                ("holds the new list", "holds the old list")):
            lost.append(f"{call} #{nth}")
            problems.pop()
        problems.append(settled(s, ["list"]))
        checks.check(f"an append while the save stands after {call} #{nth} (`{text[:60]}`); "
                     f"the save {status_text(save.status)}", problems)
    print(f"{label}: an append after each of the {len(calls)} calls from the flush to the list let go "
          f"({held} held by the save a moment)" + (f"; it failed {len(failed)} times: {failed}" if failed else "") +
          (f"; lost, as docs/files.md says it may be, after {lost}" if lost else ""), flush=True)


def writing(process):
    """Waits until the process has begun writing (a save then holds the
    list): whether it is still running."""
    deadline = time.monotonic() + 30
    while process.poll() is None and time.monotonic() < deadline:
        try:
            with open(f"/proc/{process.pid}/io") as f:
                if next(int(line.split()[1]) for line in f if line.startswith("wchar:")) > 0:
                    return True
        except (OSError, StopIteration):
            pass
        time.sleep(0.0005)
    return process.poll() is None


def appends_racing_saves(checks, helper, folder, scratch, label, served=None, rounds=100):
    """An append at a random moment of a save that runs unstopped, from its
    first write to a little after its usual end, rounds times: how many
    appends were lost, the figure docs/files.md gives. Only printed: an open
    that found the old file just before the rename may reach the save's hold
    after the save let go (see docs/files.md), a window no stop of the save
    can show; the checks are that each save ended as a save may and left
    nothing behind."""
    d, s = fresh(folder, served or folder, "racing")
    line = command(helper, "save", f"{d}/list", EBUSY)
    took = []
    for _ in range(3):
        reset(d)
        save = subprocess.Popen(line, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        writing(save)
        start = time.monotonic()
        save.wait(timeout=60)
        took.append(time.monotonic() - start)
    duration = sorted(took)[1]
    rng = random.Random()
    lost, failed, refused, wrong = 0, [], 0, []
    for n in range(rounds):
        reset(d)
        save = subprocess.Popen(line, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        writing(save)
        time.sleep(rng.uniform(0, 1.1) * duration)
        append = run(["sh", "-c", 'printf "appended\\r\\n" >> list'], cwd=d)
        status = save.wait(timeout=60)
        if append.returncode != 0:
            failed.append(append.stderr.decode(errors="replace").strip())
        refused += status == CREATE
        if not saved(status) and status != CREATE:
            wrong.append(f"round {n + 1}: the save ended with status {status}")
            continue
        data = read_file(f"{s}/list")
        if data != (NEW_TEXT if saved(status) else OLD) + (APPENDED if append.returncode == 0 else b""):
            lost += 1
        wrong.append(settled(s, ["list"]))
    print(f"{label}: {rounds} appends at random moments of saves ({duration * 1000:.0f} ms from their first write): "
          f"{lost} lost, {len(failed)} failed{f' ({sorted(set(failed))})' if failed else ''}, {refused} saves "
          "refused as in use", flush=True)
    checks.check(f"{rounds} appends at random moments of saves", [w for w in wrong if w][:5])


# ---- Saves killed in mid-write ------------------------------------------------------

def dead_saves(checks, helper, folder, scratch, label, served=None):
    d, s = fresh(folder, served or folder, "dead-saves")
    reset(d)
    line = command(helper, "save", f"{d}/list", EBUSY)
    calls = traced(line, scratch)
    writes = [c[:2] for c in calls if c[0] == "write"]
    if len(writes) < 2:
        checks.check("saves killed in mid-write", [f"the save writes its text in {len(writes)} parts"])
        return
    reset(d)
    call, nth = writes[1]
    killed = [run(["strace", "-o", "/dev/null", "-e", f"inject={call}:signal=KILL:when={nth}", *line]).returncode
              for _ in range(KILLS)]
    left = len(os.listdir(s)) - 1
    other = text_of("b", 1000)
    result = run(command(helper, "save", f"{d}/other", EBUSY, "b:1000"))
    checks.check(f"{KILLS} saves killed in mid-write (they left {left} files), then a save into the folder",
                 [None if all(k in (-9, 137) for k in killed) else f"the saves ended with {killed}, not killed",
                  None if saved(result.returncode) else f"the later save {status_text(result.returncode)}",
                  holds(f"{s}/list", OLD, "the list", KNOWN), holds(f"{s}/other", other, "the other list"),
                  settled(s, ["list", "other"])])

    # A live save's temporary file, met by another save into the folder.
    reset(d)
    call, nth = writes[0]
    later = text_of("c", 1000)
    with Stopped(line, call, nth, scratch) as save:
        before = sorted(set(os.listdir(s)) - {"list", "other"})
        result = run(command(helper, "save", f"{d}/other", EBUSY, "c:1000"))
        during = sorted(set(os.listdir(s)) - {"list", "other"})
    checks.check("a save into the folder while another save stands after its first write",
                 [None if save.stopped else f"the save never stopped after {call} #{nth}",
                  None if saved(result.returncode) else f"the other save {status_text(result.returncode)}",
                  None if before == during else f"the folder held {before} before the other save, {during} after",
                  None if saved(save.status) else f"the stopped save, let go on, {status_text(save.status)}",
                  holds(f"{s}/list", NEW_TEXT, "the list", KNOWN), holds(f"{s}/other", later, "the other list"),
                  settled(s, ["list", "other"])])


def probe(helper, folder, scratch, served=None):
    """How a save of a list in folder ends: (whether it replaces it by a
    rename, rather than write it in place as where file flags cannot be
    read; whether it exchanges two names; whether, where it cannot, it keeps
    the old file under a second name while the new one takes the list's)."""
    d, s = fresh(folder, served or folder, "probe")
    reset(d)
    calls = traced(command(helper, "save", f"{d}/list", EBUSY), scratch)
    shutil.rmtree(d)
    done = [line for call, _, line, _ in calls if call in RENAMES and line.rstrip().endswith("= 0")]
    kept = any(call == "linkat" and '"list"' in line and line.rstrip().endswith("= 0") for call, _, line, _ in calls)
    return bool(done), any("RENAME_EXCHANGE" in line for line in done), kept


def all_of(checks, helper, folder, scratch, label, served=None, may_lose=False):
    """Every meeting above, in folder, where a save replaces the list there.
    may_lose: see appends_around_the_rename."""
    replaced, exchanged, kept = probe(helper, folder, scratch, served)
    if not replaced:
        print(f"{label}: a save writes the list in place here, so no other program meets its rename, "
              "and a save killed in mid-write leaves part of its text in the list (as documented)")
        return
    if not exchanged:
        print(f"{label}: the save cannot exchange two names here; " +
              ("the old file is kept under a second name while the new one is renamed over it" if kept else
               "nor keep the old file under a second name: a plain rename stands in for the exchange"))
        may_lose = may_lose or not kept
    rename_style(checks, helper, folder, scratch, label, served)
    moved_away(checks, helper, folder, scratch, label, served)
    appends_around_the_rename(checks, helper, folder, scratch, label, served, may_lose)
    appends_racing_saves(checks, helper, folder, scratch, label, served)
    dead_saves(checks, helper, folder, scratch, label, served)
