"""The protocol of fault_helper (FaultHelper.cpp), shared by the tests that
run it: the fault sweep, the file systems test and the other users test.

    fault_helper save|load FILE ERRNO[,ERRNO...]

It saves NEW_TEXT's list, or loads FILE, between two getppid calls (the
fences, which nothing else makes) and reports only through its exit status.
"""

import os
import pwd
import re
import shutil
import subprocess

NEW_TEXT = b"".join(b"http://new-site-%d.example/\r\n" % i for i in range(40000))

# Exit statuses.
SUCCESS, CREATE, OPEN, WRITE, MEMORY = 0, 10, 11, 12, 13
USAGE = 2
MEANING = {20: "\"Cannot create file\" with the wrong system text",
           21: "\"Cannot open file\" with the wrong system text",
           22: "an unexpected error", 23: "a load that gave other lines",
           24: "a failed load that changed the list"}

CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+|0x[0-9a-f]+|\?)")


class Checks:
    """Collects what a test finds wrong: each check names what it looked at
    and the problems found, where None stands for none."""

    def __init__(self, name=None):
        self.name, self.passed, self.failures = name, 0, []

    def check(self, what, problems):
        problems = [p for p in problems if p]
        if problems:
            self.failures.append((f"{self.name}: " if self.name else "") + f"{what}: " + "; ".join(problems))
        else:
            self.passed += 1


def as_user(user):
    """setpriv's command prefix that runs a program as user: a name, or a
    number that needs no entry in the password file (its group the same)."""
    if isinstance(user, int):
        uid = gid = user
    else:
        entry = pwd.getpwnam(user)
        uid, gid = entry.pw_uid, entry.pw_gid
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]


def command(helper, op, path, errors="0", *, user=None, strace=None):
    """One run's command line: under strace with its options (strace itself
    changes to the user then), or as the user through setpriv."""
    run = [helper, op, path, errors]
    if strace is not None:
        return ["strace", *strace, *(["-u", user] if user else []), *run]
    return [*as_user(user), *run] if user is not None else run


def reachable_copy(helper, folder, users):
    """Copies the helper into folder, where the users can reach it, and
    checks that each of them can run it: the checkout itself may lie in a
    folder closed to them. Returns the copy's path."""
    copy = os.path.join(folder, "fault_helper")
    shutil.copy(helper, copy)
    os.chmod(copy, 0o755)
    for user in users:
        # Without arguments the helper only says how it is used.
        rc = subprocess.run([*as_user(user), copy], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
        if rc != USAGE:
            raise SystemExit(f"the user {user} cannot run {copy} (status {rc}); "
                             f"every folder above {folder} must be open to it")
    return copy


def fenced(trace):
    """The calls a traced run made: (the number of each call before the
    first fence, [(call, its number counted from the trace's start, line,
    args)] between the fences)."""
    with open(trace) as f:
        lines = [line.rstrip("\n") for line in f]
    fences = [i for i, line in enumerate(lines) if line.startswith("getppid(")]
    if len(fences) != 2:
        raise SystemExit(f"the helper's fences were not found in its trace {trace}")
    counts, before, inside = {}, {}, []
    for i, line in enumerate(lines[:fences[1]]):
        m = CALL.match(line)
        if not m or i == fences[0]:
            continue
        call = m.group(1)
        counts[call] = counts.get(call, 0) + 1
        if i < fences[0]:
            before[call] = counts[call]
        else:
            inside.append((call, counts[call], line, m.group(2)))
    return before, inside
