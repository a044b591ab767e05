#!/usr/bin/python3
"""Other programs during saves on a slow disk: a loop-mounted ext4 whose
writes, by the saving program, are throttled to 2 MB/s (the block I/O
controller: blkio.throttle.write_bps_device on cgroup v1, io.max on v2).
A save of 1,000,000 sites (44 MB) takes some twenty seconds there.

Each of cp, an append (the shell's >>), a write in place (dd conv=notrunc),
sed -i, truncate -s 0 (which opens without waiting), touch (which writes
nothing), truncate -s 0 tried again until it gets in, and a rename-style
save (mv list list~, then a new list: vim with backup and backupcopy=no,
emacs) is started while a save is under way, on both of a save's paths
(the list replaced by a new file; written in place, because it has a
second name; the rename-style save on the first only):

- nothing the other program writes is lost: the list ends as that program
  made it out of the old list with the save refused as in use, or out of
  the new list with the save done (never a save that says it succeeded
  while the other program's work is gone, or while another file holds the
  list's name);
- a program whose open was refused because it would not wait, and which
  wrote nothing, does not make the save fail; one that tries again gets in;
- on the replace path a program that opens the list for writing is held at
  most HELD_AT_MOST; on the in-place path it may wait until the write ends.

An open for writing at random moments of the save, the flush included
(MOMENTS rounds, each at its own share of the text on the disk): let in
within HELD_AT_MOST, and the save that gave way says so within
REPORTED_AT_MOST, not at its end.

Another user's group-writable list saved by an ordinary user of the group
(no new file can be given its owner, so it is written in place): the save
writes the text once, not a whole copy first, and begins writing the list
before an append made APPEND_AT seconds in, which it would otherwise
overwrite unseen. (An append that comes while the list is written in place
is mixed with the save's text: no lease can be had on another user's file.)

Root only (a loop device, a cgroup, other users); skipped with the reason
otherwise. It prints each round's figures.

    others.py LIST_HELPER
"""

import functools
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from support import (CREATE, Checks, in_place_reason, reachable_copy, saved, text_of,  # noqa: E402
                     write_file)

HELPER = os.path.abspath(sys.argv[1])
SKIP = 77
RATE = 2 * 1024 * 1024  # bytes a second
COUNT = 1000000
SHORT = 250000  # a save of 11 MB, for programs whose moment within it matters little
HELD_AT_MOST = 0.1  # seconds
# Seconds after the other program's open: the save stops at the end of the
# part of its flush under way, and on this disk one part may take half a
# second, whatever its size (the throttle hands the writes to the disk in
# bursts); dropping its new file must not wait for the rest.
REPORTED_AT_MOST = 1.0
MOMENTS = 6
EBUSY = "16"
OLD = text_of("old", 1000)
OTHER = b"the other program's list\r\n" * 100
APPENDED = b"appended\r\n"
# Another user's list, its group, and the ordinary user of that group who
# saves it; none needs an entry in the password file.
OWNER, SAVER, GROUP = 20001, 20002, 20010
APPEND_AT = 3.0  # seconds into the save of another user's list

# How a program meets the list.
BLOCKS = "opens it for writing, waiting as long as it must"
REPLACES = "reads it and renames its own file over it"
NO_WAIT = "opens it for writing without waiting: refused at once (EAGAIN) where the save holds it, writing nothing"
NO_WRITE = "writes nothing: where its open is refused it sets the file's times by the name"
RETRIES = "tries again until it gets in"
RENAMES = "moves the list away (list~) and puts its own file at the name"

# What each program makes of a list, its command line (and input), how it
# meets the list, the sites saved, and whether it meets the write in place.
PROGRAMS = [
    ("cp", lambda text: OTHER, lambda path, d: (["cp", f"{d}/source", path], None), BLOCKS, COUNT, True),
    ("an append", lambda text: text + APPENDED,
     lambda path, d: (["sh", "-c", 'printf "appended\\r\\n" >> "$0"', path], None), BLOCKS, COUNT, True),
    ("dd conv=notrunc", lambda text: b"PATCHED" + text[7:],
     lambda path, d: (["dd", f"of={path}", "conv=notrunc", "status=none"], b"PATCHED"), BLOCKS, COUNT, True),
    ("sed -i", lambda text: b"edited-" + text, lambda path, d: (["sed", "-i", "1s/^/edited-/", path], None),
     REPLACES, COUNT, True),
    ("truncate -s 0", lambda text: b"", lambda path, d: (["truncate", "-s", "0", path], None), NO_WAIT, SHORT, True),
    ("touch", lambda text: text, lambda path, d: (["touch", path], None), NO_WRITE, SHORT, True),
    ("truncate -s 0, tried until it gets in", lambda text: b"",
     lambda path, d: (["sh", "-c", 'until truncate -s 0 "$0" 2>/dev/null; do sleep 0.05; done', path], None),
     RETRIES, SHORT, True),
    ("a rename-style save (mv list list~, then a new list)", lambda text: OTHER,
     lambda path, d: (["sh", "-c", 'mv "$0" "$0~" && cat > "$0"', path], OTHER), RENAMES, SHORT, False),
]


