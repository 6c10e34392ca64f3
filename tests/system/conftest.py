"""Shared fixtures of the whole-module tests: the module's executable, a
console session on it, and scratch files that are removed afterwards."""
import os
import shutil
import pathlib
import subprocess

import pexpect
import pytest

PROMPT = "-> "


def aom_bin():
    path = os.environ.get("AOM_BIN")
    if not path:
        path = str(pathlib.Path(__file__).resolve().parents[2] / "build/default/aom/aom")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"the module executable {path} is missing: build it first")
    return path


def tool(*names):
    """The path of the first of names on PATH; a test's tool that is missing is an error."""
    for n in names:
        path = shutil.which(n)
        if path:
            return path
    raise RuntimeError(f"none of {', '.join(names)} is installed: run scripts/install-deps.sh")


def built_subsystems():
    """The firmware subsystems the build has built, as it passes them (AOM_SUBSYSTEMS)."""
    return set(os.environ.get("AOM_SUBSYSTEMS", "").split())


def needs_subsystem(name):
    """Marks a test that waits for a subsystem the build does not have yet:
    skipped exactly while the build's list of built subsystems lacks it."""
    return pytest.mark.skipif(name not in built_subsystems(),
                              reason=f"the build's subsystems do not include {name} yet")


class Console:
    """The module's serial console: pexpect on the module's process."""

    def __init__(self, args, logfile):
        self.child = pexpect.spawn(aom_bin(), args, encoding="utf-8", timeout=20,
                                   logfile=logfile)

    def expect(self, pattern, timeout=20):
        self.child.expect(pattern, timeout=timeout)
        return self.child.before

    def command(self, line, timeout=20):
        """Sends a line at the prompt; gives what it printed before the next prompt."""
        self.child.sendline(line)
        self.child.expect_exact(PROMPT, timeout=timeout)
        out = self.child.before.replace("\r\n", "\n")
        # the terminal echoes the line first
        return out.split("\n", 1)[1] if "\n" in out else ""

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)


@pytest.fixture
def console(tmp_path):
    """Starts the module on a fresh flash file and waits for the shell prompt."""
    log = open(tmp_path / "console.log", "w", encoding="utf-8")
    started = []

    def start(*extra):
        c = Console(["--flash", str(tmp_path / "flash.img"), *extra], log)
        c.child.expect_exact(PROMPT)
        started.append(c)
        return c

    yield start
    for c in started:
        c.close()
    log.close()


@pytest.fixture
def module_bin():
    return aom_bin()


def run_module(args, **kw):
    return subprocess.run([aom_bin(), *args], capture_output=True, text=True, timeout=30, **kw)
