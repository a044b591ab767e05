#!/usr/bin/python3
"""The README's first command on a fresh Debian 12, as a new user meets it.

A minimal Debian 12 (debootstrap --variant=minbase bookworm) from the Debian
mirror this machine's own apt sources name, with those sources (every
Debian 12 suite), this machine's local CA certificates and npm settings, and
the checkout copied in without its build folders. In it, as root:

- a user without sudo runs ./run: it names the missing packages and the
  command that installs them as root, and fails;
- ./run without a display builds Quorvane and says that no display was found;
- after installing only xvfb and xauth, `xvfb-run -a ./run` shows the main
  window (a window named "Quorvane", looked for from here through the X
  server's socket, so nothing else is installed in the fresh system).

The bare base system is cached in /var/cache/quorvane-fresh (one file for
each mirror); every run unpacks a fresh copy of it. Needs root (debootstrap,
chroot, mounts), debootstrap, the mirror and xdotool here.

    fresh.py SOURCE_DIR [--keep]     (--keep leaves the system for a look)

With --whole it runs the README's second command instead, `./test`, whole,
in the fresh system (as root, no display), printing its output as it goes;
that takes about an hour and is not part of ./test.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
SUITE = "bookworm"
CACHE = os.environ.get("QUORVANE_FRESH_CACHE", "/var/cache/quorvane-fresh")
WORK = "/var/tmp"
CHECKOUT = "/src/quorvane"  # where the checkout goes in the fresh system
MOUNTS = ["proc", "sys", "dev"]
WINDOW_SECONDS = 60
BUILD_SECONDS = 2400
WHOLE_TEST_SECONDS = 4 * 3600


class Failed(Exception):
    pass


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


# ---- This machine's Debian 12 sources -----------------------------------


def one_line_sources(path):
    """(uri, suite, components) of each `deb` line of a sources.list file."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            line = re.sub(r"\[[^\]]*\]", " ", line)  # options such as [signed-by=...]
            words = line.split()
            if len(words) >= 3 and words[0] == "deb":
                found.append((words[1], words[2], words[3:]))
    return found


def deb822_sources(path):
    """(uri, suite, components) of each `deb` stanza of a .sources file."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        key = None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if fields.get("enabled", "yes").lower() == "no" or "deb" not in fields.get("types", "").split():
            continue
        for uri in fields.get("uris", "").split():
            for suite in fields.get("suites", "").split():
                found.append((uri, suite, fields.get("components", "").split()))
    return found


def debian_sources():
    """This machine's sources of Debian 12's suites (bookworm, bookworm-updates,
    bookworm-security, ...), in the order apt reads them; other archives
    (a vendor's, a newer Node's) are left out."""
    files = []
    if os.path.exists("/etc/apt/sources.list"):
        files.append(("list", "/etc/apt/sources.list"))
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*")):
        if path.endswith(".list"):
            files.append(("list", path))
        elif path.endswith(".sources"):
            files.append(("deb822", path))
    sources = []
    for kind, path in files:
        for uri, suite, components in one_line_sources(path) if kind == "list" else deb822_sources(path):
            if (suite == SUITE or suite.startswith(SUITE + "-") or suite.startswith(SUITE + "/")) \
                    and (uri, suite) not in [(u, s) for u, s, _ in sources]:
                sources.append((uri, suite, components or ["main"]))
    return sources


# ---- The base system, cached ---------------------------------------------


def base_system(mirror):
    """The path of the bare minbase system's tarball for the mirror, made
    with debootstrap the first time."""
    key = re.sub(r"[^A-Za-z0-9.-]+", "_", mirror).strip("_")
    tarball = os.path.join(CACHE, f"{SUITE}-minbase-{key}.tar")
    if os.path.exists(tarball):
        log(f"base system: {tarball} (cached)")
        return tarball
    if not shutil.which("debootstrap"):
        raise Failed("debootstrap is not installed (apt-get install debootstrap)")
    os.makedirs(CACHE, exist_ok=True)
    target = tempfile.mkdtemp(prefix="debootstrap-", dir=CACHE)
    os.chmod(target, 0o755)  # the system's root folder, as the tarball keeps it
    log(f"base system: debootstrap --variant=minbase {SUITE} from {mirror} (once)")
    try:
        result = subprocess.run(["debootstrap", "--variant=minbase", SUITE, target, mirror],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        if result.returncode != 0:
            raise Failed(f"debootstrap from {mirror} failed (is the mirror reachable?):\n"
                         + "\n".join(result.stdout.splitlines()[-15:]))
        partial = f"{tarball}.{os.getpid()}.partial"
        subprocess.run(["tar", "-C", target, "--numeric-owner", "-cf", partial, "."], check=True)
        os.replace(partial, tarball)
    finally:
        unmount_under(target)
        subprocess.run(["rm", "-rf", "--one-file-system", target], check=False)
    return tarball


# ---- The fresh system ----------------------------------------------------


def mounts_under(root):
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        points = [line.split()[4] for line in f]
    points = [p.replace("\\040", " ") for p in points]
    return [p for p in points if p == root or p.startswith(root + "/")]


def processes_in(root):
    """Processes whose root is root or a folder in it (a system in the system)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            where = os.readlink(f"/proc/{pid}/root")
            if where == root or where.startswith(root + "/"):
                found.append(int(pid))
        except OSError:
            pass
    return found


