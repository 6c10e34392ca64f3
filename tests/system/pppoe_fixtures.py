"""The module in a PPPoE network mode in its lab, against the
access-concentrator simulator (tools/acsim) in "lan", started before the
module so that it sees the module's first frames; optionally the call-server
simulator behind the concentrator, reached only over the PPP link; scaled
time. The console log, the simulators' logs and the LAN capture stay in
the test's tmp_path."""
import sys
import time

import pexpect
import pytest

from cs_fixtures import cssim
from flashimg_fixtures import env, flashimg
from lab_fixtures import TOOLS, wait_for  # noqa: F401

sys.path.insert(0, str(TOOLS))
from acsim.control import SimClient  # noqa: E402

SECRET = "s3cret"
USER = "modem1"
AC = "10.64.0.1"       # the concentrator's own address
MODULE = "10.64.0.2"   # what it gives the module
DNS1 = "10.64.0.53"
DNS2 = "10.64.0.54"
CS = "10.65.0.1"       # the call server, behind the concentrator


class Pppoe:
    """One module in a PPPoE mode with the concentrator simulator."""

    def __init__(self, lab, tmp_path, scale=10, settings=None, ac=None, cs=False):
        self.scale = scale
        workdir = tmp_path / "lab0"  # where the lab fixture keeps the first session's flash
        workdir.mkdir(exist_ok=True)
        self.flash = workdir / "flash.img"
        settings = {"NETWORK_MODE": "PPPD", "ADSL_ID": USER, "ADSL_PASS": SECRET, **(settings or {})}
        if cs:
            settings.update({"SYSTEM_IP": CS, "PHONE_ID": "2001", "PHONE_PASS": "0917"})
        for k, v in settings.items():
            flashimg(str(self.flash), "setenv", k, v)
        opts = {"secret": SECRET, "auth": "chap", **(ac or {})}
        # The concentrator starts with the lab, before the module.
        acsim = "acsim:" + ",".join("%s=%s" % kv for kv in opts.items())
        self.session = lab("--clock", "scaled", "--scale", str(scale), prompt=False,
                           lab_args=["--peer", acsim])
        state = self.session.state_dir
        wait_for(lambda: (state / "acsim.sock").exists(), timeout=20, what="the concentrator's control socket")
        self.ac = SimClient(str(state / "acsim.sock"))
        self.cs = None
        if cs:
            self.session.peer("cssim", slots=CS, args="--period 5 --limit 4")
            wait_for(lambda: (state / "cssim.sock").exists(), timeout=20, what="the call server's control socket")
            self.cs = cssim.SimClient(str(state / "cssim.sock"))

    # ---- the console ------------------------------------------------------------------

    def expect(self, text, timeout=60):
        """Waits for text on the console; gives what came before it."""
        self.session.child.expect_exact(text, timeout=timeout)
        return self.session.child.before

    def expect_none(self, text, seconds):
        """Reads the console for seconds of module time: text must not show."""
        try:
            self.session.child.expect_exact(text, timeout=seconds / self.scale)
        except pexpect.TIMEOUT:
            return
        raise AssertionError("%r came after all" % text)

    def connected(self, stack=1, timeout=60):
        self.expect("Opened PPP connection on stack ID %d" % stack, timeout)
        self.expect("[BOOTMSG] PPPoE environment is created.", timeout)

    def command(self, line):
        """A shell call once the console is quiet (the start-up prints a lot)."""
        self.drain()
        return self.session.command(line)

    def drain(self, quiet=0.5, limit=30):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                self.session.child.read_nonblocking(65536, timeout=quiet)
            except (pexpect.TIMEOUT, pexpect.EOF):
                return

    # ---- the concentrator ----------------------------------------------------------------

    def event(self, pred, timeout=30, since=0):
        ev = self.ac.wait_for(pred, timeout, since)
        assert ev is not None, "no such event; the last: %s" % self.ac.events(max(0, self.ac.mark() - 8))
        return ev

    def events(self, kind=None, name=None, since=0):
        return [e for e in self.ac.events(since)
                if (kind is None or e["kind"] == kind) and (name is None or e.get("name") == name)]

    def in_module(self, argv):
        return self.session.run("module", argv).stdout

    def close(self):
        self.ac.close()
        if self.cs is not None:
            self.cs.close()


@pytest.fixture
def pppoe(lab, tmp_path):
    made = []

    def make(**kw):
        p = Pppoe(lab, tmp_path, **kw)
        made.append(p)
        return p

    yield make
    for p in made:
        p.close()


def named(name):
    return lambda e: e.get("name") == name


__all__ = ["Pppoe", "pppoe", "named", "env", "flashimg", "wait_for", "SECRET", "USER", "AC", "MODULE",
           "DNS1", "DNS2", "CS"]
