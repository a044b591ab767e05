"""What the tests that run saves and loads as programs of their own share:
the protocol of list_helper (ListHelper.cpp), running a program as the caller
or as another user, files and folders written, read and compared, and the
collector of checks. Used by the fault sweep, the file systems test, the other
users test and the two programs test.

    list_helper save FILE ERRNO[,ERRNO...] [TAG:COUNT]
    list_helper load FILE ERRNO[,ERRNO...] [whole]
    list_helper reasons

The helper saves a list (NEW_TEXT's, or the one text_of(TAG, COUNT) gives) or
loads FILE between two getppid calls (the fences, which nothing else makes)
and reports only through its exit status; `reasons` prints the names of the
reasons a save writes in place, one a line.
"""

import contextlib
import errno
import functools
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time

NEW_TEXT = b"".join(b"http://new-site-%d.example/\r\n" % i for i in range(40000))


def text_of(tag, count):
    """The bytes of the list that `save FILE ERRNO TAG:COUNT` writes."""
    return b"".join(b"http://%s-site-%d-of-%d.example/\r\n" % (tag.encode(), i, count) for i in range(count))


# Exit statuses.
SUCCESS, CREATE, OPEN, WRITE, MEMORY = 0, 10, 11, 12, 13
USAGE = 2
MEANING = {20: "\"Cannot create file\" with the wrong system text",
           21: "\"Cannot open file\" with the wrong system text",
           22: "an unexpected error", 23: "a load that gave other lines",
           24: "a failed load that changed the list"}


# Why a save wrote the file in place (filesys::TInPlaceReason): the helper
# exits with IN_PLACE + the reason's number, below IN_PLACE + MAX_REASONS.
IN_PLACE, MAX_REASONS = 30, 20


def saved(status):
    """Whether a save's exit status says that it saved."""
    return status == SUCCESS or IN_PLACE < status < IN_PLACE + MAX_REASONS


@functools.cache
def reasons(helper):
    """The names of the reasons, in their order, as the helper prints them."""
    names = subprocess.run([helper, "reasons"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           check=True).stdout.splitlines()
    if not 1 < len(names) <= MAX_REASONS:
        raise SystemExit(f"{helper} printed {len(names)} reasons")
    return names


def in_place_reason(helper, status):
    """Why a save wrote the file in place, or None where it replaced it or failed."""
    names = reasons(helper)
    if not IN_PLACE < status < IN_PLACE + MAX_REASONS:
        return None
    return names[status - IN_PLACE] if status - IN_PLACE < len(names) else f"reason {status - IN_PLACE}"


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

    def report(self):
        """Prints the failures and the count; the test's exit status."""
        for f in self.failures:
            print("FAIL " + f)
        print(f"{self.passed} passed, {len(self.failures)} failed")
        return 1 if self.failures else 0


# ---- Running programs ---------------------------------------------------------

def setpriv_as(user):
    """The command prefix that runs a program as user: a name, or a number
    that needs no entry in the password file (its group the same)."""
    if isinstance(user, int):
        uid = gid = user
    else:
        entry = pwd.getpwnam(user)
        uid, gid = entry.pw_uid, entry.pw_gid
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]


def run(line, timeout=120, **kwargs):
    """Runs a command line as the caller; its output is captured."""
    return subprocess.run(line, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, **kwargs)


def run_as_user(user, *line, timeout=120):
    """Runs a command line as another user (see setpriv_as)."""
    return run([*setpriv_as(user), *line], timeout=timeout)


def command(helper, op, path, errors="0", extra=None, *, user=None, strace=None):
    """One helper run's command line, as the caller, or as user: under
    strace with its options (strace itself changes to the user then), or
    through setpriv."""
    line = [helper, op, path, errors, *([extra] if extra else [])]
    if strace is not None:
        return ["strace", *strace, *(["-u", str(user)] if user is not None else []), *line]
    return [*setpriv_as(user), *line] if user is not None else line


