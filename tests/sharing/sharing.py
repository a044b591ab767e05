#!/usr/bin/python3
"""Two programs on one list file: saves and loads of two Quorvanes at once,
and of Quorvane while another program has the list open.

- two saves at once, 60 times, of lists that take several writes each, on
  both of a save's paths (the list replaced by a new file, and written in
  place because it has a second name): the file holds one list whole every
  time, nothing else is left, and each save either saved or was refused
  with the in-use reason;
- loads during repeated saves, on both paths: no load gives a torn list
  (a load or a save may be refused as in use by the other);
- a program holding the list open for writing: load and save are refused
  with the in-use reason, and what that program writes stays in the file;
  open only for reading: the load goes ahead, and so does a save that
  replaces the list (the reader keeps reading the old text whole), while a
  save in place is refused;
- a reader every 5 ms during 100 saves, on both paths: every save that
  replaces the list goes ahead; how many saves in place are refused;
- another user's list that the saving user may write (no lease can be had
  on it): saved as any other (root only).

    sharing.py LIST_HELPER
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from support import (CREATE, OPEN, SUCCESS, Checks, command, entries, holds, make_folder,  # noqa: E402
                     reachable_copy, read_file, run, saved, text_of, write_file)

HELPER = os.path.abspath(sys.argv[1])
EBUSY = "16"
COUNT = 250000  # about 10 MB: a save takes several writes
A, B = text_of("a", COUNT), text_of("b", COUNT)
OLD_TEXT = b"old list\r\n" * 1000
USER = 20001  # needs no entry in the password file
ROUNDS = 60
SAVES_BESIDE_A_READER = 100


def save(path, tag, user=None):
    return command(HELPER, "save", path, EBUSY, f"{tag}:{COUNT}", user=user)


def status_problem(what, status, refused):
    """None if a status is a save's or load's success, or the refusal given."""
    if saved(status) or status == refused:
        return None
    return f"{what} ended with status {status}"


def prepare(d, in_place, text=OLD_TEXT):
    for name in os.listdir(d):
        os.unlink(os.path.join(d, name))
    write_file(f"{d}/list", text)
    if in_place:
        os.link(f"{d}/list", f"{d}/other")
    return ["list", "other"] if in_place else ["list"]


def path_name(in_place):
    return "written in place" if in_place else "replaced by a new file"


# ---- Two saves at once -------------------------------------------------------

def two_saves(checks, work, in_place):
    d = make_folder(os.path.join(work, f"two-saves-{int(in_place)}"))
    wrong, refusals = [], 0
    for n in range(ROUNDS):
        names = prepare(d, in_place)
        first = subprocess.Popen(save(f"{d}/list", "a"), stdin=subprocess.DEVNULL)
        second = subprocess.Popen(save(f"{d}/list", "b"), stdin=subprocess.DEVNULL)
        statuses = [first.wait(timeout=120), second.wait(timeout=120)]
        data = read_file(f"{d}/list")
        problems = [status_problem("a save", s, CREATE) for s in statuses]
        refusals += statuses.count(CREATE)
        if not any(saved(s) for s in statuses):
            problems.append("neither save saved")
        if data not in (A, B):
            problems.append(f"the list holds {len(data)} bytes, neither list whole")
        problems.append(entries(d, names))
        if in_place:
            problems.append(holds(f"{d}/other", data, "its other name"))
        problems = [p for p in problems if p]
        if problems:
            wrong.append(f"round {n + 1}: " + "; ".join(problems))
    checks.check(f"two saves at once, {path_name(in_place)}, {ROUNDS} rounds ({refusals} refused as in use)",
                 wrong[:5] + ([f"and {len(wrong) - 5} more rounds"] if len(wrong) > 5 else []))


# ---- Loads during saves ------------------------------------------------------

def loads_during_saves(checks, work, in_place):
    d = make_folder(os.path.join(work, f"loads-{int(in_place)}"))
    prepare(d, in_place, A)
    done = threading.Event()
    save_statuses, load_statuses = [], []

    def saver():
        for n in range(30):
            save_statuses.append(run(save(f"{d}/list", "ab"[n % 2])).returncode)
        done.set()

    thread = threading.Thread(target=saver)
    thread.start()
    while not done.is_set():
        load_statuses.append(run(command(HELPER, "load", f"{d}/list", EBUSY, "whole")).returncode)
    thread.join()
    torn = load_statuses.count(23)
    other = [s for s in load_statuses if s not in (SUCCESS, OPEN, 23)]
    checks.check(f"loads during saves, {path_name(in_place)} ({len(load_statuses)} loads, "
                 f"{load_statuses.count(OPEN)} refused as in use)",
                 [f"{torn} loads gave a torn list" if torn else None,
                  f"loads ended with the statuses {sorted(set(other))}" if other else None,
                  None if load_statuses.count(SUCCESS) else "no load went ahead",
                  status_problem("a save", next((s for s in save_statuses if not saved(s) and s != CREATE), 0), CREATE)])


# ---- Another program with the list open -------------------------------------

def open_by_another(checks, work, in_place):
    d = make_folder(os.path.join(work, f"held-{int(in_place)}"))
    prepare(d, in_place, A[:len(A) // 2])
    # A program writing the list: its first half is there, the rest follows.
    fd = os.open(f"{d}/list", os.O_WRONLY | os.O_APPEND)
    try:
        load = run(command(HELPER, "load", f"{d}/list", EBUSY, "whole")).returncode
        saving = run(save(f"{d}/list", "b")).returncode
        os.write(fd, A[len(A) // 2:])
    finally:
        os.close(fd)
    checks.check(f"a program holding the list open for writing, {path_name(in_place)}",
                 [None if load == OPEN else f"the load ended with status {load}, not refused as in use",
                  None if saving == CREATE else f"the save ended with status {saving}, not refused as in use",
                  holds(f"{d}/list", A, "the list (that program's text)")])

    prepare(d, in_place, A)
    fd = os.open(f"{d}/list", os.O_RDONLY)
    try:
        load = run(command(HELPER, "load", f"{d}/list", EBUSY, "whole")).returncode
        saving = run(save(f"{d}/list", "b")).returncode
        data = os.pread(fd, len(A) + 1, 0)
    finally:
        os.close(fd)
    if in_place:
        outcome = [None if saving == CREATE else f"the save ended with status {saving}, not refused as in use",
                   holds(f"{d}/list", A)]
    else:
        outcome = [None if saved(saving) else f"the save ended with status {saving}", holds(f"{d}/list", B)]
    checks.check(f"a program holding the list open for reading, {path_name(in_place)}",
                 [None if load == SUCCESS else f"the load ended with status {load}", *outcome,
                  None if data == A else "that program read other bytes than the old list whole"])


# ---- A reader every 5 ms during saves -------------------------------------------

def reader_during_saves(checks, work, in_place):
    d = make_folder(os.path.join(work, f"reader-{int(in_place)}"))
    names = prepare(d, in_place, A)
    done = threading.Event()
    reads, torn = [0], [0]

    def reader():
        while not done.is_set():
            try:
                with open(f"{d}/list", "rb") as f:
                    if f.read() not in (A, B):
                        torn[0] += 1
                reads[0] += 1
            except OSError:
                pass
            time.sleep(0.005)

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        statuses = [run(save(f"{d}/list", "ab"[n % 2])).returncode for n in range(SAVES_BESIDE_A_READER)]
    finally:
        done.set()
        thread.join()
    refused = statuses.count(CREATE)
    other = sorted({s for s in statuses if not saved(s) and s != CREATE})
    print(f"a reader every 5 ms during {SAVES_BESIDE_A_READER} saves, {path_name(in_place)}: {refused} refused as "
          f"in use, {reads[0]} reads", flush=True)
    checks.check(f"a reader every 5 ms during {SAVES_BESIDE_A_READER} saves, {path_name(in_place)} "
                 f"({refused} refused as in use, {reads[0]} reads)",
                 [f"saves ended with the statuses {other}" if other else None,
                  f"{refused} saves refused" if refused and not in_place else None,
                  None if refused < len(statuses) else "every save was refused",
                  f"{torn[0]} reads gave neither list whole" if torn[0] else None, entries(d, names)])


def another_users_list(checks, work):
    if os.geteuid() != 0:
        print("another user's list: skipped, giving a file another owner needs root")
        return
    d = make_folder(os.path.join(work, "theirs"), 0o777)
    write_file(f"{d}/list", OLD_TEXT, 0o666)
    result = run(save(f"{d}/list", "a", user=USER))
    checks.check("another user's list that the saving user may write (no lease)",
                 [None if saved(result.returncode) else f"the save ended with status {result.returncode}",
                  holds(f"{d}/list", A), None if os.stat(f"{d}/list").st_uid == 0 else "the list has another owner",
                  entries(d, ["list"])])


def main():
    global HELPER
    work = tempfile.mkdtemp(prefix="quorvane-sharing-")
    os.chmod(work, 0o755)
    checks = Checks()
    try:
        if os.geteuid() == 0:
            HELPER = reachable_copy(HELPER, work, [USER])
        for in_place in (False, True):
            two_saves(checks, work, in_place)
            loads_during_saves(checks, work, in_place)
            open_by_another(checks, work, in_place)
            reader_during_saves(checks, work, in_place)
        another_users_list(checks, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
