#!/usr/bin/python3
"""Fails, one at a time, every system call that saving and loading the list
file make, and checks that no failure passes unseen.

For each case (a file to save over, a link, a new name, ...) a clean run under
strace learns which calls the operation makes: list_helper fences them with
two getppid calls. Then each occurrence of each call is failed with the errors
that call can really give, once and from then on, and the outcome must be one
of:
  - success, with the new text in place and everything else as it was (mode,
    owner, ACL, extended attributes, links), where the failed call is one the
    program need not see or one whose failure it answers by design (the
    table ANSWERS), such as writing the file in place, for the reason the
    table names, when a new file cannot be made its equal;
  - the right message (the failed call's error, or where the table says so
    the file in use; "Stream write error" only for a call that stores the
    text), with every file exactly as before and no temporary file;
  - out of memory, with every file exactly as before.
Each case's line shows how often a save ended written in place, and why.

    sweep.py LIST_HELPER [--case TEXT] [--call CALL]

--case sweeps only the cases whose name holds TEXT ("second name"), --call
only the occurrences of one system call ("renameat", "fcntl"); a filter that
chooses no fault fails the sweep.
"""

import argparse
import collections
import concurrent.futures
import errno
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from support import (CREATE, MEANING, MEMORY, NEW_TEXT, OPEN, WRITE, command, fenced, in_place_reason,  # noqa: E402
                     reachable_copy, saved, snapshot, write_file)

ARGUMENTS = argparse.ArgumentParser(description="The fault sweep of saving and loading the list file.")
ARGUMENTS.add_argument("helper", help="the list_helper program")
ARGUMENTS.add_argument("--case", default="", help="only the cases whose name holds this text")
ARGUMENTS.add_argument("--call", help="only the occurrences of this system call")
OPTIONS = ARGUMENTS.parse_args()
HELPER = os.path.abspath(OPTIONS.helper)
ROOT = os.geteuid() == 0
# Every case's folder lies under this one, which setup() makes reachable by
# the other user that a case runs as.
SCRATCH = None
OLD_TEXT = b"".join(b"http://old-site-%d.example/\r\n" % i for i in range(50000))
UMASK = 0o022
TIMEOUT = 30

# Calls that cannot fail or only take a lock, the fences, and brk, whose failure the kernel
# reports by returning the old break, which strace cannot fake.
NEVER_FAIL = {"getppid", "umask", "getuid", "geteuid", "getgid", "getegid", "exit_group", "munmap", "brk", "futex",
              "sched_yield"}


class Answer:
    """A failure that the save or load answers by design: the call, what its
    trace line holds (every text of where), the errors (None: any), whether
    only a failure that does not last (once), and what it ends in: "saved"
    (replaced, or written in place for a reason of its own), "in place:
    REASON" (written in place for exactly that reason), "new file" (replaced
    by a new file that keeps only the permissions of the old one, as on a
    share), "busy" (refused with the busy file's text, the file in use) or
    "litter" (saved, with the old text left beside the list under a temporary
    name)."""

    def __init__(self, call, where, errors, ends, why, once=False, op=None):
        self.call, self.where, self.errors, self.ends, self.why = call, where, errors, ends, why
        self.once, self.op = once, op

    def matches(self, case, call, line, error, persistent):
        return ((self.call is None or self.call == call) and all(w in line for w in self.where)
                and (self.errors is None or error in self.errors) and not (self.once and persistent)
                and (self.op is None or self.op == case.op))


