#!/usr/bin/python3
"""Saving on the network shares a desktop mounts, each made by this test on
this machine:

- a Samba share (smbd on 127.0.0.1) mounted as GNOME mounts it, by gvfs
  (`gio mount`, on a session bus of the test's own), in the FUSE folder under
  $XDG_RUNTIME_DIR/gvfs that every program's file dialog shows: a new list,
  a replaced list (the share opens an existing file for writing only to
  truncate it: the list is replaced by a new file), each whole with nothing
  else left, and a read-only list refused with the system's reason and kept;
- an SFTP folder mounted with sshfs (sshd on 127.0.0.1): a new list, a
  replaced list, and a list with a second name, which sshfs reports as one
  name, so that it is replaced and the other name keeps the old text; and
  other programs at chosen moments of a save (tests/support/meetings.py:
  a rename-style save by another program, an append around the rename,
  which on sshfs is a plain rename, saves killed in mid-write followed by a
  save into the same folder).

Needs root (FUSE mounts, servers); says what it skips and why.

    shares.py LIST_HELPER
"""

import contextlib
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import meetings  # noqa: E402
from support import (CREATE, NEW_TEXT, Checks, command, entries, holds, make_folder, run, saved,  # noqa: E402
                     settled, write_file)

HELPER = os.path.abspath(sys.argv[1])
OLD_TEXT = b"old list\r\n" * 1000
SKIPPED = 77
EACCES = "13"
EROFS = "30"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, ready, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if ready():
            return
        time.sleep(0.1)
    raise RuntimeError(f"{what} did not come up within {seconds} s")


def mounted(point):
    with open("/proc/mounts") as f:
        return any(line.split()[1] == point for line in f)


def missing(*programs):
    for program in programs:
        if shutil.which(program) is None and not os.path.exists(program):
            return program
    return None


def save(path, errors="0", env=None):
    return run(command(HELPER, "save", path, errors), env=env).returncode


def saving_problem(status, expected=None):
    if expected is None:
        return None if saved(status) else f"the save ended with status {status}"
    return None if status == expected else f"the save ended with status {status}, not {expected}"


def leftovers(folder):
    left = [n for n in os.listdir(folder) if n.startswith(".quorvane-")]
    return f"left behind: {left}" if left else None


# ---- Samba through gvfs ---------------------------------------------------------

