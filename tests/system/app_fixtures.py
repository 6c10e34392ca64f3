"""Helpers of the application core's whole-module tests: the module started
with its console and control socket (chip_fixtures.Module), console lines,
and the flash image tool."""
import os

import pytest

from conftest import PROMPT, Console, aom_bin
from chip_fixtures import SOURCE, Module, wait_for  # noqa: F401
from flashimg_fixtures import env, flashimg  # noqa: F401


def lines(text):
    return text.replace("\r\n", "\n").split("\n")


def expect_lines(console, wanted, timeout=30):
    """Waits for each wanted line in turn on the console."""
    for w in wanted:
        console.child.expect_exact(w, timeout=timeout)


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