# The calls that store the text: only their failure is "Stream write error";
# any other call's failure names its reason.
WRITES = {"write", "pwrite64", "ftruncate", "fsync", "close"}
REFUSED = {"EPERM", "EACCES", "EOPNOTSUPP"}  # a file system's or the user's rights' refusal
ANSWERS = [
    # What the user cannot see.
    Answer(None, [], {"EINTR", "EEXIST"}, "saved", "retried", once=True),
    Answer(None, [], {"EAGAIN"}, "saved", "the file in use for a moment: tried again", once=True),
    Answer("fcntl", ["F_GETFL"], None, "saved", "it only clears O_NONBLOCK"),
    Answer("fcntl", ["F_SETFL"], None, "saved", "it only clears O_NONBLOCK"),
    Answer("getrandom", [], None, "saved", "temporary names fall back to other randomness"),
    Answer("mmap", [], None, "saved", "the allocator falls back to another call"),
    Answer("mremap", [], None, "saved", "the allocator falls back to another call"),
    Answer("readlink", [], None, "saved", "without /proc's answer the name's links are followed by hand"),
    Answer("sync_file_range", [], None, "saved",
           "it only starts the write-back early or paces the writes; the fsync after it decides"),
    Answer("lseek", ["SEEK_CUR"], None, "saved", "where the writes are cannot be told: they go unpaced"),
    Answer("newfstatat", ["/proc/self/fd/"], None, "saved", "without /proc the unnamed file is named by its handle"),
    Answer("linkat", ["/proc/self/fd/"], None, "saved", "a link through /proc that fails is made by the handle",
           once=True),
    Answer("openat", ["O_TMPFILE"], {"EOPNOTSUPP", "EISDIR"}, "saved",
           "without unnamed files a named temporary file is used"),
    Answer("openat", ["O_RDWR"], {"EACCES"}, "saved", "a file that may not be read is written as it was opened"),
    Answer("openat", ["/proc/self/fd/", "O_RDONLY|O_NONBLOCK"], {"EACCES"}, "saved",
           "a file that may not be read is held by the descriptor that writes it"),
    Answer("openat", ["O_WRONLY|O_NONBLOCK"], {"EOPNOTSUPP"}, "new file",
           "a share that opens files for writing only to truncate them: the file is replaced by a new one",
           once=True),
    Answer("ioctl", [], {"ENOTTY", "EOPNOTSUPP"}, "saved", "a file system without file flags has none to keep"),
    Answer("newfstatat", [], None, "saved", "the load's fstat only sizes the buffer and tells a file to lock",
           op="load"),
    # Two programs on one file.
    Answer("openat", ["O_NONBLOCK"], {"EAGAIN"}, "busy", "another program's lease: the file is in use"),
    Answer("rt_sigaction", ["SIGIO"], None, "saved", "without its signal ignored no lease is taken"),
    Answer("fstatfs", [], None, "saved", "a file system that cannot be told is asked for a lease"),
    Answer("fcntl", ["F_SETOWN_EX"], None, "saved",
           "the lease's signal goes to the process instead of the listening thread", once=True),
    Answer("fcntl", ["F_SETOWN_EX"], None, "busy",
           "failing from then on, the look at the lease (F_GETLEASE) fails too: the save gives way"),
    Answer("openat", ['"."', "O_RDONLY|O_CLOEXEC|O_DIRECTORY"], None, "saved",
           "the look for the temporary files of dead saves is only cleaning"),
    Answer("getdents64", [], None, "saved", "the look for the temporary files of dead saves is only cleaning"),
    Answer("flock", ["LOCK_EX)"], None, "saved", "a new file not held: a later save may not know it lives"),
    Answer("inotify_init1", [], None, "saved", "without a watch any break of the lease counts as another's open"),
    Answer("inotify_add_watch", [], None, "saved", "without a watch any break of the lease counts as another's open"),
    Answer("pipe2", [], None, "saved", "without the listening thread the lease's signal goes to the process"),
    Answer("read", [", 4)"], None, "saved",
           "the listening thread's id not learnt: the lease's signal goes to the process", op="save"),
    Answer("clone3", [], None, "saved", "without the listening thread the lease's signal goes to the process"),
    Answer("clone", [], None, "saved", "without the listening thread the lease's signal goes to the process"),
    Answer("mprotect", [], None, "saved", "without the listening thread the lease's signal goes to the process"),
    Answer("rt_sigprocmask", [], None, "saved", "the listening thread's start only sets signal masks"),
    Answer("rt_sigaction", ["SIGRT_1"], None, "saved", "the C library's own signal for its threads"),
    Answer("flock", ["LOCK_UN"], None, "saved", "the lock goes with the descriptor"),
    Answer("flock", [], {"EAGAIN"}, "busy", "another Quorvane's lock: the file is in use"),
    Answer("flock", [], None, "saved", "a file system without locks: the file is used without"),
    Answer("fcntl", ["F_GETLEASE"], None, "saved",
           "a lease the kernel cannot answer for once is taken as broken, and taken again: nothing was written",
           once=True),
    Answer("fcntl", ["F_GETLEASE"], None, "busy",
           "a lease the kernel cannot answer for is taken as broken: the save gives way"),
    Answer("renameat2", ["RENAME_EXCHANGE"], {"EINVAL"}, "saved",
           "a file system that cannot exchange: the new file is renamed over the old one"),
    Answer("unlinkat", [".quorvane-"], None, "litter",
           "the old file, exchanged out of its name, cannot be removed: it is left beside the list"),
    Answer("fcntl", ["F_SETLEASE", "F_UNLCK"], None, "saved", "the lease goes with the descriptor"),
    Answer("fcntl", ["F_SETLEASE"], {"EAGAIN"}, "busy", "another program has the file open: it is in use"),
    Answer("fcntl", ["F_SETLEASE"], None, "saved", "no lease to be had (not the owner, no leases): used without"),
    # No new file can stand in for the target: it is written in place.
    Answer("openat", ["O_EXCL"], {"EACCES", "EPERM", "EROFS"}, "in place: folder closed",
           "a folder that takes no new file"),
    Answer("openat", ["O_TMPFILE"], {"EACCES", "EPERM", "EROFS"}, "in place: folder closed",
           "a folder that takes no new file"),
    Answer("linkat", [], REFUSED, "in place: folder closed", "a folder that takes no new name"),
    Answer("openat", ["O_PATH|O_DIRECTORY"], {"EACCES"}, "in place: no folder", "a folder that may not be opened"),
    Answer("newfstatat", ["AT_SYMLINK_NOFOLLOW"], {"EACCES"}, "in place: no folder",
           "a folder entry that may not be checked", op="save"),
    Answer("renameat", [], {"EACCES", "EBUSY", "EXDEV"}, "in place: rename refused",
           "a target rename will not replace (a mount point, another device)"),
    Answer("renameat2", [], {"EACCES", "EBUSY", "EXDEV"}, "in place: rename refused",
           "a target rename will not replace (a mount point, another device)"),
    Answer("fchown", [], REFUSED, "in place: owner", "a new file that may not be given the owner"),
    Answer("fchmod", [], REFUSED, "in place: permissions", "a new file that may not be given the permissions"),
    Answer("flistxattr", [], REFUSED, "in place: attributes", "attributes that may not be read"),
    Answer("fgetxattr", [], REFUSED, "in place: attributes", "attributes that may not be read"),
    Answer("fsetxattr", [], REFUSED, "in place: attributes", "attributes a new file may not be given"),
    Answer("fremovexattr", [], REFUSED, "in place: attributes", "attributes a new file must not keep"),
    Answer("ioctl", [], REFUSED, "in place: flags", "file flags a new file may not be given"),
]


