#!/usr/bin/python3
"""Saves lists where other users and the system have a say:

- links under the kernel's link protection (fs.protected_symlinks=1, as
  Debian, Ubuntu and Fedora set it): a link planted by another user in a
  sticky world-writable folder, leading to the saving user's private file or
  to nowhere in the user's private folder, is refused and changes nothing;
  the user's own link, and a link of the sticky folder's owner, still save
  the file they lead to and stay links;
- a folder swapped during root's save by the user who owns it, for another
  folder of root's: the save stopped after each of its calls in turn while
  the other user moves the folder away and puts a link to root's folder in
  its place; nothing in root's folder may be created, replaced or given
  another owner;
- no /proc (a mount namespace where it is unmounted): a new and a replaced
  list saved whole, by root and by an ordinary user, also where naming the
  new file by its handle is refused;
- a file bind-mounted over another: saved, the text seen at both names.

Needs root (other users, a machine-wide setting, mounts); says what it skips
and why. The setting is put back however the test ends.

    users.py LIST_HELPER
"""

import os
import shutil
import signal
import stat
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from support import (CREATE, NEW_TEXT, Checks, Stopped, command, holds, make_folder, reachable_copy,  # noqa: E402
                     read_file, run, run_as_user, saved, snapshot, traced, write_file)

HELPER = os.path.abspath(sys.argv[1])
OLD_TEXT = b"old list\r\n" * 100
ROOTS_TEXT = b"root's own file\r\n"
# Users that need no entry in the password file.
USER_A, USER_B = 20001, 20002
SKIPPED = 77
EACCES = "13"


def status(result, expected, what="the save"):
    if result.returncode == expected:
        return None
    return f"{what} ended with status {result.returncode}, not {expected}"


def saved_status(result, what="the save"):
    return None if saved(result.returncode) else f"{what} ended with status {result.returncode}"


def same(what, before, after):
    return None if before == after else f"{what} changed"


# ---- Links under the kernel's protection --------------------------------

def protected_links(checks, work):
    setting = "/proc/sys/fs/protected_symlinks"
    try:
        with open(setting) as f:
            old = f.read().strip()
        with open(setting, "w") as f:
            f.write("1")
    except OSError as e:
        print(f"protected links: skipped, {setting} cannot be set here: {e.strerror}")
        return
    try:
        sticky = make_folder(os.path.join(work, "sticky"), 0o1777)
        home = make_folder(os.path.join(work, "a"), 0o700, USER_A)
        write_file(f"{home}/secret", OLD_TEXT, 0o600, USER_A)
        run_as_user(USER_B, "ln", "-s", f"{home}/secret", f"{sticky}/planted").check_returncode()
        run_as_user(USER_B, "ln", "-s", f"{home}/fresh", f"{sticky}/dangling").check_returncode()
        os.symlink(f"{home}/secret", f"{sticky}/owners")  # the sticky folder's owner's link
        before = snapshot(home)
        for name in ("planted", "dangling"):
            result = run(command(HELPER, "save", f"{sticky}/{name}", EACCES, user=USER_A))
            checks.check(f"protected links: another user's {name} link in a sticky folder",
                         [status(result, CREATE, "the save (Permission denied expected)"),
                          same("the victim's folder", before, snapshot(home))])
        run_as_user(USER_A, "ln", "-s", "secret", f"{home}/mine").check_returncode()
        result = run(command(HELPER, "save", f"{home}/mine", user=USER_A))
        checks.check("protected links: the user's own link in the user's own folder",
                     [saved_status(result), holds(f"{home}/secret", NEW_TEXT),
                      None if os.path.islink(f"{home}/mine") else "the link is no longer a link"])
        write_file(f"{home}/secret", OLD_TEXT, 0o600, USER_A)
        result = run(command(HELPER, "save", f"{sticky}/owners", user=USER_A))
        checks.check("protected links: the sticky folder's owner's link followed by another user",
                     [saved_status(result), holds(f"{home}/secret", NEW_TEXT),
                      None if os.path.islink(f"{sticky}/owners") else "the link is no longer a link"])
    finally:
        with open(setting, "w") as f:
            f.write(old)


# ---- A folder swapped during root's save --------------------------------

def swap_setup(d):
    """User B's folder with sub/passwd, and a folder of root's beside it."""
    home = make_folder(os.path.join(d, "b"), 0o755, USER_B)
    make_folder(f"{home}/sub", 0o755, USER_B)
    write_file(f"{home}/sub/passwd", OLD_TEXT, 0o644, USER_B)
    roots = make_folder(os.path.join(d, "roots"))
    write_file(f"{roots}/passwd", ROOTS_TEXT)
    return home, roots