def reachable_copy(helper, folder, users):
    """Copies the helper into folder, where the users can reach it, and
    checks that each of them can run it: the checkout itself may lie in a
    folder closed to them. Returns the copy's path."""
    copy = os.path.join(folder, "list_helper")
    shutil.copy(helper, copy)
    os.chmod(copy, 0o755)
    for user in users:
        # Without arguments the helper only says how it is used.
        rc = subprocess.run([*setpriv_as(user), copy], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
        if rc != USAGE:
            raise SystemExit(f"the user {user} cannot run {copy} (status {rc}); "
                             f"every folder above {folder} must be open to it")
    return copy


def traced(line, folder):
    """The calls a clean run of a helper's command line makes between the
    fences, as fenced() gives them (traced into folder; it must succeed)."""
    trace = tempfile.mktemp(prefix="trace-", dir=folder)
    try:
        status = run(["strace", "-o", trace, *line]).returncode
        if status != SUCCESS and not saved(status):
            raise RuntimeError(f"{' '.join(line)} ended with status {status} when traced")
        return fenced(trace)[1]
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(trace)


def child_of(pid):
    """A child process of pid (the one program that strace runs), or None."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        return int(entry)
            except (OSError, ValueError, IndexError):
                pass
    return None


class Stopped:
    """A command line run under strace and stopped by SIGSTOP at its nth
    call of one kind, counted from the trace's start as fenced() counts:
    the call itself is made (a signal stops a program only as the call
    returns), so the program stands between that call and the next while
    other programs act. Used as a context:

        with Stopped(line, "renameat2", 80, folder) as save:
            ...                    # save.stopped: False if it ended first
            status = save.go_on()  # lets it go on; its exit status

    and the program is let go on and waited for, or killed after timeout
    seconds, however the block ends (status: None where it hung)."""

    def __init__(self, line, call, nth, folder, timeout=60):
        self.line, self.call, self.nth, self.folder, self.timeout = line, call, nth, folder, timeout
        self.process, self.pid, self.stopped, self.status = None, None, False, None

    def __enter__(self):
        self.out = tempfile.mktemp(prefix="stopped-", dir=self.folder)
        self.process = subprocess.Popen(
            ["strace", "-o", self.out, "-e", f"inject={self.call}:signal=SIGSTOP:when={self.nth}", *self.line],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + self.timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            with contextlib.suppress(OSError), open(self.out) as f:
                if "--- stopped by SIGSTOP ---" in f.read():
                    self.stopped = True
                    break
            time.sleep(0.005)
        self.pid = child_of(self.process.pid) if self.stopped else None
        return self

    def go_on(self):
        if self.status is None and self.process is not None:
            if self.pid:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(self.pid, signal.SIGCONT)
            try:
                self.status = self.process.wait(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.status

    def __exit__(self, *_):
        self.go_on()
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.out)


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


# ---- The code "Create" makes ----------------------------------------------------

def expected_code(sites):
    """(the script, the links) that "Create" makes for sites, as the text
    areas hold them (expected-code.txt, which the C++ tests read too)."""
    sections, name = {}, None
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected-code.txt"), encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                name = line
                sections[name] = []
            elif name:
                sections[name].append(line)
    script = []
    for line in sections["[script]"]:
        script += [f'brindells[{i}]="{site}"' for i, site in enumerate(sites)] if line == "{sites}" else [line]
    return "".join(line + "\n" for line in script), "".join(line + "\n" for line in sections["[links]"])


# ---- Files and folders -------------------------------------------------------

def write_file(path, data, mode=None, owner=None):
    """Writes a file whole; mode and owner (a number, its group the same)
    where given. A file system without chmod keeps its own mode."""
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        try:
            os.chmod(path, mode)
        except OSError as e:
            if e.errno not in (errno.ENOSYS, errno.EPERM, errno.EOPNOTSUPP):
                raise
    if owner is not None:
        os.chown(path, owner, owner)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def make_folder(path, mode=0o755, owner=None):
    os.mkdir(path)
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner, owner)
    return path


def attributes_of(path):
    """A file's extended attributes (the ACLs among them); none where the
    file system has none."""
    with contextlib.suppress(OSError):
        return {a: os.getxattr(path, a, follow_symlinks=False)
                for a in sorted(os.listxattr(path, follow_symlinks=False))}
    return {}


def snapshot(folder, inodes=True):
    """Every entry under folder: type, mode, owner, names (links), inode
    (unless inodes is false), extended attributes with the ACLs, link text,
    content."""
    result = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            entry = {"mode": stat.S_IMODE(st.st_mode), "type": stat.S_IFMT(st.st_mode),
                     "owner": (st.st_uid, st.st_gid), "links": st.st_nlink}
            if inodes:
                entry["inode"] = st.st_ino
            if stat.S_ISLNK(st.st_mode):
                entry["link"] = os.readlink(path)
            else:
                entry["attributes"] = attributes_of(path)
            if stat.S_ISREG(st.st_mode):
                entry["data"] = read_file(path)
            result[os.path.relpath(path, folder)] = entry
    return result


def holds(path, text, name=None, known=()):
    """None if the file holds text, else what it holds: one of the known
    (text, what it is) pairs, or so many other bytes."""
    try:
        data = read_file(path)
    except OSError as e:
        return f"{path}: {e.strerror}"
    if data == text:
        return None
    which = next((what for other, what in known if data == other), f"{len(data)} other bytes")
    return f"{name or os.path.basename(path)} holds {which}"


def entries(folder, expected):
    """None if the folder holds exactly the names expected."""
    found = sorted(os.listdir(folder))
    return None if found == sorted(expected) else f"the folder holds {found}, not {sorted(expected)}"


def settled(folder, expected):
    """entries(folder, expected), once FUSE has let go of a replaced file:
    one that was open when it was replaced shows for a moment under a
    hidden name (.fuse_hidden...), until its release reaches the file
    system."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(n.startswith(".fuse_hidden") for n in os.listdir(folder)):
        time.sleep(0.1)
    return entries(folder, expected)
