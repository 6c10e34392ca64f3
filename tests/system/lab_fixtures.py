"""Runs the module in a lab (tools/lab.py) for a test: its console through
pexpect, commands inside the lab's namespaces, cables, captures and peers.

    def test_x(lab):
        s = lab()                          # the launcher, the module's prompt
        s.command('netLabUp 0, "192.168.1.3", 0xfffffe00')
        assert s.run("lan", ["ping", "-c1", "192.168.1.3"]).returncode == 0

The console log and the LAN capture stay in the test's tmp_path.
"""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pexpect
import pytest

from conftest import PROMPT, Console, aom_bin

SOURCE = pathlib.Path(os.environ.get("AOM_SOURCE") or pathlib.Path(__file__).resolve().parents[2])
TOOLS = SOURCE / "tools"
sys.path.insert(0, str(TOOLS))

from labkit import peers  # noqa: E402
from labkit.lab import Lab, wait_for  # noqa: E402

PYTHON = "/usr/bin/python3"
NOBODY = (65534, 65534)
SWITCH_UP = 'netLabUp 0, "192.168.1.3", 0xfffffe00'
MODULE_MAC = "00:e0:a6:66:46:a2"  # switch unit 3 before the board gives its own
# The start-up's switch set-up with the VLANs off (the default settings); a
# test that sets the switch by hand waits for it first.
VLAN_OFF_SET_UP = "[all_port_vlan_off:855] ALL  port VLAN off case"


def as_user(uid_gid):
    uid, gid = uid_gid
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--"]


def _exiting(pid):
    """True when pid is gone or a zombie."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return True


class LabSession:
    """One launcher run: the module under its supervisor inside a lab."""

    def __init__(self, workdir, logfile, module_args=(), lab_args=(), user=None, aom=None,
                 pcap=True):
        self.dir = pathlib.Path(workdir)
        self.state_dir = self.dir / "state"
        self.pcap_path = self.dir / "lan.pcap" if pcap else None
        argv = [PYTHON, str(TOOLS / "lab.py"), "--aom", aom or aom_bin(),
                "--flash", str(self.dir / "flash.img"), "--state-dir", str(self.state_dir)]
        if pcap:
            argv += ["--pcap", str(self.pcap_path)]
        argv += list(lab_args) + ["--"] + list(module_args)
        if user is not None:
            argv = as_user(user) + argv
        self.child = pexpect.spawn(argv[0], argv[1:], encoding="utf-8", timeout=30,
                                   logfile=logfile, cwd=str(self.dir))
        self.console = Console.__new__(Console)  # the shared console helpers, on our child
        self.console.child = self.child
        state = self.state_dir / "lab.json"
        wait_for(lambda: state.exists() or not self.child.isalive(), timeout=30, what="the lab")
        self.exitstatus = None
        self.lab = None
        self.pids = {}
        if state.exists():
            self.lab = Lab.attach(str(state))
            self.pids = dict((r, h.pid) for r, h in self.lab.holders.items())
            self.spaces = {}
            for r, p in self.pids.items():
                try:
                    self.spaces[r] = os.readlink(f"/proc/{p}/ns/net")
                except FileNotFoundError:
                    # a module that ends at once takes its lab down with it
                    self.spaces[r] = None
                except PermissionError:
                    # a holder that is exiting refuses the look at its namespace
                    if not _exiting(p):
                        raise
                    self.spaces[r] = None

    def wait_prompt(self, timeout=30):
        self.child.expect_exact(PROMPT, timeout=timeout)
        return self

    def command(self, line, timeout=20):
        return self.console.command(line, timeout=timeout)

    def value(self, line, timeout=20):
        """The result word a shell call printed ("value = N = 0xN")."""
        out = self.command(line, timeout=timeout)
        m = re.search(r"value = (-?\d+) = 0x", out)
        assert m, f"no value from {line!r}: {out!r}"
        return int(m.group(1))

    def run(self, role, argv, **kw):
        return self.lab.run(role, argv, **kw)

    def popen(self, role, argv, **kw):
        return self.lab.popen(role, argv, **kw)

    def cable(self, port, plugged, at="module"):
        """At the module (its control socket) by default; at="far-end" pulls the peer's end."""
        return self.lab.cable(port, plugged, at=at)

    def capture(self, path, role="lan"):
        """A further capture (for example of the PC wire), stopped with the session."""
        return self.lab.pcap(path, role=role)

    def vlan(self, vid, addr=None, role="lan"):
        """A VLAN sub-interface eth0.vid of a peer (see Lab.vlan); gives its name."""
        return self.lab.vlan(vid, addr=addr, role=role)

    def peer(self, name, **opts):
        opts.setdefault("log", str(self.dir / f"{name}.log"))
        return peers.start(self.lab, name, **opts)

    def frames(self, pcap=None, filt=()):
        """tcpdump -e of a capture, one line per frame."""
        path = pcap or self.pcap_path
        r = subprocess.run(["tcpdump", "-r", str(path), "-e", "-nn", *filt], capture_output=True,
                           text=True, timeout=30)
        return [l for l in r.stdout.splitlines() if l.strip()]

    def stop(self):
        """Ctrl-C on the console; gives the launcher's exit status."""
        if self.exitstatus is not None:
            return self.exitstatus
        if self.lab is not None:
            self.lab.stop()  # our own processes in the lab
        if self.child.isalive():
            self.child.sendintr()
            try:
                self.child.expect(pexpect.EOF, timeout=30)
            except pexpect.TIMEOUT:
                self.child.kill(signal.SIGKILL)
        self.child.close()
        self.exitstatus = self.child.exitstatus if self.child.exitstatus is not None \
            else 128 + (self.child.signalstatus or 0)
        return self.exitstatus