def realistic_errors(call, line):
    """(errors to inject once and from then on, errors to inject once only)."""
    if call == "newfstatat":
        return ["EIO", "EACCES", "ENOMEM", "ELOOP"], []
    if call == "openat":
        errors = ["EACCES", "EIO", "EMFILE", "ENOMEM"]
        if "O_CREAT" in line or "O_TMPFILE" in line:
            errors += ["ENOSPC", "EDQUOT"]
        if "O_TMPFILE" in line:
            errors += ["EOPNOTSUPP", "EISDIR"]  # no unnamed files there
        if "O_WRONLY" in line or "O_RDWR" in line:
            errors += ["EROFS"]
        if "O_NONBLOCK" in line:
            errors += ["EAGAIN"]  # another program's lease
        if "O_WRONLY|O_NONBLOCK" in line and "O_CREAT" not in line and " = -1 " not in line:
            errors += ["EOPNOTSUPP"]  # a share that opens files for writing only to truncate them
        return errors, (["EEXIST"] if "O_EXCL" in line else [])
    if call == "flock":
        return (["EAGAIN", "ENOLCK", "EINVAL"] if "LOCK_NB" in line else ["EINVAL"]), []
    if call == "fcntl":
        if "F_SETLEASE" in line and "F_UNLCK" not in line:
            return ["EAGAIN", "EACCES", "EINVAL", "ENOLCK"], []
        if "F_DUPFD" in line:
            return ["EMFILE", "EINVAL"], []
        return ["EINVAL"], []
    table = {
        "readlink": (["EIO", "EACCES", "ENOMEM"], []),
        "read": (["EIO"], ["EINTR"]),
        "pread64": (["EIO"], ["EINTR"]),
        "write": (["ENOSPC", "EIO", "EDQUOT"], ["EINTR"]),
        "pwrite64": (["ENOSPC", "EIO", "EDQUOT"], ["EINTR"]),
        "fsync": (["EIO", "ENOSPC"], []),
        "sync_file_range": (["EIO", "ENOSPC", "ESPIPE"], []),
        "ftruncate": (["EIO", "EPERM"], []),
        "lseek": (["EINVAL"], []),
        "close": (["EIO"], ["EINTR"]),
        "fchmod": (["EPERM", "EIO"], []),
        "fchown": (["EPERM", "EIO"], []),
        "flistxattr": (["EIO", "ENOMEM"], []),
        "fgetxattr": (["EIO", "EACCES", "ENOMEM"], []),
        "ioctl": (["EIO", "EPERM", "ENOTTY", "EOPNOTSUPP"], []),
        "fsetxattr": (["EPERM", "EOPNOTSUPP", "ENOSPC", "EDQUOT", "EIO"], []),
        "fremovexattr": (["EPERM", "EIO"], []),
        "linkat": (["EIO", "ENOSPC", "EDQUOT", "EPERM", "ENOENT", "EMLINK"], ["EEXIST"]),
        "renameat": (["EIO", "EACCES", "ENOSPC", "EBUSY", "EXDEV"], []),
        "renameat2": (["EIO", "EACCES", "ENOSPC", "EBUSY", "EXDEV", "EINVAL"], []),
        "unlinkat": (["EIO", "EACCES"], []),
        "rt_sigaction": (["EINVAL"], []),
        "rt_sigprocmask": (["EINVAL"], []),
        "getdents64": (["EIO", "ENOMEM"], []),
        "inotify_init1": (["EMFILE", "ENFILE", "ENOMEM"], []),
        "inotify_add_watch": (["ENOSPC", "EACCES", "ENOMEM"], []),
        "pipe2": (["EMFILE", "ENFILE"], []),
        "clone3": (["EAGAIN", "ENOMEM"], []),
        "clone": (["EAGAIN", "ENOMEM"], []),
        "mprotect": (["ENOMEM"], []),
        "fstatfs": (["EIO", "ENOSYS"], []),
        "getrandom": (["EAGAIN"], []),
        "mmap": (["ENOMEM"], []),
        "mremap": (["ENOMEM"], []),
    }
    if call not in table:
        raise SystemExit(f"fault sweep: no errors known for the call {call}(); add them to the table")
    return table[call]


