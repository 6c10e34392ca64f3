"""The firmware upgrade in the lab, in scaled time, against tftpd-hpa and
nginx-light in "lan": a whole upgrade set ordered by the call server and
one run from the shell over HTTP write the DSP and application images
byte-exact into their sections and the right bank with their keys, and the
module restarts into the new bank; "dl" by hand; refused files and servers
leave the flash untouched and the module running; a second starter is
refused while one runs; a kill in the middle of an image write leaves the
old image to start from; the LED bands of a download at the control
socket."""
import os
import signal
import sys
import time

import pytest

from conftest import needs_subsystem
from cs_fixtures import cssim
from lab_fixtures import TOOLS, lab, wait_for  # noqa: F401
from test_board_lab import module_pid
import upgrade_fixtures as uf

sys.path.insert(0, str(TOOLS))
import flashimg as fi  # noqa: E402
from aomctl import Control  # noqa: E402

pytestmark = needs_subsystem("upgrade")

SCALE = 10
SCALED = ("--clock", "scaled", "--scale", str(SCALE))
SERVER = "192.168.1.1"  # lan's own address: simulator, TFTP and HTTP
STALLER = "192.168.1.5"
SETTINGS = {"SYSTEM_IP": SERVER, "PHONE_ID": "2001", "PHONE_PASS": "0917", "IMAGE_INDEX": "1",
            "IMAGE1_VER": "0100", "LAB_MARK": "kept"}
OLD_IMAGE = uf.code(64 * 1024, 99)  # what bank 1 holds before any upgrade


class Upg:
    """The module in a lab with the simulator, tftpd-hpa and nginx-light in "lan"."""

    def __init__(self, lab, tmp_path, settings=None, flavour="kp"):
        self.root, self.flash = uf.lab_files(tmp_path, OLD_IMAGE, {**SETTINGS, **(settings or {})})
        self.session = lab(*SCALED, prompt=False)
        self.session.peer("cssim", slots=SERVER + ":" + flavour, args="--period 5")
        self.session.peer("tftpd", root=str(self.root))
        self.session.peer("nginx", root=str(self.root), address=SERVER)
        sock = self.session.state_dir / "cssim.sock"
        wait_for(sock.exists, timeout=10, what="the simulator's control socket")
        self.sim = cssim.SimClient(str(sock))
        self.session.wait_prompt(60)
        self.registered()

    def registered(self, since=0, timeout=60):
        ev = self.sim.wait_for(lambda e: e["kind"] == "registered", timeout, since)
        assert ev is not None, "the module did not register"
        return ev

    def shell(self, line, timeout=120):
        return self.session.command(line, timeout=timeout)

    def dl(self, type_, path, timeout=120):
        return self.shell('dbgcmd "dl tftp %d %s %s"' % (type_, SERVER, path), timeout)

    def image(self):
        return fi.Image.load(str(self.flash))

    def close(self):
        self.sim.close()


@pytest.fixture
def upg(lab, tmp_path):
    made = []

    def make(**kw):
        u = Upg(lab, tmp_path, **kw)
        made.append(u)
        return u

    yield make
    for u in made:
        u.close()


def untouched(img):
    """The image sections as before any upgrade."""
    return (bytes(img.section("IMG1")[:len(OLD_IMAGE)]) == OLD_IMAGE and
            all(b == 0xFF for b in img.section("IMG2")) and all(b == 0xFF for b in img.section("DSP")))