@functools.cache
def new_text(count):
    return text_of("new", count)


def skip(reason):
    print(f"other programs during saves on a slow disk: skipped, {reason}")
    sys.exit(SKIP)


class SlowDisk:
    """A loop-mounted ext4 and a cgroup whose writes to it are throttled."""

    def __init__(self, work):
        self.work, self.device, self.mount, self.group = work, None, None, None

    def __enter__(self):
        image = os.path.join(self.work, "disk.img")
        with open(image, "wb") as f:
            f.truncate(400 * 1024 * 1024)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
        self.device = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True,
                                     text=True).stdout.strip()
        self.mount = os.path.join(self.work, "disk")
        os.mkdir(self.mount)
        subprocess.run(["mount", self.device, self.mount], check=True)
        rdev = os.stat(self.device).st_rdev
        self.group = self.throttle(f"{os.major(rdev)}:{os.minor(rdev)}")
        return self

    def throttle(self, device):
        name = f"quorvane-slow-{os.getpid()}"
        v1 = "/sys/fs/cgroup/blkio"
        if os.path.exists(f"{v1}/blkio.throttle.write_bps_device"):
            group = f"{v1}/{name}"
            os.mkdir(group)
            with open(f"{group}/blkio.throttle.write_bps_device", "w") as f:
                f.write(f"{device} {RATE}")
            return group
        for v2 in ("/sys/fs/cgroup/unified", "/sys/fs/cgroup"):
            try:
                with open(f"{v2}/cgroup.controllers") as f:
                    if "io" not in f.read().split():
                        continue
                with open(f"{v2}/cgroup.subtree_control", "w") as f:
                    f.write("+io")
                group = f"{v2}/{name}"
                os.mkdir(group)
                with open(f"{group}/io.max", "w") as f:
                    f.write(f"{device} wbps={RATE}")
                return group
            except OSError:
                continue
        skip("neither blkio.throttle.write_bps_device (cgroup v1) nor io.max (cgroup v2) can be had here")

    def __exit__(self, *_):
        if self.group and os.path.isdir(self.group):
            os.rmdir(self.group)
        if self.mount:
            subprocess.run(["umount", self.mount], capture_output=True)
        if self.device:
            subprocess.run(["losetup", "-d", self.device], capture_output=True)

    def save(self, path, tag, count=COUNT, user=()):
        """Starts a save in the throttled group (as another user: the
        setpriv line)."""
        return subprocess.Popen(["sh", "-c", 'echo $$ > "$0"/cgroup.procs && exec "$@"', self.group, *user, HELPER,
                                 "save", path, EBUSY, f"{tag}:{count}"], stdin=subprocess.DEVNULL)

    def written(self):
        """The bytes the device has written so far."""
        with open(f"/sys/block/{os.path.basename(self.device)}/stat") as f:
            return int(f.read().split()[6]) * 512

    def round(self, name="round"):
        """An empty folder on the disk."""
        d = os.path.join(self.mount, name)
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)
        return d