# ---- The cases ----------------------------------------------------------

class Case:
    """A folder to set up, the name to save to or load, and the file whose
    text a successful save replaces (with its other names, if any)."""

    def __init__(self, name, op, setup, target, changed, errors=(), user=None, in_place=False, other_names=()):
        self.name, self.op, self.setup = name, op, setup
        self.target, self.changed, self.other_names = target, changed, list(other_names)
        self.errors, self.user, self.in_place = list(errors), user, in_place


def setup_mode(d):
    write_file(f"{d}/list", OLD_TEXT, 0o640)


def setup_owner(d):
    write_file(f"{d}/list", OLD_TEXT, 0o644)
    nobody = pwd.getpwnam("nobody")
    os.chown(f"{d}/list", nobody.pw_uid, nobody.pw_gid)


def setup_link(d):
    os.mkdir(f"{d}/real")
    write_file(f"{d}/real/list", OLD_TEXT, 0o640)
    os.symlink("real/list", f"{d}/link")


def setup_loop(d):
    os.symlink("b", f"{d}/a")
    os.symlink("a", f"{d}/b")


def setup_new(d):
    pass


def setup_closed(d):
    os.mkdir(f"{d}/fixed")
    write_file(f"{d}/fixed/list", OLD_TEXT, 0o666)
    os.chmod(f"{d}/fixed", 0o555)