def unmount_under(root):
    """Ends every process inside root and unmounts everything under it."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = processes_in(root)
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        for _ in range(50):
            if not processes_in(root):
                break
            time.sleep(0.1)
    for point in sorted(mounts_under(root), key=len, reverse=True):
        if subprocess.run(["umount", point], stderr=subprocess.DEVNULL, check=False).returncode != 0:
            subprocess.run(["umount", "-l", point], check=False)
    left = mounts_under(root)
    if left:
        raise Failed(f"still mounted: {left}")


def remove_system(root):
    unmount_under(root)
    subprocess.run(["rm", "-rf", "--one-file-system", root], check=False)


def remove_stale_systems():
    """Systems left by a run that was killed (its pid in the name is gone)."""
    for path in glob.glob(os.path.join(WORK, "quorvane-fresh-*")):
        match = re.match(r"quorvane-fresh-(\d+)-", os.path.basename(path))
        if match and not os.path.exists(f"/proc/{match.group(1)}"):
            log(f"removing {path}, left by an earlier run")
            remove_system(path)


def make_system(tarball, sources, source_dir):
    root = tempfile.mkdtemp(prefix=f"quorvane-fresh-{os.getpid()}-", dir=WORK)
    subprocess.run(["tar", "-C", root, "--numeric-owner", "-xf", tarball], check=True)
    os.chmod(root, 0o755)  # a root folder every user may enter
    # The machine's Debian sources, every suite, and what reaches the network.
    with open(os.path.join(root, "etc/apt/sources.list"), "w", encoding="utf-8") as f:
        for uri, suite, components in sources:
            f.write(f"deb {uri} {suite} {' '.join(components)}\n")
    for name in ("resolv.conf", "hosts"):
        if os.path.exists(f"/etc/{name}"):
            dest = os.path.join(root, "etc", name)
            if os.path.lexists(dest):
                os.remove(dest)
            shutil.copy(f"/etc/{name}", dest)
    # Local CA certificates and npm's settings, before any package is installed
    # (ca-certificates, once installed, takes the certificates in).
    certificates = os.path.join(root, "usr/local/share/ca-certificates")
    os.makedirs(certificates, exist_ok=True)
    for crt in glob.glob("/usr/local/share/ca-certificates/*.crt"):
        shutil.copy(crt, certificates)
    if os.path.exists("/etc/npmrc"):
        shutil.copy("/etc/npmrc", os.path.join(root, "etc/npmrc"))
    # As in any chroot, packages start no services (sshd, smbd) of their own:
    # they would serve this machine's network from in there.
    policy = os.path.join(root, "usr/sbin/policy-rc.d")
    with open(policy, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nexit 101\n")
    os.chmod(policy, 0o755)
    # The checkout without its build folders.
    dest = root + CHECKOUT
    os.makedirs(dest)
    subprocess.run(f"tar -C {q(source_dir)} --exclude='./build*' --exclude=./dist --exclude=node_modules"
                   f" --exclude=./.git --exclude=__pycache__ -cf - . | tar -C {q(dest)} -xf -", shell=True, check=True)
    for name in MOUNTS:
        os.makedirs(os.path.join(root, name), exist_ok=True)
    subprocess.run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")], check=True)
    for name in ("sys", "dev"):
        subprocess.run(["mount", "--rbind", f"/{name}", os.path.join(root, name)], check=True)
        subprocess.run(["mount", "--make-rslave", os.path.join(root, name)], check=True)
    return root


def q(text):
    return "'" + text.replace("'", "'\\''") + "'"


def inside(root, script, user=None):
    """argv running a shell script in the fresh system, in the checkout, with
    a new login's environment (no display)."""
    env = ["env", "-i", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           "LANG=C.UTF-8", "TERM=dumb"]
    if user:
        env += [f"HOME=/home/{user}", f"USER={user}"]
        return ["nice", "chroot", root, "runuser", "-u", user, "--"] + env + \
            ["bash", "-c", f"cd {CHECKOUT} && {script}"]
    return ["nice", "chroot", root] + env + ["HOME=/root", "bash", "-c", f"cd {CHECKOUT} && {script}"]


