"""The upload service in the lab, in scaled time: an uploader (socat under
pexpect) in "lan" logs in on port 7400, asks for the model and the running
version, has application images fetched from tftpd-hpa while it reads the
progress lines, and resets the module, which comes back with the images
and their keys in the flash; wrong logins and a login from the settings
(the password in no trace and not in the flash), the 30 s watchdog on a
line never ended, control characters inside lines, and a transfer while
another upgrade runs: no result line, and "PgmReset" waits until that
upgrade has ended."""
import sys

import pexpect
import pytest

from conftest import needs_subsystem
from lab_fixtures import TOOLS, lab, wait_for  # noqa: F401
import upgrade_fixtures as uf

sys.path.insert(0, str(TOOLS))
import flashimg as fi  # noqa: E402
from aomctl import Control  # noqa: E402

pytestmark = [needs_subsystem("upload"), needs_subsystem("upgrade")]

SCALE = 10
SCALED = ("--clock", "scaled", "--scale", str(SCALE))
SERVER = "192.168.1.1"  # lan's own address: tftpd-hpa
MODULE = "192.168.1.3"
TICKS = 500  # module ticks per module second
SETTINGS = {"IMAGE_INDEX": "1", "IMAGE1_VER": "0123", "IMAGE1_DATE": "2024-05-06", "SYSTEM_IP": SERVER}
OLD_IMAGE = uf.code(64 * 1024, 99)
# the reply lines end in LF CR
NL = "\n\r"


