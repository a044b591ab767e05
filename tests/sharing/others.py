#!/usr/bin/python3
"""Other programs during saves on a slow disk: a loop-mounted ext4 whose
writes, by the saving program, are throttled to 2 MB/s (the block I/O
controller: blkio.throttle.write_bps_device on cgroup v1, io.max on v2).

Each of cp, an append (the shell's >>), a write in place (dd conv=notrunc)
and sed -i is started while a save of 1,000,000 sites (53 MB, half a
minute at that speed) is under way, on both of a save's paths (the list
replaced by a new file; written in place, because it has a second name):

- nothing the other program writes is lost: the list ends as that program
  made it out of the old list with the save refused as in use, or out of
  the new list with the save done (never a save that says it succeeded
  while the other program's work is gone);
- on the replace path the other program is held at most HELD_AT_MOST
  (measured); on the in-place path it may wait until the write ends.

Root only (a loop device, a cgroup); skipped with the reason otherwise.

    others.py LIST_HELPER
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from support import CREATE, Checks, saved, text_of, write_file  # noqa: E402

HELPER = os.path.abspath(sys.argv[1])
SKIP = 77
RATE = 2 * 1024 * 1024  # bytes a second
COUNT = 1000000
HELD_AT_MOST = 0.5  # seconds
EBUSY = "16"
OLD = text_of("old", 1000)
OTHER = b"the other program's list\r\n" * 100

# What each program makes of a list, and its command line.
PROGRAMS = [
    ("cp", lambda text: OTHER, lambda path, d: (["cp", f"{d}/source", path], None)),
    ("an append", lambda text: text + b"appended\r\n",
     lambda path, d: (["sh", "-c", 'printf "appended\\r\\n" >> "$0"', path], None)),
    ("dd conv=notrunc", lambda text: b"PATCHED" + text[7:],
     lambda path, d: (["dd", f"of={path}", "conv=notrunc", "status=none"], b"PATCHED")),
    ("sed -i", lambda text: b"edited-" + text, lambda path, d: (["sed", "-i", "1s/^/edited-/", path], None)),
]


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

    def save(self, path, tag):
        """Starts a save in the throttled group."""
        return subprocess.Popen(["sh", "-c", 'echo $$ > "$0"/cgroup.procs && exec "$@"', self.group, HELPER, "save",
                                 path, EBUSY, f"{tag}:{COUNT}"], stdin=subprocess.DEVNULL)


def written(pid):
    """The bytes the process has written so far."""
    try:
        with open(f"/proc/{pid}/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("wchar:"))
    except (OSError, StopIteration):
        return 0


def one(disk, name, makes, line, in_place):
    """What is wrong with one save met by one program."""
    d = os.path.join(disk.mount, "round")
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    path = f"{d}/list"
    write_file(path, OLD)
    if in_place:
        os.link(path, f"{d}/second")
    write_file(f"{d}/source", OTHER)
    new = text_of("new", COUNT)
    subprocess.run(["sync"], check=True)
    saving = disk.save(path, "new")
    deadline = time.monotonic() + 60
    while written(saving.pid) < 2 * 1024 * 1024 and saving.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    if saving.poll() is not None:
        return [f"the save ended (status {saving.returncode}) before the other program could start"]
    command, given = line(path, d)
    start = time.monotonic()
    other = subprocess.run(command, input=given, capture_output=True, timeout=300)
    held = time.monotonic() - start
    during = saving.poll() is None
    status = saving.wait(timeout=600)
    data = open(path, "rb").read()
    problems = [None if other.returncode == 0 else f"{name} failed: {other.stderr.decode(errors='replace')}"]
    # On the replace path the other program is let in while the save runs;
    # in place it waits for the save's end.
    if not during and not in_place:
        problems.append("the save ended before the other program did: not a meeting")
    if saved(status):
        if data != makes(new):
            problems.append(f"the save said it succeeded, and the list holds {len(data)} bytes, not the new list "
                            f"as {name} makes it")
    elif status == CREATE:
        if data != makes(OLD):
            problems.append(f"the save was refused, and the list holds {len(data)} bytes, not the old list as "
                            f"{name} makes it")
    else:
        problems.append(f"the save ended with status {status}")
    if not in_place and held > HELD_AT_MOST:
        problems.append(f"{name} was held {held:.2f} s")
    left = sorted(set(os.listdir(d)) - {"list", "second", "source"})
    if left:
        problems.append(f"the folder holds {left}")
    outcome = "saved" if saved(status) else "refused as in use" if status == CREATE else f"status {status}"
    print(f"{name}, {'in place' if in_place else 'replaced'}: {name} took {held:.2f} s; the save {outcome}",
          flush=True)
    return problems


def main():
    if os.geteuid() != 0:
        skip("a loop device and a cgroup need root")
    for tool in ("mkfs.ext4", "losetup", "sed", "dd"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    work = tempfile.mkdtemp(prefix="quorvane-others-")
    checks = Checks()
    try:
        with SlowDisk(work) as disk:
            for in_place in (False, True):
                for name, makes, line in PROGRAMS:
                    checks.check(f"{name} during a save, {'written in place' if in_place else 'replaced'}",
                                 one(disk, name, makes, line, in_place))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