def written(pid):
    """The bytes the process has written so far."""
    try:
        with open(f"/proc/{pid}/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("wchar:"))
    except (OSError, StopIteration):
        return 0


def under_way(saving, at_least=2 * 1024 * 1024):
    """Waits until the save has written at_least bytes of its text; whether
    it is still under way."""
    deadline = time.monotonic() + 60
    while written(saving.pid) < at_least and saving.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    return saving.poll() is None


def outcome_text(status):
    return "saved" if saved(status) else "refused as in use" if status == CREATE else f"ended with status {status}"


def litter(d):
    left = sorted(set(os.listdir(d)) - {"list", "list~", "second", "source"})
    return f"the folder holds {left}" if left else None


# ---- Programs started during a save -------------------------------------------

def one(disk, name, makes, line, kind, count, in_place):
    """What is wrong with one save met by one program."""
    d = disk.round()
    path = f"{d}/list"
    write_file(path, OLD)
    if in_place:
        os.link(path, f"{d}/second")
    write_file(f"{d}/source", OTHER)
    new = new_text(count)
    subprocess.run(["sync"], check=True)
    saving = disk.save(path, "new", count)
    if not under_way(saving):
        return [f"the save ended (status {saving.returncode}) before the other program could start"]
    command, given = line(path, d)
    start = time.monotonic()
    try:
        other = subprocess.run(command, input=given, capture_output=True, timeout=300,
                               env=dict(os.environ, LC_ALL="C"))
    except subprocess.TimeoutExpired:
        saving.wait(timeout=600)
        return [f"{name} had not ended 300 s after it started"]
    held = time.monotonic() - start
    during = saving.poll() is None
    status = saving.wait(timeout=600)
    data = open(path, "rb").read()
    problems = []
    refused_at_once = (kind == NO_WAIT and other.returncode != 0 and
                       b"Resource temporarily unavailable" in other.stderr)
    if other.returncode != 0 and not refused_at_once:
        problems.append(f"{name} failed: {other.stderr.decode(errors='replace').strip()}")
    # On the replace path the other program is let in while the save runs;
    # in place it waits for the save's end. One that tries again may get
    # in only after the save.
    if not during and not in_place and kind != RETRIES:
        problems.append("the save ended before the other program did: not a meeting")
    if refused_at_once or kind == NO_WRITE:
        # It wrote nothing: the save goes ahead.
        if not saved(status):
            problems.append(f"the save was {outcome_text(status)}, though {name} wrote nothing")
        elif data != new:
            problems.append(f"the list holds {len(data)} bytes, not the new list")
    elif saved(status):
        if data != makes(new):
            problems.append(f"the save said it succeeded, and the list holds {len(data)} bytes, not the new list "
                            f"as {name} makes it")
        if kind == RENAMES and during:
            problems.append("the save said it succeeded after the other program had put its own file at the "
                            "list's name" + (" (the new list went to list~)" if open(f"{path}~", "rb").read() == new
                                             else ""))
    elif status == CREATE:
        if data != makes(OLD):
            problems.append(f"the save was refused, and the list holds {len(data)} bytes, not the old list as "
                            f"{name} makes it")
        if kind == RENAMES and open(f"{path}~", "rb").read() != OLD:
            problems.append("list~ (the old list moved away) does not hold the old list")
    else:
        problems.append(f"the save ended with status {status}")
    if not in_place and kind == BLOCKS and held > HELD_AT_MOST:
        problems.append(f"{name} was held {held:.2f} s")
    problems.append(litter(d))
    how = ", refused at once (EAGAIN)" if refused_at_once else ""
    print(f"{name}, {'in place' if in_place else 'replaced'} ({count} sites): {name} took {held:.2f} s{how}; "
          f"the save {outcome_text(status)}", flush=True)
    return problems


# ---- An open for writing at a moment of the save --------------------------------

def open_at_a_moment(disk, share):
    """An append's open (O_WRONLY | O_APPEND) once share of the text is on
    the disk: what is wrong."""
    d = disk.round()
    path = f"{d}/list"
    write_file(path, OLD)
    new = new_text(COUNT)
    subprocess.run(["sync"], check=True)
    base = disk.written()
    started = time.monotonic()
    saving = disk.save(path, "new", COUNT)
    if under_way(saving):
        deadline = time.monotonic() + 120
        while disk.written() - base < share * len(new) and saving.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
    if saving.poll() is not None:
        return [f"the save ended (status {saving.returncode}) before {share:.0%} of its text was on the disk"]
    at = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    opened = time.monotonic()
    try:
        os.write(fd, APPENDED)
    finally:
        os.close(fd)
    status = saving.wait(timeout=600)
    ended = time.monotonic()
    held, reported = opened - at, ended - opened
    data = open(path, "rb").read()
    problems = [f"the open was held {held:.2f} s" if held > HELD_AT_MOST else None, litter(d)]
    if status == CREATE:
        if reported > REPORTED_AT_MOST:
            problems.append(f"the save said it gave way {reported:.1f} s after the open")
        if data != OLD + APPENDED:
            problems.append(f"the save was refused, and the list holds {len(data)} bytes, not the old list appended")
    elif saved(status):
        if data != new + APPENDED:
            problems.append(f"the save said it succeeded, and the list holds {len(data)} bytes, not the new list "
                            "appended")
    else:
        problems.append(f"the save ended with status {status}")
    print(f"an open for writing {at - started:.1f} s into the save ({share:.0%} of its text on the disk): held "
          f"{held:.3f} s; the save {outcome_text(status)} {reported:.2f} s later, {ended - started:.1f} s after "
          "its start", flush=True)
    return problems


# ---- Another user's group-writable list -------------------------------------------

def another_users_list(disk):
    """Saved by an ordinary user of its group: what is wrong."""
    d = disk.round("theirs")
    os.chmod(d, 0o777)
    path = f"{d}/list"
    write_file(path, OLD, 0o664)
    os.chown(path, OWNER, GROUP)
    new = new_text(COUNT)
    subprocess.run(["sync"], check=True)
    user = ["setpriv", f"--reuid={SAVER}", f"--regid={SAVER}", f"--groups={GROUP}"]
    started = time.monotonic()
    saving = disk.save(path, "new", COUNT, user)
    began = appended = None
    # wait4 tells the save's own figures: the bytes it wrote, in blocks of 512.
    while True:
        pid, wait_status, usage = os.wait4(saving.pid, os.WNOHANG)
        if pid:
            break
        now = time.monotonic() - started
        if began is None:
            with open(path, "rb") as f:
                if f.read(16) == new[:16]:
                    began = now
        if appended is None and now >= APPEND_AT:
            with open(path, "ab") as f:
                f.write(APPENDED)
            appended = now
        time.sleep(0.02)
    saving.returncode = status = os.waitstatus_to_exitcode(wait_status)
    took = time.monotonic() - started
    wrote = usage.ru_oublock * 512
    data = open(path, "rb").read()
    problems = [litter(d)]
    if wrote > 1.25 * len(new):
        problems.append(f"the save wrote {wrote / 1e6:.0f} MB for a text of {len(new) / 1e6:.0f} MB: a whole copy "
                        "before writing the list in place")
    if appended is None:
        problems.append(f"the save ended before the append ({took:.1f} s)")
    elif saved(status):
        if data != new:
            problems.append(f"the list holds {len(data)} bytes, not the new list")
        if began is None or began > appended:
            problems.append(f"an append made {appended:.1f} s into the save, before the save began writing the "
                            f"list ({'never' if began is None else f'{began:.1f} s'}), was overwritten")
    elif status == CREATE:
        if data != OLD + APPENDED:
            problems.append(f"the save was refused, and the list holds {len(data)} bytes, not the old list appended")
    else:
        problems.append(f"the save ended with status {status}")
    reason = in_place_reason(HELPER, status)
    print(f"another user's group-writable list, saved by an ordinary user of the group: the save "
          f"{outcome_text(status)}{f' (in place: {reason})' if reason else ''} in {took:.1f} s; it began writing the "
          f"list {'never' if began is None else f'{began:.1f} s into it'}; it wrote {wrote / 1e6:.1f} MB for a text "
          f"of {len(new) / 1e6:.1f} MB", flush=True)
    return problems


def main():
    global HELPER
    if os.geteuid() != 0:
        skip("a loop device, a cgroup and other users need root")
    for tool in ("mkfs.ext4", "losetup", "sed", "dd", "truncate", "touch", "setpriv"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    work = tempfile.mkdtemp(prefix="quorvane-others-")
    os.chmod(work, 0o755)
    checks = Checks()
    try:
        HELPER = reachable_copy(HELPER, work, [SAVER])
        with SlowDisk(work) as disk:
            for in_place in (False, True):
                for name, makes, line, kind, count, both in PROGRAMS:
                    if in_place and not both:
                        continue
                    checks.check(f"{name} during a save, {'written in place' if in_place else 'replaced'}",
                                 one(disk, name, makes, line, kind, count, in_place))
            # Each round at its own share of the text, at random within it.
            rng = random.Random()
            for n in range(MOMENTS):
                share = 0.02 + 0.88 * (n + rng.random()) / MOMENTS
                checks.check(f"an open for writing once {share:.0%} of the save's text is on the disk",
                             open_at_a_moment(disk, share))
            checks.check("another user's group-writable list saved by an ordinary user of the group",
                         another_users_list(disk))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