@contextlib.contextmanager
def samba(work):
    """smbd serving work/share on 127.0.0.1 to guests (as nobody)."""
    share = make_folder(os.path.join(work, "share"), 0o777)
    exported = make_folder(os.path.join(work, "read-only-share"), 0o777)
    state = make_folder(os.path.join(work, "samba"))
    port = free_port()
    config = os.path.join(state, "smb.conf")
    with open(config, "w") as f:
        f.write(f"""[global]
  server role = standalone server
  smb ports = {port}
  interfaces = 127.0.0.1
  bind interfaces only = yes
  map to guest = Bad User
  guest account = nobody
  lock directory = {state}
  state directory = {state}
  cache directory = {state}
  private dir = {state}
  pid directory = {state}
  ncalrpc dir = {state}/ncalrpc
  log file = {state}/log.%m
  disable spoolss = yes
  load printers = no
  printcap name = /dev/null
[share]
  path = {share}
  read only = no
  guest ok = yes
  guest only = yes
[readonly]
  path = {exported}
  read only = yes
  guest ok = yes
  guest only = yes
""")
    # A session of its own: smbd ends its whole process group as it ends.
    server = subprocess.Popen(["smbd", f"--configfile={config}", "--foreground", "--no-process-group"],
                              start_new_session=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        smbclient = ["smbclient", "-N", "-p", str(port), "//127.0.0.1/share"]
        wait_for("smbd", lambda: run([*smbclient, "-c", "ls"], timeout=30).returncode == 0)
        yield share, exported, port, smbclient
    finally:
        server.terminate()
        server.wait(timeout=30)


@contextlib.contextmanager
def desktop_session(work):
    """A session bus of the test's own with gvfs on it, its FUSE folder
    mounted under a runtime folder of the test's own; the environment."""
    runtime = make_folder(os.path.join(work, "runtime"), 0o700)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS=address)
    gvfsd = subprocess.Popen(["/usr/libexec/gvfsd"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fuse = os.path.join(runtime, "gvfs")
    try:
        wait_for("gvfs's FUSE folder", lambda: mounted(fuse))
        yield env, fuse
    finally:
        run(["fusermount", "-u", "-z", fuse])
        gvfsd.terminate()
        with contextlib.suppress(subprocess.TimeoutExpired):
            gvfsd.wait(timeout=10)
        # gvfs's backends, started by the bus, end with it.
        bus.terminate()
        bus.wait(timeout=30)


def gvfs_smb(checks, work):
    reason = missing("smbd", "smbclient", "gio", "dbus-daemon", "/usr/libexec/gvfsd", "/usr/libexec/gvfsd-fuse")
    if reason:
        return f"{reason} is not installed"
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    with samba(work) as (share, exported, port, smbclient), desktop_session(work) as (env, fuse):
        url = f"smb://127.0.0.1:{port}/share"
        mount = run(["gio", "mount", "-a", url], env=env, timeout=60)
        if mount.returncode != 0:
            raise RuntimeError(f"gio mount {url} failed: {mount.stderr.decode(errors='replace').strip()}")
        folder = os.path.join(fuse, f"smb-share:port={port},server=127.0.0.1,share=share")
        try:
            checks.check("gvfs (Samba): a new list",
                         [saving_problem(save(f"{folder}/list", env=env)), holds(f"{share}/list", NEW_TEXT),
                          entries(share, ["list"])])
            write_file(f"{share}/old", OLD_TEXT)
            checks.check("gvfs (Samba): a replaced list",
                         [saving_problem(save(f"{folder}/old", env=env)), holds(f"{share}/old", NEW_TEXT),
                          holds(f"{folder}/old", NEW_TEXT), settled(share, ["list", "old"])])
            # The guest's own file, made read-only the share's way (its DOS attribute).
            write_file(f"{share}/fixed", OLD_TEXT, 0o644, pwd.getpwnam("nobody").pw_uid)
            setmode = run([*smbclient, "-c", "setmode fixed +r"])
            if setmode.returncode != 0:
                raise RuntimeError(f"smbclient setmode failed: {setmode.stdout.decode(errors='replace').strip()}")
            # gvfs answers from what it last read of the folder for a moment:
            # the save starts once the mount shows the file, read-only.
            shown_read_only(f"{folder}/fixed")
            checks.check("gvfs (Samba): a read-only list",
                         [saving_problem(save(f"{folder}/fixed", EACCES, env=env), CREATE),
                          holds(f"{share}/fixed", OLD_TEXT), entries(share, ["list", "old", "fixed"])])
            loaded = run(command(HELPER, "load", f"{folder}/old"), env=env).returncode
            checks.check("gvfs (Samba): loading a list", [None if loaded == 0 else f"the load ended with {loaded}"])
            sub = Checks("gvfs (Samba)")
            meetings.rename_style(sub, HELPER, folder, work, "gvfs (Samba)", share)
            checks.passed += sub.passed
            checks.failures += sub.failures
        finally:
            run(["gio", "mount", "-u", url], env=env, timeout=60)
        read_only_share(checks, exported, port, env, fuse)
    return None


def shown_read_only(path, seconds=10):
    """Waits until the mount shows path without write permission (or the
    time is up: the check that follows then says what the save met)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if not os.stat(path).st_mode & 0o222:
                return
        except OSError:
            pass
        time.sleep(0.1)


def read_only_share(checks, exported, port, env, fuse):
    """A share exported read-only: saving over a list there, and a new list,
    are refused with the reason (permission, a read-only file system)."""
    url = f"smb://127.0.0.1:{port}/readonly"
    write_file(f"{exported}/list", OLD_TEXT, 0o666)
    mount = run(["gio", "mount", "-a", url], env=env, timeout=60)
    if mount.returncode != 0:
        raise RuntimeError(f"gio mount {url} failed: {mount.stderr.decode(errors='replace').strip()}")
    folder = os.path.join(fuse, f"smb-share:port={port},server=127.0.0.1,share=readonly")
    try:
        for name in ("list", "new"):
            checks.check(f"gvfs (Samba), a share exported read-only: {'a new list' if name == 'new' else 'a list'}",
                         [saving_problem(save(f"{folder}/{name}", f"{EACCES},{EROFS}", env=env), CREATE),
                          holds(f"{exported}/list", OLD_TEXT), entries(exported, ["list"])])
    finally:
        run(["gio", "mount", "-u", url], env=env, timeout=60)


# ---- SFTP through sshfs ------------------------------------------------------------

@contextlib.contextmanager
def sshd(work):
    """sshd on 127.0.0.1, root logging in with a key of the test's own."""
    state = make_folder(os.path.join(work, "ssh"), 0o700)
    for key in ("host", "client"):
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{state}/{key}"]).check_returncode()
    shutil.copy(f"{state}/client.pub", f"{state}/authorized_keys")
    port = free_port()
    with open(f"{state}/sshd_config", "w") as f:
        f.write(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {state}/host
PidFile {state}/sshd.pid
AuthorizedKeysFile {state}/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
# The test's folder lies in /tmp, which everyone may write.
StrictModes no
Subsystem sftp internal-sftp
""")
    os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege separation folder
    server = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", f"{state}/sshd_config", "-E", f"{state}/log"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        wait_for("sshd", listening)
        yield port, f"{state}/client"
    finally:
        server.terminate()
        server.wait(timeout=30)


def sshfs(checks, work):
    reason = missing("sshfs", "/usr/sbin/sshd", "ssh-keygen")
    if reason:
        return f"{reason} is not installed"
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    served = make_folder(os.path.join(work, "served"))
    point = make_folder(os.path.join(work, "sftp"))
    with sshd(work) as (port, key):
        mount = run(["sshfs", "-p", str(port), "-o", f"IdentityFile={key},StrictHostKeyChecking=no,"
                     "UserKnownHostsFile=/dev/null,BatchMode=yes", f"root@127.0.0.1:{served}", point], timeout=60)
        if mount.returncode != 0:
            raise RuntimeError(f"sshfs failed: {mount.stderr.decode(errors='replace').strip()}")
        try:
            checks.check("sshfs: a new list", [saving_problem(save(f"{point}/list")),
                                               holds(f"{served}/list", NEW_TEXT), entries(served, ["list"])])
            write_file(f"{served}/old", OLD_TEXT)
            checks.check("sshfs: a replaced list", [saving_problem(save(f"{point}/old")),
                                                    holds(f"{served}/old", NEW_TEXT),
                                                    settled(served, ["list", "old"]), leftovers(served)])
            write_file(f"{served}/linked", OLD_TEXT)
            os.link(f"{served}/linked", f"{served}/second")
            links = os.stat(f"{point}/linked").st_nlink
            checks.check("sshfs: a list with a second name, which sshfs reports as one",
                         [None if links == 1 else f"sshfs reports {links} names",
                          saving_problem(save(f"{point}/linked")), holds(f"{served}/linked", NEW_TEXT),
                          holds(f"{served}/second", OLD_TEXT, "the other name (replaced, so it keeps the old text)"),
                          settled(served, ["list", "old", "linked", "second"])])
            # Other programs at chosen moments of a save: sshfs cannot
            # exchange two names, so a plain rename stands in for it.
            sub = Checks("sshfs")
            meetings.all_of(sub, HELPER, point, work, "sshfs", served)
            checks.passed += sub.passed
            checks.failures += sub.failures
        finally:
            run(["fusermount", "-u", "-z", point])
    return None


def main():
    if os.geteuid() != 0:
        print("network shares: skipped, FUSE mounts and local servers need root")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="quorvane-shares-")
    os.chmod(work, 0o755)
    checks, tried = Checks(), 0
    try:
        for name, test in (("gvfs (Samba)", gvfs_smb), ("sshfs", sshfs)):
            try:
                skipped = test(checks, work)
            except (RuntimeError, subprocess.SubprocessError, OSError) as e:
                checks.failures.append(f"{name}: {e}")
                skipped = None
            if skipped:
                print(f"{name}: skipped, {skipped}")
            else:
                tried += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if tried == 0:
        return SKIPPED
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