def run_inside(root, script, what, user=None, timeout=BUILD_SECONDS):
    log(f"in the fresh system{' as ' + user if user else ''}: {script}")
    start = time.monotonic()
    try:
        result = subprocess.run(inside(root, script, user), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, errors="replace", timeout=timeout, check=False)
    except subprocess.TimeoutExpired as e:
        raise Failed(f"{what}: no end after {timeout} s") from e
    log(f"  exit {result.returncode} after {time.monotonic() - start:.0f} s")
    return result


def tail(text, lines=30):
    return "\n".join(text.rstrip().splitlines()[-lines:])


# ---- The checks ----------------------------------------------------------


def check_without_sudo(root):
    """A user without sudo: ./run names what is missing and how to install it."""
    subprocess.run(["chroot", root, "useradd", "-m", "newuser"], check=True)
    result = run_inside(root, "./run", "./run as a user without sudo", user="newuser", timeout=120)
    if result.returncode == 0 or "Missing Debian packages: cmake" not in result.stdout \
            or "su -c 'apt-get update && apt-get install" not in result.stdout:
        raise Failed("./run as a user without sudo should name the missing packages and the command "
                     f"that installs them as root, and fail; it said (exit {result.returncode}):\n"
                     + tail(result.stdout))
    print(tail(result.stdout, 3))


def check_build_without_display(root):
    result = run_inside(root, "./run", "./run without a display")
    built = os.path.exists(root + CHECKOUT + "/build/ui/quorvane")
    if not built or "No display found" not in result.stdout or result.returncode == 0:
        raise Failed(f"./run without a display should build Quorvane and say that no display was found; "
                     f"it {'built' if built else 'did not build'} it and said (exit {result.returncode}):\n"
                     + tail(result.stdout))
    print(tail(result.stdout, 2))


def free_display():
    """A display number that no X server here (or in another fresh system)
    uses: X servers of every root share the abstract socket names."""
    with open("/proc/net/unix", encoding="utf-8") as f:
        used = set(re.findall(r"@/tmp/\.X11-unix/X(\d+)", f.read()))
    for n in range(150, 1000):
        if str(n) not in used and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise Failed("no free X display number")


