"""Namespaces of a lab, each kept alive by a holder process.

A holder is the first process of its own network, mount and PID namespace
(unshare). It waits on a pipe from the launcher: when the launcher closes
the pipe, or dies, the holder ends, and with the first process of a PID
namespace the kernel ends every other process in it. So nothing started in
a lab can outlive it, and the interfaces go with their namespace.

As root the namespaces are made directly. As an ordinary user the first
holder also makes a user namespace in which we are root (mapped to our own
uid); the others are made inside it, and commands enter it too.
"""
import os
import shlex
import subprocess
import time

HOLDER_SCRIPT = "mount -t sysfs sysfs /sys 2>/dev/null; ip link set lo up 2>/dev/null; read _"


def need_userns():
    return os.geteuid() != 0


class Holder:
    """One namespace set; pid is the holder's pid in the launcher's PID namespace."""

    def __init__(self, role, pid, proc, pipe_w, userns_pid):
        self.role = role
        self.pid = pid
        self.proc = proc
        self._pipe_w = pipe_w
        self.userns_pid = userns_pid  # holder whose user namespace we enter, or None

    def close(self, timeout=5):
        """Ends the holder (and so everything inside) and waits for it."""
        if self._pipe_w is not None:
            try:
                os.close(self._pipe_w)
            except OSError:
                pass
            self._pipe_w = None
        if self.proc is not None:
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def spawn_holder(role, userns_pid=None, make_userns=False):
    """Starts a holder; with make_userns the user namespace is made too."""
    r, w = os.pipe()
    os.set_inheritable(r, True)
    argv = []
    if userns_pid is not None:
        argv += ["nsenter", "-t", str(userns_pid), "-U", "--preserve-credentials", "--"]
    argv += ["unshare"]
    if make_userns:
        argv += ["--user", "--map-root-user"]
    argv += ["--net", "--mount", "--pid", "--fork", "--mount-proc", "--propagation", "private",
             "--", "/bin/sh", "-c", HOLDER_SCRIPT]
    proc = subprocess.Popen(argv, stdin=r, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            close_fds=True, start_new_session=True)
    os.close(r)
    deadline = time.monotonic() + 10
    pid = None
    while time.monotonic() < deadline:
        kids = _children(proc.pid)
        if kids:
            pid = kids[0]
            # The namespaces are there once the child runs the holder script.
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"read _" in f.read():
                        break
            except OSError:
                pass
        if proc.poll() is not None:
            break
        time.sleep(0.01)
    else:
        pid = None
    if pid is None or proc.poll() is not None:
        err = proc.stderr.read().decode(errors="replace") if proc.poll() is not None else ""
        os.close(w)
        proc.kill()
        proc.wait()
        raise RuntimeError(f"cannot make the {role} namespace: {err.strip() or 'no holder'}")
    proc.stderr.close()
    owner = pid if make_userns else userns_pid
    return Holder(role, pid, proc, w, owner)


def enter(pid, userns_pid, argv, pid_ns=True, mount_ns=True, cwd=None):
    """The command line that runs argv inside the namespaces of holder pid.

    Without pid_ns the command stays in our PID namespace (needed when it
    names other holders by pid, as `ip link ... netns PID` does)."""
    cmd = ["nsenter", "-t", str(pid)]
    if userns_pid is not None:
        cmd += ["-U", "--preserve-credentials"]
        if os.geteuid() == 0:
            # Root entering an ordinary user's lab becomes that lab's root
            # (our own uid is not mapped there).
            cmd += ["-S", "0", "-G", "0"]
    cmd += ["-n"]
    if mount_ns:
        cmd += ["-m", f"--wd={cwd or os.getcwd()}"]
    if pid_ns:
        cmd += ["-p"]
    return cmd + ["--"] + [str(a) for a in argv]


def describe(cmd):
    return " ".join(shlex.quote(c) for c in cmd)