class Upld:
    """The module in a lab with tftpd-hpa in "lan" and the upload service
    started from the shell, its traces on."""

    def __init__(self, lab, tmp_path):
        self.tmp = tmp_path
        self.root, self.flash = uf.lab_files(tmp_path, OLD_IMAGE, SETTINGS)
        self.session = lab(*SCALED, prompt=False)
        self.session.peer("tftpd", root=str(self.root))
        self.session.wait_prompt(60)
        self.ctl = Control(str(self.session.state_dir / "control.sock"))
        wait_for(lambda: self.session.run("lan", ["ping", "-c", "1", "-W", "1", MODULE]).returncode == 0,
                 timeout=30, what="the module on the LAN")
        self.start()
        self.clients = []

    def start(self):
        # the system's trace level on, every key off but the service's
        self.shell('dbgcmd "set sys spylevel 2"')
        self.shell('dbgcmd "spy 0 6"')
        assert "[BOOTMSG] UPLD: AutoUploaer Enabled and Initialized" in self.shell("autoUpload_init 2")

    def shell(self, line, timeout=60):
        return self.session.command(line, timeout=timeout)

    def tick(self):
        return self.ctl.tick()

    def connect(self):
        argv = self.session.lab.cmd("lan", ["socat", "-,raw,echo=0", f"TCP:{MODULE}:7400"])
        log = open(self.tmp / f"uploader{len(self.clients)}.log", "w", encoding="latin-1")
        c = pexpect.spawn(argv[0], argv[1:], encoding="latin-1", timeout=20, logfile=log)
        self.clients.append(c)
        return c

    def login(self, c, user="tv", password="trumbelix"):
        c.expect_exact(NL + "User:")
        c.send(user + "\n")
        c.expect_exact(NL + "Password:")
        c.send(password + "\n")

    def up_to_transfer(self, c):
        """Logged in, the model and the version asked: the version's reply."""
        self.login(c)
        c.expect_exact("230 Logged in." + NL)
        c.send("Model\n")
        c.expect_exact("215 QVP7042D " + NL)
        c.send("PgmVer\n")
        c.expect(r"211 (V\d\d\.\d\d \[[^]]*\]) \n\r")
        return c.match.group(1)

    def console(self):
        log = self.session.child.logfile
        log.flush()
        with open(log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def image(self):
        return fi.Image.load(str(self.flash))

    def close(self):
        for c in self.clients:
            c.close(force=True)
        self.ctl.close()


@pytest.fixture
def upld(lab, tmp_path):
    made = []

    def make():
        u = Upld(lab, tmp_path)
        made.append(u)
        return u

    yield make
    for u in made:
        u.close()


def closed(c, timeout=10):
    """What came until the module closed the connection."""
    c.expect(pexpect.EOF, timeout=timeout)
    return c.before


PROGRESS = "".join(f"110 Progress: {p}%" + NL for p in (0, 10, 20, 40, 50, 60, 70, 80, 90, 100))


def test_two_uploads_and_the_reset_the_module_comes_back_with_both_images(upld):
    first = uf.firmware(uf.code(800 * 1024, 11), uf.APP, version="0301", date="2024-07-01")
    second = uf.firmware(uf.code(800 * 1024, 12), uf.APP, version="0302", date="2024-07-02")
    u = upld()
    uf.write(str(u.root), "QVP6093B.gz", first)
    uf.write(str(u.root), "img/up.bin", second)

    # the short form, and the old image name that stands for the new one;
    # anything but "PgmReset" then ends the dialogue
    c = u.connect()
    assert u.up_to_transfer(c) == "V01.23 [2024-05-06]"
    c.send("PgmTran %s qvp6071s.gz\n" % SERVER)
    c.expect_exact("125 Transfer Starting" + NL)
    c.expect_exact("250 Transfer Completed" + NL, timeout=120)
    assert c.before == PROGRESS, c.before
    c.send("Quit\n")
    assert closed(c) == "\n"

    # every word, then the reset
    c = u.connect()
    assert u.up_to_transfer(c) == "V03.01 [2024-07-01]", "the version of the bank written first"
    c.send("PgmTran -i %s get img/up.bin /flash/up.bin\n" % SERVER)
    c.expect_exact("125 Transfer Starting" + NL)
    c.expect_exact("250 Transfer Completed" + NL, timeout=120)
    c.send("PgmReset\n")
    c.expect_exact("200 Command Okay." + NL)
    u.session.child.expect_exact("module run 1 ended: whole-chip reset", timeout=60)
    u.session.wait_prompt(60)
    console = u.console()
    for fetched in ("tftp_ip = %s, tftp_filename = QVP6093B.gz" % SERVER,
                    "tftp_ip = %s, tftp_filename = img/up.bin" % SERVER,
                    "UPLD: SOURCE FILE   : qvp6071s.gz", "UPLD: DEST FILE     : /flash/up.bin"):
        assert fetched in console, fetched
    u.session.stop()
    img = u.image()
    e = img.env()
    assert bytes(img.section("IMG2")[:len(first) - 61]) == first[61:]
    assert bytes(img.section("IMG1")[:len(second) - 61]) == second[61:]
    assert (e["IMAGE2_NAME"], e["IMAGE2_VER"], e["IMAGE1_NAME"], e["IMAGE1_VER"], e["IMAGE_INDEX"]) == \
        ("QVP6093B.gz", "0301", "img/up.bin", "0302", "1")


def test_wrong_logins_and_a_login_of_the_settings_with_no_password_in_a_trace(upld):
    u = upld()
    c = u.connect()
    # a user that merely begins with the login user, a wrong password, the user in capitals
    for user, password in (("tvx", "trumbelix"), ("tv", "Trumbelix"), ("TV", "trumbelix")):
        u.login(c, user, password)
        t0 = u.tick()
        c.expect_exact("420 Login incorrect." + NL)
        assert u.tick() - t0 >= 2 * TICKS * 0.9, "a wrong login is answered late"
    c.expect_exact("530 Login failed." + NL)
    assert closed(c) == "\n"

    assert "value = 0 = 0x0" in u.shell('UPLD_setLogin "ops", "Tr1cky pass"')
    c = u.connect()
    u.login(c)
    c.expect_exact("420 Login incorrect." + NL)
    u.login(c, "ops", "Tr1cky pass")
    c.expect_exact("230 Logged in." + NL)
    assert "UPLD_PASS    \t********" in u.shell("sh_printenv")
    traces = [line for line in u.console().splitlines() if "UPLD:" in line]
    assert any("Received String[03] = 'tvx'" in line for line in traces), traces
    assert any("Received String[**] = '********'" in line for line in traces), traces
    assert not any(p in line for line in traces for p in ("trumbelix", "Trumbelix", "Tr1cky")), traces
    u.session.stop()
    e = u.image().env()
    assert e["UPLD_USER"] == "ops" and e["UPLD_PASS"].startswith("pbkdf2-sha256$") and "Tr1cky" not in e["UPLD_PASS"]


def test_a_line_never_ended_is_cut_off_after_30_seconds_and_control_characters_are_dropped(upld):
    u = upld()
    c = u.connect()
    t0 = u.tick()
    c.expect_exact(NL + "User:")
    c.send("tv")  # no line end
    c.expect_exact("\n", timeout=10)  # the watchdog's line end
    waited = (u.tick() - t0) / TICKS
    assert 30 <= waited <= 32, waited
    assert closed(c) == "", "then the connection ends"

    c = u.connect()
    c.expect_exact(NL + "User:")
    c.send("\x01\x02\r\n\x7f\n")  # no line at all
    c.send("t\x1bv\x7f\r\n")
    c.expect_exact(NL + "Password:")
    c.send("trum\tbe\x03lix\n")
    c.expect_exact("230 Logged in." + NL)
    c.send("Mo\x08del\n")
    c.expect_exact("215 QVP7042D " + NL)
    c.send("pgmver\n")  # not the command: the dialogue ends
    assert closed(c) == "\n"


def test_a_transfer_while_a_set_runs_gets_no_result_and_the_reset_waits_for_the_set(upld):
    app = uf.firmware(uf.code(400 * 1024, 21), uf.APP, version="0401")
    u = upld()
    # the set's DSP image is missing: its five-second pause keeps the set running
    uf.upgrade_set(str(u.root), {"DSP": ("dsp.bin", b""), "MAINAPP": ("app.bin", app)}, under="web")
    (u.root / "web/proj/up1/dsp.bin").unlink()
    uf.write(str(u.root), "up.bin", uf.firmware(uf.code(50 * 1024, 22), uf.APP))
    c = u.connect()
    u.up_to_transfer(c)
    u.session.child.sendline('kp_upgrade_by_tftp_2 "%s", "web"' % SERVER)
    u.session.child.expect_exact("[UPGRADE] PATH: ", timeout=30)
    c.send("PgmTran -i %s get up.bin up.bin\n" % SERVER)
    c.expect_exact("125 Transfer Starting" + NL)
    c.send("PgmReset\n")
    c.expect_exact("200 Command Okay." + NL, timeout=60)
    assert c.before == "", "no result line: the transfer did not run"
    u.session.child.expect_exact("module run 1 ended: whole-chip reset", timeout=60)
    run1 = u.session.child.before
    assert "## MAIN : SUCCESS" in run1, "the set ended before the reset"
    u.session.wait_prompt(60)
    assert "tftp_filename = up.bin" not in u.console()
    u.session.stop()
    img = u.image()
    assert bytes(img.section("IMG2")[:len(app) - 61]) == app[61:]
    assert img.env()["IMAGE_INDEX"] == "2" and img.env()["IMAGE2_VER"] == "0401"