def setup_load(d):
    write_file(f"{d}/list", OLD_TEXT, 0o640)


def setup_acl(d):
    write_file(f"{d}/list", OLD_TEXT, 0o640)
    subprocess.run(["setfacl", "-m", "u:nobody:rw", f"{d}/list"], check=True)
    os.setxattr(f"{d}/list", "user.note", b"keep")


def setup_default_acl(d):
    os.mkdir(f"{d}/shared")
    write_file(f"{d}/shared/list", OLD_TEXT, 0o640)
    subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx", f"{d}/shared"], check=True)


def setup_hard_link(d):
    write_file(f"{d}/list", OLD_TEXT, 0o640)
    os.link(f"{d}/list", f"{d}/other")


CASES = [
    Case("existing file, mode 0640", "save", setup_mode, "list", "list"),
    Case("file of another owner", "save", setup_owner, "list", "list"),
    Case("symbolic link", "save", setup_link, "link", "real/list"),
    Case("link loop", "save", setup_loop, "a", None, errors=["ELOOP"]),
    Case("new name", "save", setup_new, "fresh", "fresh"),
    Case("folder that takes no new file", "save", setup_closed, "fixed/list", "fixed/list",
         user="nobody", in_place=True),
    Case("file with an ACL and an extended attribute", "save", setup_acl, "list", "list"),
    Case("file without an ACL in a folder with a default ACL", "save", setup_default_acl, "shared/list",
         "shared/list"),
    Case("file with a second name", "save", setup_hard_link, "list", "list", in_place=True, other_names=["other"]),
    Case("loading", "load", setup_load, "list", None),
]


# ---- What a save leaves -------------------------------------------------

def after_success(case, before, uid, gid):
    """The folder as a successful save leaves it."""
    expected = {k: dict(v) for k, v in before.items()}
    if case.changed in expected:
        for name in [case.changed] + case.other_names:
            expected[name]["data"] = NEW_TEXT
    else:
        expected[case.changed] = {"mode": 0o666 & ~UMASK, "type": stat.S_IFREG, "owner": (uid, gid),
                                  "links": 1, "attributes": {}, "data": NEW_TEXT}
    return expected


def differences(expected, actual):
    lines = []
    for name in sorted(set(expected) | set(actual)):
        if name not in actual:
            lines.append(f"{name} is gone")
        elif name not in expected:
            lines.append(f"{name} was left behind")
        else:
            for key in sorted(set(expected[name]) | set(actual[name])):
                a, b = expected[name].get(key), actual[name].get(key)
                if a != b:
                    if key == "data":
                        a, b = f"{len(a or b'')} bytes", f"{len(b or b'')} bytes" + (
                            " (the old text)" if b == OLD_TEXT else " (the new text)" if b == NEW_TEXT else "")
                    elif key == "mode":
                        a, b = oct(a), oct(b)
                    lines.append(f"{name}: {key} {a} expected, {b} found")
    return lines


# ---- Running the helper ------------------------------------------------

def run(case, inject=None, errors=()):
    """Sets up a fresh folder, runs the helper under strace, and returns
    (exit status or None on a hang, snapshot before, snapshot after)."""
    d = tempfile.mkdtemp(prefix="case-", dir=SCRATCH)
    os.chmod(d, 0o777)
    try:
        case.setup(d)
        before = snapshot(d, inodes=False)
        env = dict(os.environ, LC_ALL="C")
        trace = inject[1] if inject and inject[0] == "trace" else "/dev/null"
        options = ["-o", trace]
        if inject and inject[0] == "inject":
            options += ["-e", f"inject={inject[1]}"]
        names = ",".join(str(getattr(errno, e)) for e in list(errors) + case.errors) or "0"
        line = command(HELPER, case.op, f"{d}/{case.target}", names, strace=options,
                       user=case.user if ROOT else None)
        try:
            rc = subprocess.run(line, env=env, timeout=TIMEOUT, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).returncode
        except subprocess.TimeoutExpired:
            rc = None
        return rc, before, snapshot(d, inodes=False), d
    finally:
        subprocess.run(["chmod", "-R", "u+rwX", d], stderr=subprocess.DEVNULL)
        shutil.rmtree(d, ignore_errors=True)