def leftovers(session, marker):
    """What a finished session left behind: live holders, processes that
    mention the marker, the state file, interfaces of the lab in this namespace."""
    found = []
    for role, pid in session.pids.items():
        if os.path.exists(f"/proc/{pid}"):
            found.append(f"{role} holder {pid}")
    for d in pathlib.Path("/proc").iterdir():
        if not d.name.isdigit() or int(d.name) == os.getpid():
            continue
        try:
            cmdline = (d / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if marker in cmdline:
            found.append(f"process {d.name}: {cmdline}")
    if (session.state_dir / "lab.json").exists():
        found.append("state file")
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    for name in ("lanwire", "pcwire", "esw3", "cpmac0", "cpmac1"):
        if re.search(rf"^\d+: {name}[@:]", links, re.M):
            found.append(f"interface {name}")
    return found


def _not_files(directory, names):
    """Sockets and the like are left out of a copy."""
    return [n for n in names
            if not (os.path.isfile(os.path.join(directory, n)) or os.path.isdir(os.path.join(directory, n)))]


@pytest.fixture
def lab(tmp_path):
    """Starts the module in a lab: lab(*module_args, user=None, lab_args=(),
    aom=None, prompt=True). Everything is stopped at the end of the test."""
    sessions = []
    log = open(tmp_path / "console.log", "w", encoding="utf-8")
    user_dirs = []

    def start(*module_args, user=None, lab_args=(), aom=None, prompt=True, pcap=True):
        workdir = tmp_path / f"lab{len(sessions)}"
        if user is not None:
            # An ordinary user cannot reach into root's tmp_path.
            workdir = pathlib.Path(tempfile.mkdtemp(prefix="aom-lab-"))
            os.chmod(workdir, 0o777)
            user_dirs.append(workdir)
        workdir.mkdir(exist_ok=True)
        s = LabSession(workdir, log, module_args=module_args, lab_args=lab_args, user=user, aom=aom,
                       pcap=pcap)
        sessions.append(s)
        if prompt:
            s.wait_prompt()
        return s

    yield start
    for s in sessions:
        s.stop()
    log.close()
    for d in user_dirs:
        shutil.copytree(d, tmp_path / d.name, dirs_exist_ok=True, ignore=_not_files)
        shutil.rmtree(d, ignore_errors=True)


def switch_lab(lab, *args, **kw):
    """A lab session whose start-up has set the switch up (VLANs off)."""
    s = lab(*args, **kw)
    s.child.expect_exact(VLAN_OFF_SET_UP, timeout=30)
    return s


def wait_value(session, line, predicate, timeout=10):
    """Repeats a shell call until its value satisfies predicate; gives the value."""
    last = []

    def probe():
        v = session.value(line)
        last.append(v)
        return predicate(v)

    try:
        wait_for(probe, timeout=timeout, interval=0.2, what=line)
    except Exception:
        raise AssertionError(f"{line}: last value {last[-1] if last else None:#x}") from None
    return last[-1]


def wait_ok(fn, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        if fn():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
