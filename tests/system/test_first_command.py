"""The README's first command as a newcomer runs it: scripts/run-module.sh with
no options on a fresh flash image brings the lab up with the call-server
simulator in "lan"; the module registers with it, a key released at the
module reaches the simulator, the simulator's LED order lights that key's
LED, the console still takes what is typed, and Ctrl-C takes it all down.
The script's files are pointed into the test's directory and it is given the
executable under test, so nothing is built or installed here."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pexpect
import pytest

from conftest import PROMPT, aom_bin
from cs_fixtures import cssim
from lab_fixtures import NOBODY, SOURCE, TOOLS, as_user, leftovers, wait_for

sys.path.insert(0, str(TOOLS))
from aomctl import Control  # noqa: E402

KEY = 0x53  # row 3, column 2; its LED is 0x53 - 0x40
LED = KEY - 0x40


@pytest.fixture
def workdir(tmp_path):
    # an ordinary user cannot reach into root's tmp_path
    d = pathlib.Path(tempfile.mkdtemp(prefix="aom-first-"))
    os.chmod(d, 0o777)
    yield d
    shutil.copytree(d, tmp_path / "run", dirs_exist_ok=True,
                    ignore=lambda dd, names: [n for n in names if n.endswith(".sock")])
    shutil.rmtree(d, ignore_errors=True)


@pytest.mark.parametrize("user", [None, NOBODY], ids=["root", "ordinary-user"])
def test_the_first_command_shows_the_module_at_work(workdir, tmp_path, user):
    env = dict(os.environ, AOM_BIN=aom_bin(), AOM_SKIP_INSTALL="1", AOM_FLASH=str(workdir / "aom-flash.img"),
               AOM_CONTROL=str(workdir / "aom-control.sock"), AOM_LAB_DIR=str(workdir / "lab"))
    argv = ["bash", str(SOURCE / "scripts" / "run-module.sh")]
    if user is not None:
        argv = as_user(user) + argv
    log = open(tmp_path / "console.log", "w", encoding="utf-8")
    child = pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=60, logfile=log, cwd=str(workdir))
    sim = ctl = None
    try:
        child.expect_exact("provisioning a new flash image")
        child.expect_exact(PROMPT)
        sock = workdir / "lab" / "cssim.sock"
        wait_for(sock.exists, timeout=20, what="the simulator's control socket")
        sim = cssim.SimClient(str(sock))
        reg = sim.wait_for(lambda e: e["kind"] == "registered", timeout=40)
        assert reg is not None, sim.events()[-10:]
        assert reg["ip"] == "192.168.1.3"
        ctl = Control(str(workdir / "aom-control.sock"))
        # the registration's own LED show ends with every LED dark
        wait_for(lambda: ctl.leds() == [0] * 64, timeout=20, what="the LEDs after the registration")
        mark = sim.mark()
        ctl.tap(KEY, 200)
        key = sim.wait_for(lambda e: e["kind"] == "key", timeout=10, since=mark)
        assert key is not None and key["key"] == KEY, key
        wait_for(lambda: ctl.leds()[LED] == 1, timeout=10, what="LED %d lit by the simulator" % LED)
        assert sum(ctl.leds()) == 1
        # an order from a shell, as the README gives it
        r = subprocess.run(([] if user is None else as_user(user)) +
                           ["/usr/bin/python3", str(TOOLS / "cssim"), "--to", str(sock), "table", "-", "9=7"],
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0 and r.stdout.strip() == "sent", r.stdout + r.stderr
        wait_for(lambda: ctl.leds()[9] == 1, timeout=10, what="LED 9 lit by the order")
        # and the person at the console was told, line by line
        for line in ("[cssim] 192.168.1.3 registered on slot 1 (kp)", "[cssim] key 0x53 (row 3, column 2) from",
                     "[cssim] LED 19 on at 192.168.1.3"):
            child.expect_exact(line, timeout=10)
        # the console is the module's alone: a command typed there is run
        child.sendline("i")
        child.expect_exact("tShell", timeout=20)
        child.expect_exact(PROMPT)
    finally:
        for c in (ctl, sim):
            if c is not None:
                c.close()
        if child.isalive():
            child.sendintr()
            child.expect(pexpect.EOF, timeout=60)
        child.close()
        log.close()
    assert child.exitstatus == 130, child.exitstatus
    wait_for(lambda: not leftovers_of(workdir), timeout=10, what="the lab to go")


class _Gone:
    """What leftovers() needs of a finished run: no holders known, the state dir."""

    def __init__(self, workdir):
        self.pids = {}
        self.state_dir = workdir / "lab"


def leftovers_of(workdir):
    return leftovers(_Gone(workdir), str(workdir))