def learn(case):
    """The calls the operation makes in a clean run, [(call, its number in
    the trace, line, the reason its failure cannot be seen or None)], and the
    clean run's exit status."""
    trace = tempfile.mktemp(prefix="trace-", dir=SCRATCH)
    rc, _, _, _ = run(case, inject=("trace", trace))
    _, calls = fenced(trace)
    os.unlink(trace)
    window = []
    written_fds, renamed = set(), False
    for call, nth, l, args in calls:
        reason = None
        if renamed:
            reason = "after the rename, the new text is in place"
        elif call == "close" and args not in written_fds:
            reason = "the close of a descriptor nothing was written to"
        if call in ("write", "pwrite64", "ftruncate"):
            written_fds.add(args.split(",")[0])
        if call == "close":
            written_fds.discard(args)
        if call in ("rename", "renameat", "renameat2") and l.rstrip().endswith("= 0"):
            renamed = True
        window.append((call, nth, l, reason))
    return window, rc


def as_new_file(case, before, after):
    """What is wrong with a target replaced as a share's file is: the new
    text, the old permissions, nothing else left."""
    problems = [] if set(after) == set(before) else [f"the folder holds {sorted(after)}"]
    changed = after.get(case.changed, {})
    if changed.get("data") != NEW_TEXT:
        problems.append(f"{case.changed} does not hold the new text")
    if changed.get("mode") != before.get(case.changed, {}).get("mode"):
        problems.append(f"{case.changed} lost its permissions")
    return problems


def outcome(case, rc, before, after, call, error, persistent, answer):
    """A list of what is wrong with one run's outcome; empty if all is well."""
    if rc is None:
        return ["the operation hung"]
    if saved(rc):
        if case.op == "save" and case.changed in before and answer and answer.ends == "new file":
            return as_new_file(case, before, after)
        if answer and answer.ends == "litter":
            after = {name: entry for name, entry in after.items()
                     if not os.path.basename(name).startswith(".quorvane-") or entry.get("data") != OLD_TEXT}
        if case.op == "load" or case.changed is None:
            return differences(before, after)
        uid, gid = (pwd.getpwnam(case.user).pw_uid, pwd.getpwnam(case.user).pw_gid) if case.user and ROOT \
            else (os.geteuid(), os.getegid())
        return differences(after_success(case, before, uid, gid), after)
    if rc in (CREATE, OPEN, WRITE, MEMORY):
        problems = differences(before, after)
        if rc == WRITE and call not in WRITES:
            problems.append(f"\"Stream write error\" where the message should name the reason, {error}")
        if problems and case.in_place and persistent and rc == WRITE:
            # The failure persists, so writing the old text back failed too.
            problems = [p for p in problems
                        if not any(p.startswith(f"{name}: data") for name in [case.changed] + case.other_names)]
        return problems
    return [MEANING.get(rc, f"exit status {rc}")]


# Calls that only ask what a file is. A save that replaces the file and
# fails there, even after the new file's text was written, leaves the old
# file as it was: it is no short write, and its message names the call's
# error as every other refusal does. (A write in place that fails part-way
# is a write error, restored, whatever call failed.)
STATUS_CALLS = {"newfstatat", "fstat", "statx"}


def reason_named(case, call, rc):
    """What is wrong with a refused save's message, given the failed call."""
    if case.op == "save" and not case.in_place and call in STATUS_CALLS and rc == WRITE:
        return ["the message names no reason: \"Stream write error\" for a status call refused"]
    return []


def answered(case, rc, answer, unseen):
    """What is wrong with a success, given the table's answer for the
    failure (None: none) or the reason its failure cannot be seen."""
    if case.errors:
        return ["the save reported success"]
    if unseen or (answer and answer.ends in ("saved", "new file", "litter")):
        return []
    if answer and answer.ends.startswith("in place: "):
        wanted, got = answer.ends[len("in place: "):], in_place_reason(HELPER, rc)
        if got == wanted:
            return []
        return [f"{'written in place for ' + got if got else 'replaced'}, not written in place for {wanted}"]
    return ["the failure passed unseen: the save reported success"]


