#!/usr/bin/python3
"""Saves lists on real file systems, each made by this test from a small
sparse image and mounted as a user's stick or disk would be: ext4 and xfs
through the kernel, FAT through fusefat, exFAT through exfat-fuse and NTFS
through ntfs-3g.

On each: a new list, a replaced list, a list saved through a symbolic link
(where the file system has them) and a chmod refused with EPERM (as some
FUSE and network file systems answer), each read back byte for byte, with no
other file left in the folder. On ext4 and xfs also what a file has besides
its text: an ACL with an extended attribute, file flags (chattr +d +A), a
folder's default ACL, a second name (hard link) and a file of another owner
saved by an ordinary user, each kept. On ext4 a crash test: the replacing
save killed at each of its system calls in turn leaves the old list or the
new one, whole, and no other file, but for one text under a temporary name
where it is killed just before the exchange (the new one) or between the
exchange and the old file's removal (the old one). On each but FAT, other
programs at chosen moments of a save (tests/support/meetings.py): a
rename-style save by another program, an append around the rename, saves
killed in mid-write followed by a save into the same folder.

Needs root (loop devices, mounts); says what it skips and why.

    filesystems.py LIST_HELPER
"""

import contextlib
import fcntl
import os
import re
import shutil
import stat
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import meetings  # noqa: E402
import support  # noqa: E402
from support import (NEW_TEXT, attributes_of, command, entries, fenced, holds, read_file, reachable_copy,  # noqa: E402
                     run, saved, write_file)

HELPER = os.path.abspath(sys.argv[1])
OLD_TEXT = b"old list\r\n" * 1000
SKIPPED = 77


def save(path, *, user=None, strace=None):
    """Saves the helper's list to path; returns a problem or None."""
    options = ["-o", "/dev/null", *strace] if strace else None
    result = run(command(HELPER, "save", path, strace=options, user=user))
    return None if saved(result.returncode) else f"saving {path} ended with status {result.returncode}"


def state(path):
    """Everything a file has besides its text."""
    st = os.lstat(path)
    return {"mode": oct(stat.S_IMODE(st.st_mode)), "owner": (st.st_uid, st.st_gid), "names": st.st_nlink,
            "inode": st.st_ino if st.st_nlink > 1 else None, "attributes": attributes_of(path)}