def test_a_server_order_runs_a_set_and_the_module_starts_its_new_bank(upg):
    app = uf.firmware(uf.code(300 * 1024, 1), uf.APP, version="0205")
    dsp = uf.firmware(uf.code(40 * 1024, 2), uf.DSP, version="0031")
    u = upg()
    uf.upgrade_set(str(u.root), {"MAINAPP": ("app.bin", app), "DSP": ("dsp.bin", dsp)})
    ctl = Control(str(u.session.state_dir / "control.sock"))
    ctl.watch()
    mark = u.sim.mark()
    u.sim.command("tftp 1 " + SERVER)
    u.sim.command("refuse 1 1")  # the next registration answer orders an upgrade
    u.sim.command("reregister -")
    u.session.child.expect_exact("[UPGRADE] PATH: proj/up1/qvpfile.ini", timeout=60)
    u.sim.command("refuse 1 off")
    # the bands of the download: LEDs 0-11 at the start, then from dark upwards
    lit = set()
    deadline = time.monotonic() + 60
    for led, on, _tick in ctl.changes():
        if on:
            lit.add(led)
        if {0, 11}.issubset(lit) or time.monotonic() > deadline:
            break
    ctl.close()
    assert {0, 1, 11} <= lit and max(lit) < 12
    u.session.child.expect_exact("## MAIN : SUCCESS", timeout=120)
    u.session.child.expect_exact("## DSP : SUCCESS", timeout=30)
    u.session.child.expect_exact("module run 1 ended: whole-chip reset", timeout=60)
    u.registered(since=mark + 1)
    # the old run may register once more before its reset: the new bank's
    # version comes with the new run's registration
    deadline = time.monotonic() + 60
    while True:
        module = [m for m in u.sim.modules() if m["ip"] == "192.168.1.3"][0]
        if module["version"] == "0205" or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert module["version"] == "0205", module
    u.session.stop()
    img = u.image()
    assert bytes(img.section("IMG2")[:len(app) - 61]) == app[61:]
    assert bytes(img.section("DSP")[:len(dsp) - 61]) == dsp[61:]
    assert bytes(img.section("IMG1")[:len(OLD_IMAGE)]) == OLD_IMAGE
    e = img.env()
    assert (e["IMAGE_INDEX"], e["IMAGE2_VER"], e["IMAGE2_SIZE"], e["IMAGE2_NAME"]) == \
        ("2", "0205", str(300 * 1024), "app.bin")
    assert (e["DSP_VER"], e["DSP_SIZE"], e["DSP_NAME"], e["DSP_DATE"]) == ("0031", str(40 * 1024), "dsp.bin",
                                                                           "2024-05-06")
    assert (e["PROJECT_DIR"], e["UPGRADE_DIR"], e["IPA_SVR"], e["UPGRADE"]) == ("proj", "up1", SERVER, "SUCCESS")
    assert e["LAB_MARK"] == "kept"


def test_a_set_over_http_from_the_shell(upg):
    app = uf.firmware(uf.code(200 * 1024, 3), uf.APP, version="0301")
    dsp = uf.firmware(uf.code(20 * 1024, 4), uf.DSP, version="0032")
    u = upg()
    uf.upgrade_set(str(u.root), {"DSP": ("d.bin", dsp), "MAINAPP": ("a.bin", app)}, under="web")
    out = u.shell('kp_upgrade_by_http "%s", "web"' % SERVER, timeout=180)
    assert "value = 1 = 0x1" in out, out
    assert "[UPGRADE:" in out and "PATH: /web/proj/up1/a.bin" in out
    u.session.stop()
    img = u.image()
    assert bytes(img.section("IMG2")[:len(app) - 61]) == app[61:]
    assert bytes(img.section("DSP")[:len(dsp) - 61]) == dsp[61:]
    assert img.env()["IMAGE_INDEX"] == "2"


def test_dl_by_hand_writes_the_other_bank_and_restarts(upg):
    app = uf.firmware(uf.code(100 * 1024, 5), uf.APP, version="0207")
    u = upg()
    uf.write(str(u.root), "img/app.bin", app)
    mark = u.sim.mark()
    u.session.child.sendline('dbgcmd "dl tftp 1 %s img/app.bin"' % SERVER)
    u.session.child.expect_exact("\n[UPGRADE]Reboot... for Restart!", timeout=120)
    u.session.child.expect_exact("module run 1 ended: whole-chip reset", timeout=60)
    u.registered(since=mark)
    u.session.stop()
    img = u.image()
    assert bytes(img.section("IMG2")[:len(app) - 61]) == app[61:]
    e = img.env()
    assert (e["IMAGE_INDEX"], e["IMAGE2_NAME"], e["IMAGE2_VER"]) == ("2", "img/app.bin", "0207")


def staller(u):
    """A server on STALLER:80 in "lan" that takes connections and never answers."""
    u.session.lab.check("lan", ["ip", "addr", "add", STALLER + "/24", "dev", "eth0"], quiet=True)
    code = ("import socket,time\ns=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
            "s.bind(('%s',80));s.listen(5)\nkeep=[]\nwhile True:\n c,_=s.accept();keep.append(c)\n" % STALLER)
    return u.session.popen("lan", ["/usr/bin/python3", "-c", code])