def sweep(case):
    """Runs every fault of one case; returns (runs, failures)."""
    window, clean = learn(case)
    failures = []
    if (clean == CREATE) != bool(case.errors) or (clean != CREATE and not saved(clean)):
        failures.append(f"{case.name}: the clean run ended with status {clean}")
    seen = collections.Counter()
    jobs = []
    for call, n, line, unseen in window:
        seen[call] += 1
        if call in NEVER_FAIL or (OPTIONS.call and call != OPTIONS.call):
            continue
        errors, once_only = realistic_errors(call, line)
        for error in errors:
            jobs.append((call, line, unseen, error, f"{n}", False))
            jobs.append((call, line, unseen, error, f"{n}+", True))
        for error in once_only:
            jobs.append((call, line, unseen, error, f"{n}", False))
    ends = collections.Counter()

    def one(job):
        call, line, unseen, error, when, persistent = job
        answer = next((a for a in ANSWERS if a.matches(case, call, line, error, persistent)), None)
        # A close that strace fails leaves the descriptor open (a real close
        # never does), and the save's lease then sees it as another program's.
        busy = ["EBUSY"] if (answer and answer.ends == "busy") or (call == "close" and unseen) else []
        # A share's file that cannot be replaced says why: the folder's refusal.
        if answer and answer.ends == "new file":
            busy += sorted(REFUSED | {"EROFS"})
        rc, before, after, _ = run(case, inject=("inject", f"{call}:error={error}:when={when}"),
                                   errors=[error, *busy])
        problems = outcome(case, rc, before, after, call, error, persistent, answer) + reason_named(case, call, rc)
        if rc is not None and saved(rc):
            problems += answered(case, rc, answer, unseen)
            ends[f"in place for {in_place_reason(HELPER, rc)}" if in_place_reason(HELPER, rc) else "saved"] += 1
        elif rc in (CREATE, OPEN):
            ends["refused"] += 1
        if problems:
            return f"{case.name}: {call} #{when} failing with {error} (`{line[:100]}`): " + "; ".join(problems)
        return None

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        failures += [f for f in pool.map(one, jobs) if f]
    calls = ", ".join(f"{c} x{k}" for c, k in sorted(seen.items()))
    clean_end = f"written in place for {in_place_reason(HELPER, clean)}" if in_place_reason(HELPER, clean) else \
        "refused" if clean == CREATE else "replaced" if case.op == "save" else "loaded"
    print(f"{case.name} (clean run: {clean_end}): {len(jobs)} faults in {calls}; "
          f"they ended {', '.join(f'{k} x{v}' for k, v in sorted(ends.items()))}; {len(failures)} wrong", flush=True)
    return len(jobs), failures


def setup():
    """Makes the scratch folder and, as root, puts a copy of the helper in
    it that the users the cases run as can run."""
    global SCRATCH, HELPER
    SCRATCH = tempfile.mkdtemp(prefix="quorvane-faults-")
    os.chmod(SCRATCH, 0o755)
    if ROOT:
        try:
            HELPER = reachable_copy(HELPER, SCRATCH, sorted({case.user for case in CASES if case.user}))
        except SystemExit as e:
            raise SystemExit(f"fault sweep: {e}")


def main():
    if shutil.which("strace") is None:
        raise SystemExit("fault sweep: strace is not installed")
    os.umask(UMASK)
    setup()
    try:
        return sweep_all()
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)


def sweep_all():
    total, failures = 0, []
    chosen = [case for case in CASES if OPTIONS.case in case.name]
    if not chosen:
        print(f"FAIL no case's name holds {OPTIONS.case!r}")
        return 1
    for case in chosen:
        if case.name == "file of another owner" and not ROOT:
            print(f"{case.name}: skipped, needs root to give a file another owner")
            continue
        runs, wrong = sweep(case)
        total += runs
        failures += wrong
    if total == 0:
        print("FAIL no fault was chosen" + (f": no case makes the call {OPTIONS.call}()" if OPTIONS.call else ""))
        return 1
    for f in failures:
        print("FAIL " + f)
    print(f"{total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
