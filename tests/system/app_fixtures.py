"""Helpers of the application core's whole-module tests: whether the module
is built with the application, and the module started with its console and
control socket (chip_fixtures.Module)."""
import os
import pathlib
import subprocess

import pytest

from conftest import PROMPT, Console, aom_bin
from chip_fixtures import SOURCE, Module, wait_for  # noqa: F401

FLASHIMG = SOURCE / "tools" / "flashimg.py"


def lines(text):
    return text.replace("\r\n", "\n").split("\n")


def expect_lines(console, wanted, timeout=30):
    """Waits for each wanted line in turn on the console."""
    for w in wanted:
        console.child.expect_exact(w, timeout=timeout)


def flashimg(image, *args):
    r = subprocess.run(["/usr/bin/python3", str(FLASHIMG), image, *args], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def env(image):
    """The live settings of a flash image, by key."""
    out = {}
    for line in flashimg(image, "env").splitlines():
        key, _, value = line.partition("\t")
        out[key.strip()] = value
    return out


class EarlyModule(Module):
    """A module whose control socket is taken before the start-up reaches the
    application (its LED test comes half a second into the last step)."""

    def start_early(self, *extra):
        args = ["--flash", self.flash, "--control", self.sock, *self.extra, *extra]
        self.console = Console(args, self.log)
        wait_for(lambda: os.path.exists(self.sock), timeout=30, what="the control socket")
        return self


@pytest.fixture
def early_module(tmp_path):
    modules = []

    def make(*extra):
        m = EarlyModule(tmp_path, extra)
        modules.append(m)
        return m

    yield make
    for m in modules:
        m.close()