REFUSALS = {
    "wrong-vendor": ("dl", lambda: uf.firmware(uf.code(50000, 6), uf.APP, vendor=b"TAVIROM"),
                     "[UPGRADE]Wrong vendor image... Cancel download!"),
    "corrupt-checksum": ("dl", lambda: uf.firmware(uf.code(50000, 7), uf.APP, code_sum=12345),
                         "[UPGRADE]WARNING: Bad image checksum, expected=0x00003039"),
    "truncated": ("dl", lambda: uf.firmware(uf.code(50000, 8), uf.APP)[:-3000],
                  "[UPGRADE]WARNING: File too short for specified image length"),
    "http-404": ("http", None, "Status code : 404"),
    "http-stall": ("stall", None, "ERROR - Read Timeout before response !!"),
}


@pytest.mark.parametrize("case", sorted(REFUSALS))
def test_a_refused_file_or_server_leaves_the_flash_and_the_module_running(upg, case):
    how, make, says = REFUSALS[case]
    u = upg()
    if how == "dl":
        uf.write(str(u.root), "bad.bin", make())
        out = u.dl(1, "bad.bin")
    elif how == "http":
        uf.upgrade_set(str(u.root), {"MAINAPP": ("app.bin", b"")})
        os.remove(str(u.root / "proj/up1/app.bin"))
        out = u.shell('kp_upgrade_by_http "%s", ""' % SERVER, timeout=180)
    else:
        staller(u)
        out = u.shell('kp_upgrade_by_http "%s", ""' % STALLER, timeout=180)
    assert says in out, out
    assert "Reboot" not in out
    assert "value = " in u.shell("i")  # the shell answers: the module runs
    u.session.stop()
    img = u.image()
    assert untouched(img)
    assert img.env()["IMAGE_INDEX"] == "1" and img.env()["LAB_MARK"] == "kept"


def test_a_second_starter_is_refused_while_a_set_runs(upg):
    app = uf.firmware(uf.code(1500 * 1024, 9), uf.APP)
    u = upg(flavour="iap")
    uf.upgrade_set(str(u.root), {"MAINAPP": ("app.bin", app)})
    u.sim.command("download - " + SERVER)
    u.session.child.expect_exact("tftp_filename = proj/up1/app.bin", timeout=60)
    out = u.dl(1, "proj/up1/app.bin")
    assert "[UPGRADE]Start Upgrade(TFTP)" not in out and "Software upgrade commands" not in out, out
    u.session.child.expect_exact("## MAIN : SUCCESS", timeout=180)


KILL_AT = ["\nErase", "\nWrite", "Application(IMAGE 2) image upgrade done."]


@pytest.mark.parametrize("point", KILL_AT, ids=["erase", "write", "keys"])
def test_a_kill_during_an_image_write_leaves_the_old_image_to_start(upg, lab, tmp_path, point):
    app = uf.firmware(uf.code(1200 * 1024, 10), uf.APP, version="0209")
    u = upg()
    uf.write(str(u.root), "big.bin", app)
    pid = module_pid(u.session)
    u.session.child.sendline('dbgcmd "dl tftp 1 %s big.bin"' % SERVER)
    u.session.child.expect_exact(point, timeout=180)
    os.kill(pid, signal.SIGKILL)
    u.session.child.expect_exact("killed by signal %d" % signal.SIGKILL, timeout=30)
    u.session.stop()
    before = u.image()
    assert bytes(before.section("IMG1")[:len(OLD_IMAGE)]) == OLD_IMAGE
    e = before.env()
    assert e["LAB_MARK"] == "kept" and e["IMAGE1_VER"] == "0100"
    assert e["IMAGE_INDEX"] in ("1", "2")
    if e["IMAGE_INDEX"] == "2":  # only once the whole new bank and its keys are in
        assert bytes(before.section("IMG2")[:len(app) - 61]) == app[61:]
        assert e["IMAGE2_VER"] == "0209"
    # a clean start on the same flash, as after a power cut
    again = tmp_path / "lab1"
    again.mkdir()
    (again / "flash.img").symlink_to(u.flash)
    s2 = lab(*SCALED)
    assert "value = " in s2.command("i")
    s2.stop()
    after = fi.Image.load(str(u.flash))
    assert bytes(after.section("IMG1")[:len(OLD_IMAGE)]) == OLD_IMAGE
    assert after.env()["LAB_MARK"] == "kept"