def check_window(root):
    result = run_inside(root, "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends"
                        " xvfb xauth", "installing xvfb and xauth", timeout=900)
    if result.returncode != 0:
        raise Failed("apt-get install xvfb xauth failed:\n" + tail(result.stdout))
    if not shutil.which("xdotool"):
        raise Failed("xdotool is not installed here (apt-get install xdotool)")
    display = free_display()
    script = f"exec xvfb-run -a -n {display} ./run"
    log(f"in the fresh system: {script}")
    output = tempfile.TemporaryFile()
    program = subprocess.Popen(inside(root, script), stdout=output, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + WINDOW_SECONDS
        while time.monotonic() < deadline:
            if program.poll() is not None:
                break
            for auth in glob.glob(root + "/tmp/xvfb-run.*/Xauthority"):
                for number in range(display, display + 20):
                    env = dict(os.environ, DISPLAY=f":{number}", XAUTHORITY=auth)
                    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvane$"],
                                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                           check=False)
                    if found.returncode == 0 and found.stdout.strip():
                        log(f"  the window \"Quorvane\" is shown on :{number}")
                        return
            time.sleep(1)
        output.seek(0)
        said = output.read().decode(errors="replace")
        state = f"ended with exit {program.returncode}" if program.poll() is not None else "still running"
        raise Failed(f"no window named \"Quorvane\" within {WINDOW_SECONDS} s of `xvfb-run -a ./run` "
                     f"({state}); it said:\n" + tail(said))
    finally:
        try:
            os.killpg(program.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()


def check_whole_test(root):
    log("in the fresh system: ./test")
    start = time.monotonic()
    try:
        result = subprocess.run(inside(root, "./test 2>&1"), timeout=WHOLE_TEST_SECONDS, check=False)
    except subprocess.TimeoutExpired as e:
        raise Failed(f"./test: no end after {WHOLE_TEST_SECONDS} s") from e
    log(f"  ./test: exit {result.returncode} after {time.monotonic() - start:.0f} s")
    if result.returncode != 0:
        raise Failed(f"./test failed in the fresh system (exit {result.returncode})")


def main():
    flags = {"--keep", "--whole"}
    args = [a for a in sys.argv[1:] if a not in flags]
    keep = "--keep" in sys.argv[1:]
    whole = "--whole" in sys.argv[1:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    source_dir = os.path.realpath(args[0])
    if os.geteuid() != 0:
        print("SKIPPED: a fresh system needs root (debootstrap, chroot, mounts)")
        return SKIPPED
    # ctest's timeout ends this program: its SIGTERM still cleans up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    start = time.monotonic()
    root = None
    failed = []
    try:
        remove_stale_systems()
        sources = debian_sources()
        mirrors = [uri for uri, suite, _ in sources if suite == SUITE]
        if not mirrors:
            raise Failed(f"this machine's apt sources name no Debian mirror for {SUITE} "
                         "(/etc/apt/sources.list, /etc/apt/sources.list.d/)")
        log("sources: " + "; ".join(f"{uri} {suite}" for uri, suite, _ in sources))
        tarball = base_system(mirrors[0])
        root = make_system(tarball, sources, source_dir)
        log(f"fresh system in {root}")
        if whole:
            check_whole_test(root)
        else:
            # The user without sudo is told what to do whatever root's build
            # does; the window needs the build.
            try:
                check_without_sudo(root)
            except Failed as e:
                failed.append(str(e))
                print(f"FAILED: {e}", flush=True)
            check_build_without_display(root)
            check_window(root)
    except Failed as e:
        failed.append(str(e))
        print(f"FAILED: {e}", flush=True)
    finally:
        if root and not keep:
            remove_system(root)
        elif root:
            unmount_under(root)
            kept = root.replace("quorvane-fresh-", "quorvane-kept-")
            os.rename(root, kept)
            log(f"kept {kept}")
        log(f"{time.monotonic() - start:.0f} s in all")
    if failed:
        return 1
    print(f"PASSED: ./{'test' if whole else 'run'} on a fresh Debian 12")
    return 0


if __name__ == "__main__":
    sys.exit(main())
