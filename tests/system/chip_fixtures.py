"""The module with its hardware control socket, for the chip and board tests:
started on a scratch flash in scaled time, driven from its console and the
control client (tools/aomctl.py)."""
import os
import pathlib
import sys
import time

import pytest

from conftest import PROMPT, Console, aom_bin

SOURCE = pathlib.Path(os.environ.get("AOM_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE / "tools"))

from aomctl import Control, ControlError  # noqa: E402,F401

SCALE = 10  # module seconds per host second


def wait_for(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Module:
    """One run of the module; start() again on the same files, as the supervisor does."""

    def __init__(self, tmp_path, extra=()):
        self.dir = tmp_path
        self.flash = str(tmp_path / "flash.img")
        self.sock = str(tmp_path / "control.sock")
        self.extra = list(extra)
        self.log = open(tmp_path / "console.log", "a", encoding="utf-8")
        self.console = None

    def start(self, *extra):
        args = ["--flash", self.flash, "--control", self.sock, "--clock", "scaled", "--scale", str(SCALE),
                *self.extra, *extra]
        self.console = Console(args, self.log)
        self.boot = self.console.expect(PROMPT.strip(), timeout=30)
        wait_for(lambda: os.path.exists(self.sock), what="the control socket")
        return self

    def control(self):
        return Control(self.sock)

    def command(self, line):
        return self.console.command(line)

    def expect(self, pattern, timeout=20):
        return self.console.expect(pattern, timeout=timeout)

    def wait_exit(self, timeout=20):
        """The process's exit status once it ended by itself."""
        child = self.console.child
        child.expect(__import__("pexpect").EOF, timeout=timeout)
        child.close()
        return child.exitstatus

    def state_file(self, suffix):
        p = pathlib.Path(self.sock + suffix)
        return p.read_text().strip() if p.exists() else None

    def close(self):
        if self.console is not None:
            self.console.close()
        self.log.close()


@pytest.fixture
def module(tmp_path):
    modules = []

    def make(*extra):
        m = Module(tmp_path, extra)
        modules.append(m)
        return m

    yield make
    for m in modules:
        m.close()