def folder_swap(checks, work):
    d = make_folder(os.path.join(work, "swap"))
    home, roots = swap_setup(d)
    steps = traced(command(HELPER, "save", f"{home}/sub/passwd"), work)
    shutil.rmtree(d)
    for call, nth, line, _ in steps:
        d = make_folder(os.path.join(work, "swap"))
        home, roots = swap_setup(d)
        before = snapshot(roots)
        problems = []
        with Stopped(command(HELPER, "save", f"{home}/sub/passwd"), call, nth, work, timeout=30) as save:
            if not save.stopped:
                problems.append("the save never stopped")
            swapped = run_as_user(USER_B, "sh", "-c",
                                  f"mv '{home}/sub' '{home}/sub.old' && ln -s '{roots}' '{home}/sub'")
            if swapped.returncode != 0:
                problems.append(f"the swap failed: {swapped.stderr.decode().strip()}")
        if save.status is None:
            problems.append("the save hung")
        problems.append(same("root's folder", before, snapshot(roots)))
        moved = f"{home}/sub.old"
        if os.path.exists(moved):
            left = sorted(os.listdir(moved))
            if left != ["passwd"]:
                problems.append(f"the moved folder holds {left}")
            elif read_file(f"{moved}/passwd") not in (OLD_TEXT, NEW_TEXT):
                problems.append("the moved list holds neither text whole")
            elif os.stat(f"{moved}/passwd").st_uid != USER_B:
                problems.append("the moved list has another owner")
        checks.check(f"folder swapped after {call} #{nth} (`{line[:60]}`)", problems)
        shutil.rmtree(d)
    print(f"folder swap: root's save stopped after each of its {len(steps)} calls in turn")


# ---- No /proc ------------------------------------------------------------

def no_proc(checks, work):
    probe = run(["unshare", "-m", "--propagation", "private", "sh", "-c", "umount -l /proc && ! test -e /proc/self"])
    if probe.returncode != 0:
        print(f"no /proc: skipped, /proc cannot be unmounted here: {probe.stderr.decode().strip()}")
        return
    cases = [("root", None, []), ("an ordinary user", USER_A, []),
             ("root, naming by handle refused", None, ["-e", "inject=linkat:error=EPERM"])]
    for who, user, inject in cases:
        d = make_folder(os.path.join(work, "noproc"), 0o755, user)
        write_file(f"{d}/old", OLD_TEXT, 0o640, user)
        problems = []
        for name in ("new", "old"):
            line = command(HELPER, "save", f"{d}/{name}", user=user,
                           strace=["-o", "/dev/null", *inject] if inject else None)
            result = run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                          'umount -l /proc && exec "$@"', "sh", *line])
            problems += [saved_status(result, f"saving {name}"), holds(f"{d}/{name}", NEW_TEXT)]
        left = sorted(os.listdir(d))
        problems.append(None if left == ["new", "old"] else f"the folder holds {left}")
        problems.append(None if stat.S_IMODE(os.stat(f"{d}/old").st_mode) == 0o640 else "the old list's mode changed")
        checks.check(f"no /proc: {who}", problems)
        shutil.rmtree(d)


# ---- A bind-mounted file ---------------------------------------------------

def bind_mount(checks, work):
    d = make_folder(os.path.join(work, "bind"))
    write_file(f"{d}/source", OLD_TEXT)
    write_file(f"{d}/list", b"")
    mounted = run(["mount", "--bind", f"{d}/source", f"{d}/list"])
    if mounted.returncode != 0:
        print(f"bind mount: skipped, this machine does not let a file be bound: {mounted.stderr.decode().strip()}")
        return
    try:
        result = run(command(HELPER, "save", f"{d}/list"))
        checks.check("a bind-mounted file",
                     [saved_status(result), holds(f"{d}/list", NEW_TEXT), holds(f"{d}/source", NEW_TEXT),
                      None if sorted(os.listdir(d)) == ["list", "source"] else f"the folder holds {os.listdir(d)}"])
    finally:
        run(["umount", f"{d}/list"])


def main():
    global HELPER
    if os.geteuid() != 0:
        print("other users: skipped, other users, a machine-wide setting and mounts need root")
        return SKIPPED
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("other users: stopped"))
    work = tempfile.mkdtemp(prefix="quorvane-users-")
    os.chmod(work, 0o755)
    checks = Checks()
    try:
        HELPER = reachable_copy(HELPER, work, [USER_A, USER_B])
        protected_links(checks, work)
        folder_swap(checks, work)
        no_proc(checks, work)
        bind_mount(checks, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