def flags(path):
    """The file's flags, as lsattr shows them (FS_IOC_GETFLAGS)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, 0x80086601, b"\0" * 4))[0]
    finally:
        os.close(fd)


class Checks(support.Checks):
    """Collects what one file system gets wrong."""

    @staticmethod
    def text(path, expected):
        return holds(path, expected, known=((OLD_TEXT, "the old text"), (NEW_TEXT, "the new text")))

    @staticmethod
    def same(what, before, after):
        return None if before == after else f"{what} was {before}, is {after}"


# ---- What every file system must do ---------------------------------------

def common(checks, root):
    d = os.path.join(root, "common")
    os.mkdir(d)
    checks.check("a new list", [save(f"{d}/new"), checks.text(f"{d}/new", NEW_TEXT), entries(d, ["new"])])

    write_file(f"{d}/list", OLD_TEXT)
    checks.check("a replaced list", [save(f"{d}/list"), checks.text(f"{d}/list", NEW_TEXT),
                                     entries(d, ["new", "list"])])
    names = ["new", "list"]

    write_file(f"{d}/real", OLD_TEXT)
    names.append("real")
    try:
        os.symlink("real", f"{d}/link")
        names.append("link")
    except OSError as e:
        print(f"{checks.name}: no symbolic links ({e.strerror}), so no save through one")
    else:
        checks.check("a list saved through a symbolic link",
                     [save(f"{d}/link"), checks.text(f"{d}/real", NEW_TEXT),
                      None if os.path.islink(f"{d}/link") else "the link is no longer a link",
                      entries(d, names)])

    # A file system that refuses chmod: a new file needs none, a replaced one
    # is written in place if the new file cannot be given the old mode.
    refuse = ["-e", "inject=fchmod:error=EPERM"]
    names.append("new-no-chmod")
    checks.check("a new list where chmod is refused",
                 [save(f"{d}/new-no-chmod", strace=refuse), checks.text(f"{d}/new-no-chmod", NEW_TEXT),
                  entries(d, names)])
    write_file(f"{d}/no-chmod", OLD_TEXT, 0o640)
    names.append("no-chmod")
    before = state(f"{d}/no-chmod")
    checks.check("a replaced list where chmod is refused",
                 [save(f"{d}/no-chmod", strace=refuse), checks.text(f"{d}/no-chmod", NEW_TEXT),
                  checks.same("its state", before, state(f"{d}/no-chmod")), entries(d, names)])


# ---- What a file has besides its text (ext4, xfs) ---------------------------

def attributes(checks, root, helper_user):
    d = os.path.join(root, "attributes")
    os.mkdir(d)
    os.chmod(d, 0o777)

    write_file(f"{d}/shared", OLD_TEXT, 0o640)
    run(["setfacl", "-m", "u:nobody:rw", f"{d}/shared"]).check_returncode()
    os.setxattr(f"{d}/shared", "user.note", b"keep")
    before = state(f"{d}/shared")
    checks.check("a list with an ACL and an extended attribute",
                 [save(f"{d}/shared"), checks.text(f"{d}/shared", NEW_TEXT),
                  checks.same("its state", before, state(f"{d}/shared")),
                  None if before["mode"] == "0o660" else f"the ACL's mask shows as {before['mode']}"])

    # File flags: no dump (d) and no access times (A), which an owner may set.
    write_file(f"{d}/flagged", OLD_TEXT)
    run(["chattr", "+d", "+A", f"{d}/flagged"]).check_returncode()
    before = flags(f"{d}/flagged")
    checks.check("a list with the flags d and A",
                 [save(f"{d}/flagged"), checks.text(f"{d}/flagged", NEW_TEXT),
                  checks.same("its flags", hex(before), hex(flags(f"{d}/flagged"))),
                  None if before & 0xC0 == 0xC0 else f"chattr gave the flags {hex(before)}"])

    write_file(f"{d}/other", OLD_TEXT)
    os.link(f"{d}/other", f"{d}/second")
    before = state(f"{d}/other")
    checks.check("a list with a second name",
                 [save(f"{d}/other"), checks.text(f"{d}/other", NEW_TEXT), checks.text(f"{d}/second", NEW_TEXT),
                  checks.same("its state", before, state(f"{d}/second"))])

    write_file(f"{d}/theirs", OLD_TEXT, 0o666)
    before = state(f"{d}/theirs")
    checks.check("another owner's list saved by an ordinary user",
                 [save(f"{d}/theirs", user=helper_user), checks.text(f"{d}/theirs", NEW_TEXT),
                  checks.same("its state", before, state(f"{d}/theirs"))])

    # A folder's default ACL: a new file gets what any program's new file
    # gets there; a file without an ACL of its own gets none from a save.
    f = os.path.join(root, "default-acl")
    os.mkdir(f)
    write_file(f"{f}/old", OLD_TEXT, 0o640)
    run(["setfacl", "-d", "-m", "u:nobody:rwx,g::r-x", f]).check_returncode()
    os.close(os.open(f"{f}/reference", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
    before = state(f"{f}/old")
    checks.check("a folder with a default ACL",
                 [save(f"{f}/new"), save(f"{f}/old"), checks.text(f"{f}/new", NEW_TEXT),
                  checks.same("the new list's state (as any new file's)", state(f"{f}/reference"), state(f"{f}/new")),
                  checks.same("the replaced list's state", before, state(f"{f}/old")),
                  entries(f, ["old", "new", "reference"])])
    checks.check("what is left in the folder",
                 [entries(d, ["shared", "flagged", "other", "second", "theirs"])])


# ---- A crash at every step (ext4) -------------------------------------------

def crash(checks, root):
    """Kills the replacing save at each of its calls in turn."""
    d = os.path.join(root, "crash")
    os.mkdir(d)
    write_file(f"{d}/list", OLD_TEXT)
    trace = os.path.join(root, "trace")
    run(command(HELPER, "save", f"{d}/list", strace=["-o", trace])).check_returncode()
    _, steps = fenced(trace)
    os.unlink(trace)
    named, exchanged, window_calls, old_window_calls = False, False, [], []
    for call, nth, line, _ in steps:
        write_file(f"{d}/list", OLD_TEXT)
        result = run(command(HELPER, "save", f"{d}/list", strace=["-o", "/dev/null", "-e",
                                                                  f"inject={call}:signal=KILL:when={nth}"]))
        left = sorted(os.listdir(d))
        data = read_file(f"{d}/list")
        problems = []
        if result.returncode != -9 and result.returncode != 137:
            problems.append(f"the save was not killed (status {result.returncode})")
        if data not in (OLD_TEXT, NEW_TEXT):
            problems.append(f"the list holds {len(data)} bytes, neither the old text nor the new")
        # The windows left: the new file has its temporary name and the
        # exchange has not yet happened; or the exchange has given the old
        # file that name, and it is not yet removed.
        if named:
            window_calls.append(call)
        if exchanged:
            old_window_calls.append(call)
        extra = [n for n in left if n != "list"]
        kept = read_file(f"{d}/{extra[0]}") if len(extra) == 1 else None
        if extra and not ((named and kept == NEW_TEXT) or (exchanged and kept == OLD_TEXT)):
            problems.append(f"left behind: {extra}")
        checks.check(f"killed at {call} #{nth} (`{line[:70]}`)", problems)
        for name in extra:
            os.unlink(f"{d}/{name}")
        if call == "linkat":
            named = True
        if call == "unlinkat" and exchanged:
            exchanged = False
        if call in ("rename", "renameat", "renameat2") and named:
            named, exchanged = False, "RENAME_EXCHANGE" in line
    # Naming the new file and the exchange are adjacent calls: a kill can
    # leave the new file's name behind only just before the exchange; the
    # old file's only between the exchange and its removal, where the save
    # looks at what it took the name from.
    checks.check("the calls a kill may leave the new file's name behind at",
                 [None if window_calls == ["renameat2"] else f"{window_calls}, not only the exchange"])
    checks.check("the calls a kill may leave the old file behind at",
                 [None if old_window_calls == ["newfstatat", "fcntl", "unlinkat"]
                  else f"{old_window_calls}, not only between the exchange and the old file's removal"])
    print(f"{checks.name}: the save killed at each of its {len(steps)} calls in turn")


# ---- File systems ------------------------------------------------------------

class CannotMount(Exception):
    """Making or mounting the file system failed; denied says whether this
    machine forbids it (a container without the right), which skips it."""

    def __init__(self, step, result):
        self.message = f"{step} failed: {result.stderr.decode(errors='replace').strip()}"
        self.denied = re.search(r"ermission denied|not permitted|must be superuser", self.message) is not None
        super().__init__(self.message)


def step(what, command):
    result = run(command)
    if result.returncode != 0:
        raise CannotMount(what, result)
    return result.stdout.decode().strip()


@contextlib.contextmanager
def mounted(work, name, size, mkfs, mount, needs):
    image, point = os.path.join(work, f"{name}.img"), os.path.join(work, name)
    os.mkdir(point)
    with open(image, "wb") as f:
        f.truncate(size)
    loop = None
    try:
        step(mkfs[0], [*mkfs, image])
        if "loop" in needs:
            loop = step("losetup", ["losetup", "-f", "--show", image])
        step("mounting", [part.replace("SOURCE", loop or image).replace("POINT", point) for part in mount])
        try:
            yield point
        finally:
            for _ in range(50):
                if run(["umount", point]).returncode == 0:
                    break
                time.sleep(0.1)
            else:
                run(["umount", "-l", point])
    finally:
        if loop:
            run(["losetup", "-d", loop])
        os.unlink(image)


MiB = 1 << 20
FILE_SYSTEMS = [
    # name, image size, mkfs, mount (SOURCE: the image or its loop device), needs, extra checks
    ("ext4", 64 * MiB, ["mkfs.ext4", "-q", "-F"], ["mount", "SOURCE", "POINT"], {"loop"},
     ("attributes", "crash", "meetings")),
    ("xfs", 300 * MiB, ["mkfs.xfs", "-q", "-f"], ["mount", "SOURCE", "POINT"], {"loop"}, ("attributes", "meetings")),
    # Other programs meet no save on fusefat: a thread of it once spun for
    # good as an append met a save's rename there, and it refuses to
    # truncate a file to the size it has, which a write in place asks.
    ("FAT (fusefat)", 64 * MiB, ["mkfs.vfat"], ["fusefat", "-o", "rw+", "SOURCE", "POINT"], {"fuse"}, ()),
    ("exFAT (exfat-fuse)", 64 * MiB, ["mkfs.exfat"], ["mount.exfat-fuse", "SOURCE", "POINT"], {"fuse", "loop"},
     ("meetings",)),
    ("NTFS (ntfs-3g)", 64 * MiB, ["mkntfs", "-q", "-F", "-f"], ["ntfs-3g", "SOURCE", "POINT"], {"fuse"},
     ("meetings",)),
]


def missing(needs):
    if "loop" in needs and not os.path.exists("/dev/loop-control"):
        return "there are no loop devices"
    if "fuse" in needs and not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    return None


def main():
    global HELPER
    if os.geteuid() != 0:
        print("file systems: skipped, making and mounting file systems needs root")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="quorvane-filesystems-")
    os.chmod(work, 0o755)
    # The ordinary user that saves another owner's list must reach the helper.
    try:
        HELPER = reachable_copy(HELPER, work, ["nobody"])
    except SystemExit as e:
        raise SystemExit(f"file systems: {e}")
    failures, passed, tried = [], 0, 0
    try:
        for name, size, mkfs, mount, needs, extra in FILE_SYSTEMS:
            reason = missing(needs)
            if reason:
                print(f"{name}: skipped, {reason}")
                continue
            checks = Checks(name)
            folder = name.split()[0].lower()
            try:
                with mounted(work, folder, size, mkfs, mount, needs) as root:
                    common(checks, root)
                    if "attributes" in extra:
                        attributes(checks, root, "nobody")
                    if "crash" in extra:
                        crash(checks, root)
                    if "meetings" in extra:
                        meetings.all_of(checks, HELPER, root, work, name)
            except CannotMount as e:
                if e.denied:
                    print(f"{name}: skipped, this machine does not let it be mounted: {e.message}")
                    continue
                checks.failures.append(f"{name}: {e.message}")
            tried += 1
            print(f"{name}: {checks.passed} checks passed, {len(checks.failures)} failed", flush=True)
            passed += checks.passed
            failures += checks.failures
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    print(f"{passed} passed, {len(failures)} failed")
    if tried == 0:
        return SKIPPED
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
