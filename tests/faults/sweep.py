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
    program need not see or one whose failure it answers by design, such as
    writing the file in place when a new file cannot be made its equal;
  - the right message, with every file exactly as before and no temporary file;
  - out of memory, with every file exactly as before.

    sweep.py LIST_HELPER
"""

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
from support import (CREATE, MEANING, MEMORY, NEW_TEXT, OPEN, SUCCESS, WRITE, command, fenced,  # noqa: E402
                     reachable_copy, snapshot, write_file)

HELPER = os.path.abspath(sys.argv[1])
ROOT = os.geteuid() == 0
# Every case's folder lies under this one, which setup() makes reachable by
# the other user that a case runs as.
SCRATCH = None
OLD_TEXT = b"".join(b"http://old-site-%d.example/\r\n" % i for i in range(50000))
UMASK = 0o022
TIMEOUT = 30

# Calls that cannot fail or only take a lock, the fences, and brk, whose failure the kernel
# reports by returning the old break, which strace cannot fake.
NEVER_FAIL = {"getppid", "umask", "getuid", "geteuid", "getgid", "getegid", "exit_group", "munmap", "brk", "futex"}


# The calls that give the new file the replaced file's owner, mode,
# attributes and flags, whose refusal means "write the target in place".
ATTRIBUTE_CALLS = {"fchown", "fchmod", "flistxattr", "fgetxattr", "fsetxattr", "fremovexattr", "ioctl"}

# Calls whose failure, whatever the error, the save answers by design.
ALLOWED_ANY = {
    "fcntl": "fcntl only clears O_NONBLOCK",
    "getrandom": "temporary names fall back to other randomness",
    "mmap": "the allocator falls back to another call",
    "brk": "the allocator falls back to another call",
    "mremap": "the allocator falls back to another call",
    "readlink": "without /proc's answer the name's links are followed by hand",
    "sync_file_range": "it only starts the write-back early; the fsync after it decides",
}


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
        return errors, (["EEXIST"] if "O_EXCL" in line else [])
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
        "fcntl": (["EINVAL"], []),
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
    the trace, line, allowed-success reason or None)], and the clean run's
    exit status."""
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
        elif call in ALLOWED_ANY:
            reason = ALLOWED_ANY[call]
        elif case.op == "load" and call == "newfstatat":
            reason = "the load's fstat only sizes the buffer"
        if call in ("write", "pwrite64", "ftruncate"):
            written_fds.add(args.split(",")[0])
        if call == "close":
            written_fds.discard(args)
        if call in ("rename", "renameat", "renameat2") and l.rstrip().endswith("= 0"):
            renamed = True
        window.append((call, nth, l, reason))
    return window, rc


def outcome(case, rc, before, after, persistent, call):
    """A list of what is wrong with one run's outcome; empty if all is well."""
    if rc is None:
        return ["the operation hung"]
    if rc == SUCCESS:
        if case.op == "load" or case.changed is None:
            return differences(before, after)
        uid, gid = (pwd.getpwnam(case.user).pw_uid, pwd.getpwnam(case.user).pw_gid) if case.user and ROOT \
            else (os.geteuid(), os.getegid())
        return differences(after_success(case, before, uid, gid), after)
    if rc in (CREATE, OPEN, WRITE, MEMORY):
        problems = differences(before, after)
        if problems and case.in_place and persistent and rc == WRITE:
            # The failure persists, so writing the old text back failed too.
            problems = [p for p in problems
                        if not any(p.startswith(f"{name}: data") for name in [case.changed] + case.other_names)]
        return problems
    return [MEANING.get(rc, f"exit status {rc}")]


def sweep(case):
    """Runs every fault of one case; returns (runs, failures)."""
    window, clean = learn(case)
    expected_clean = CREATE if case.errors else SUCCESS
    failures = []
    if clean != expected_clean:
        failures.append(f"{case.name}: the clean run ended with status {clean}")
    seen = collections.Counter()
    jobs = []
    for call, n, line, reason in window:
        seen[call] += 1
        if call in NEVER_FAIL:
            continue
        errors, once_only = realistic_errors(call, line)
        for error in errors:
            jobs.append((call, line, reason, error, f"{n}", False))
            jobs.append((call, line, reason, error, f"{n}+", True))
        for error in once_only:
            jobs.append((call, line, reason, error, f"{n}", False))

    def one(job):
        call, line, reason, error, when, persistent = job
        rc, before, after, _ = run(case, inject=("inject", f"{call}:error={error}:when={when}"), errors=[error])
        problems = outcome(case, rc, before, after, persistent, call)
        allowed = reason
        if error in ("EINTR", "EEXIST") and not persistent:
            allowed = allowed or f"{error} is retried"
        if call == "openat" and ("O_EXCL" in line or "O_TMPFILE" in line) and error in ("EACCES", "EPERM", "EROFS"):
            allowed = allowed or "a folder that takes no new file is written in place"
        if call == "openat" and "O_TMPFILE" in line and error in ("EOPNOTSUPP", "EISDIR"):
            allowed = allowed or "without unnamed files a named temporary file is used"
        if call == "ioctl" and error in ("ENOTTY", "EOPNOTSUPP"):
            allowed = allowed or "a file system without file flags has none to keep"
        if call == "newfstatat" and "AT_SYMLINK_NOFOLLOW" in line and case.op == "save" and error == "EACCES":
            allowed = allowed or "a folder entry that may not be checked: the file opened is written in place"
        if call == "openat" and "O_PATH" in line and error == "EACCES":
            allowed = allowed or "a folder that may not be opened: the file opened is written in place"
        if call == "newfstatat" and "/proc/self/fd/" in line:
            allowed = allowed or "without /proc the unnamed file is named by its handle"
        if call == "linkat" and "/proc/self/fd/" in line and not persistent:
            allowed = allowed or "a link through /proc that fails is made by the handle"
        if call == "renameat" and error in ("EACCES", "EBUSY", "EXDEV"):
            allowed = allowed or "a target rename will not replace (a mount point) is written in place"
        if call in ATTRIBUTE_CALLS | {"linkat"} and error in ("EPERM", "EACCES", "EOPNOTSUPP"):
            allowed = allowed or "a new file that cannot be made the target's equal: the target is written in place"
        if call == "openat" and "O_RDWR" in line and error == "EACCES":
            allowed = allowed or "a file that may not be read is written as before"
        if rc == SUCCESS and not allowed and not case.errors:
            problems.append("the failure passed unseen: the save reported success")
        if rc == SUCCESS and case.errors:
            problems.append("the save reported success")
        if problems:
            return f"{case.name}: {call} #{when} failing with {error} (`{line[:100]}`): " + "; ".join(problems)
        return None

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        failures += [f for f in pool.map(one, jobs) if f]
    calls = ", ".join(f"{c} x{k}" for c, k in sorted(seen.items()))
    print(f"{case.name}: {len(jobs)} faults in {calls}; {len(failures)} wrong", flush=True)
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
    for case in CASES:
        if case.name == "file of another owner" and not ROOT:
            print(f"{case.name}: skipped, needs root to give a file another owner")
            continue
        runs, wrong = sweep(case)
        total += runs
        failures += wrong
    for f in failures:
        print("FAIL " + f)
    print(f"{total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
