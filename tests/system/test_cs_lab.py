"""The whole module in its lab against the call-server simulator in "lan", in
scaled time: registration in each flavour, link tests at the server's
period, key presses at the control socket arriving as event datagrams, the
LED order forms lighting, blinking and clearing LEDs read back through the
control socket, slot rotation over a silent primary and the return to it,
the WAN cable, hostile datagrams, and the server's set-up order answered
and applied (the module restarts on the address it was given)."""
import subprocess
import sys
import time

import pexpect

import pytest

from app_fixtures import env, flashimg
from conftest import needs_subsystem
from cs_fixtures import cssim
from lab_fixtures import PYTHON, TOOLS, lab, wait_for  # noqa: F401

sys.path.insert(0, str(TOOLS))
from aomctl import Control  # noqa: E402

SCALE = 10
SCALED = ("--clock", "scaled", "--scale", str(SCALE))
SERVER = "192.168.1.1"   # lan's own address
BACKUP = "192.168.1.2"
MODULE = "192.168.1.3"


class Cs:
    """The module in a lab with the simulator as a peer."""

    def __init__(self, lab, tmp_path, slots, settings=None, clock=SCALED):
        workdir = tmp_path / "lab0"  # where the lab fixture keeps the first session's flash
        workdir.mkdir(exist_ok=True)
        settings = {"SYSTEM_IP": SERVER, "PHONE_ID": "2001", "PHONE_PASS": "0917", **(settings or {})}
        for k, v in settings.items():
            flashimg(str(workdir / "flash.img"), "setenv", k, v)
        self.session = lab(*clock, prompt=False)
        spec = "+".join(slots)
        self.session.peer("cssim", slots=spec, args="--period 5")
        sock = self.session.state_dir / "cssim.sock"
        wait_for(lambda: sock.exists(), timeout=10, what="the simulator's control socket")
        self.sim = cssim.SimClient(str(sock))
        self.session.wait_prompt(60)
        control = self.session.state_dir / "control.sock"
        wait_for(lambda: control.exists(), timeout=30, what="the module's control socket")
        self.ctl = Control(str(control))

    def wait(self, pred, timeout=20, since=0):
        ev = self.sim.wait_for(pred, timeout, since)
        assert ev is not None, "no such event; the last: %s" % self.sim.events(max(0, self.sim.mark() - 6))
        return ev

    def registered(self, timeout=30, since=0, **match):
        reg = self.wait(lambda e: e["kind"] == "registered" and all(e.get(k) == v for k, v in match.items()),
                        timeout, since)
        self.wait(lambda e: e["kind"] == "rx" and e.get("name") == "WIDE_LINK_TEST", 10, reg["n"])
        return reg

    def drain(self, quiet=1.0, limit=60):
        """Reads the console until it has been quiet for a while: the module
        prints a line per refused order, and a console nobody reads stalls it."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                self.session.child.read_nonblocking(65536, timeout=quiet)
            except pexpect.TIMEOUT:
                return
            except pexpect.EOF:
                return

    def led(self, n):
        return self.ctl.leds()[n]

    def close(self):
        self.ctl.close()
        self.sim.close()


@pytest.fixture
def cs(lab, tmp_path):
    made = []

    def make(slots, settings=None, clock=SCALED):
        c = Cs(lab, tmp_path, slots, settings, clock)
        made.append(c)
        return c

    yield make
    for c in made:
        c.close()


def rx(name):
    return lambda e: e["kind"] == "rx" and e.get("name") == name


@pytest.mark.parametrize("flavour", ["kp", "iap"])
def test_registration_link_tests_keys_and_leds(cs, flavour):
    c = cs([SERVER + ":" + flavour])
    reg = c.registered()
    assert reg["flavour"] == flavour
    first = c.wait(rx("WIDE_LINK_TEST"), 10, reg["n"])
    second = c.wait(rx("WIDE_LINK_TEST"), 10, first["n"] + 1)
    assert 4 <= (second["t"] - first["t"]) * SCALE <= 7, "the server's period of 5 s"
    if flavour == "kp":
        assert {first["port"], second["port"]} == {6000, 9000}
    # a key at the matrix: row 1, column 0 is key id 0x41
    mark = c.sim.mark()
    c.ctl.tap(1, 0, 300)
    key = c.wait(lambda e: e["kind"] == "key", 10, mark)
    assert key["key"] == 0x41 and key["event"] == "key"
    # LED orders of the flavour's forms
    if flavour == "kp":
        c.sim.command("table - 4=7 9=0")
    else:
        c.sim.command("iapled - 4 7")
    wait_for(lambda: c.led(4) == 1, timeout=5, what="LED 4 lit")
    c.sim.command("aomled - 9 1")
    wait_for(lambda: c.led(9) == 1, timeout=5, what="LED 9 lit by the plug-and-play form")
    c.sim.command("aomled - 9 0")
    wait_for(lambda: c.led(9) == 0, timeout=5, what="LED 9 cleared")
    assert [v for v in c.sim.events() if v["kind"] == "violation"] == []


def test_blink_rates_of_an_led_order(cs):
    c = cs([SERVER + ":iap"])
    c.registered()
    stream = Control(str(c.session.state_dir / "control.sock"))
    try:
        stream.watch()
        c.sim.command("iapaom - 12 10")  # cadence 10: blink at rate 2, 250 ticks a phase
        changes = []
        for led, lit, tick in stream.changes():
            if led == 12:
                changes.append((lit, tick))
            if len(changes) >= 5:
                break
        periods = [b[1] - a[1] for a, b in zip(changes[1:], changes[2:])]
        assert all(240 <= p <= 260 for p in periods), periods
    finally:
        stream.close()


def test_silent_primary_rotation_and_return(cs):
    c = cs([SERVER + ":kp", BACKUP + ":iap"], {"SYSTEM_IP_2": BACKUP})
    c.sim.command("silent 1")
    reg = c.registered(timeout=60, slot=2)
    starts = [e for e in c.sim.events() if e["kind"] == "rx" and e.get("name") == "WIDE_PHONE_START"
              and e["n"] < reg["n"]]
    slot1 = [e["t"] for e in starts if e["slot"] == 1]
    assert len(slot1) >= 3
    moved = [e["t"] for e in starts if e["slot"] == 2][0]
    assert 27 <= (moved - slot1[-3]) * SCALE <= 33, "three requests to slot 1, 10 s apart, then slot 2"
    c.sim.command("answer 1")
    back = c.registered(timeout=40, since=reg["n"] + 1, slot=1)
    assert back["flavour"] == "kp"


def test_wan_cable_leds(cs):
    c = cs([SERVER + ":kp"])
    c.registered()
    mark = c.sim.mark()
    c.session.cable("lan", False)
    wait_for(lambda: all(c.led(n) == 1 for n in range(36, 40)), timeout=10, what="LEDs 36-39 lit")
    c.session.cable("lan", True)
    wait_for(lambda: all(c.led(n) == 0 for n in range(36, 40)), timeout=10, what="LEDs 36-39 off")
    c.wait(rx("WIDE_LINK_TEST"), 40, mark)


def test_hostile_datagrams_leave_the_module_registered(cs):
    c = cs([SERVER + ":kp"])
    c.registered()
    hostile = ["", "7e", "7e80" + "00" * 9, "00" * 12, "7e80" + "00" * 509, "7e80" + "00" * 510,
               "7e80" + "00" * 1498, "7f80" + "00" * 30, cssim.proto.message(0x55, 3, bytes(20)).hex(),
               cssim.proto.message(0x11, 240, b"\x01\0\0\0" + b"1" * 60).hex()]
    hostile += [cssim.proto.message(0x11, 241, bytes([i, 1])).hex() for i in range(64, 256, 7)]
    for _ in range(20):
        for h in hostile:
            c.sim.command("raw 1 %s %s" % (MODULE, h or "00"))
        c.drain(quiet=0.2)
    c.drain()
    mark = c.sim.mark()
    c.sim.command("alive -")
    c.wait(rx("LARGE_AOM_ALIVE_RES"), 10, mark)
    c.wait(rx("WIDE_LINK_TEST"), 10, mark)
    assert all(c.led(n) == 0 for n in range(64)), "no LED order from the hostile ones"


def link_tests_until_registration_ends(c, since):
    """The link tests the module sends from event since on until it asks to
    register again, and that request."""
    tests = []
    while True:
        ev = c.wait(lambda e: e["kind"] == "rx" and e.get("name") in ("WIDE_LINK_TEST", "WIDE_PHONE_START"),
                    30, since)
        if ev["name"] == "WIDE_PHONE_START":
            return tests, ev
        tests.append(ev)
        since = ev["n"] + 1


def test_a_kp_server_that_never_answers_a_link_test_loses_the_module_at_the_first_expiry(cs):
    c = cs([SERVER + ":kp"])
    c.sim.command("linktest 1 off")
    reg = c.registered()
    tests, again = link_tests_until_registration_ends(c, reg["n"])
    assert len(tests) == 1, "no limit given yet: the first unanswered link test ends the registration"
    assert 4 <= (again["t"] - tests[0]["t"]) * SCALE <= 7, "at the first expiry of the 5 s period"


def test_the_kp_limit_a_server_gave_holds_after_a_re_registration(cs):
    c = cs([SERVER + ":kp"])
    c.sim.command("period 1 5 2")
    reg = c.registered()
    c.wait(lambda e: e["kind"] == "tx" and e.get("name") == "LARGE_LINK_TEST", 10, reg["n"])
    c.sim.command("linktest 1 off")
    mark = c.sim.mark()
    c.sim.command("reregister -")
    again = c.registered(since=mark)
    tests, _ = link_tests_until_registration_ends(c, again["n"])
    assert len(tests) == 3, "the first test and two more: the limit 2 given before the re-registration"


def test_a_flood_from_the_pc_leaves_keys_and_link_tests_flowing(cs):
    """1,000 datagrams a second from "pc" at the signal port, in real time
    (the rate is the module's: its receive task polls every 2 ticks)."""
    c = cs([SERVER + ":kp"], clock=())
    reg = c.registered(timeout=40)
    flood = c.session.popen("pc", [PYTHON, "-c", FLOOD, MODULE, "1000", "20"], stdout=subprocess.PIPE)
    try:
        assert flood.stdout.readline().strip() == b"flooding"
        mark = c.sim.mark()
        for n in range(12):
            c.ctl.tap(0x40 + n, 100)
            c.sim.command("alive -")  # the server's own datagrams must get through the flood
            time.sleep(0.8)
        c.drain(quiet=0.2)
        keys = [e for e in c.sim.events(mark) if e["kind"] == "key"]
        assert [k["key"] for k in keys] == [0x40 + n for n in range(12)]
        answers = [e for e in c.sim.events(mark) if e["kind"] == "rx" and e.get("name") == "LARGE_AOM_ALIVE_RES"]
        assert len(answers) == 12, "every alive request of the server answered"
        first = c.wait(rx("WIDE_LINK_TEST"), 10, mark)
        c.wait(rx("WIDE_LINK_TEST"), 10, first["n"] + 1)  # link tests every 5 s, answered
        again = [e for e in c.sim.events(reg["n"] + 1) if e["kind"] == "rx" and e.get("name") == "WIDE_PHONE_START"]
        assert again == [], "the module stayed registered"
    finally:
        flood.kill()
        flood.wait()
    assert flood.returncode is not None


# Sends a server-looking alive request from this host to ADDRESS:6000 at RATE
# a second for SECONDS.
FLOOD = """\
import socket, sys, time
addr, rate, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
data = bytes.fromhex("7e80ffff000c06101011" "11aa")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
print("flooding", flush=True)
start = time.monotonic()
n = 0
while time.monotonic() - start < seconds:
    s.sendto(data, (addr, 6000))
    n += 1
    ahead = n / rate - (time.monotonic() - start)
    if ahead > 0:
        time.sleep(ahead)
"""


@needs_subsystem("cmdline")
def test_setup_order_is_answered_and_applied(cs):
    c = cs([SERVER + ":kp"])
    reg = c.registered()
    mark = c.sim.mark()
    c.sim.command("setup - static 192.168.1.7 255.255.254.0 192.168.1.1 %s 3003 1234 1F4" % SERVER)
    c.wait(rx("LARGE_AOM_SETUP_RES"), 10, mark)
    # the module starts again on the address it was given and registers from it
    again = c.registered(timeout=90, since=mark, ip="192.168.1.7")
    assert again["n"] > reg["n"]
    stored = env(c.session.dir / "flash.img")
    assert stored["IPA"] == "192.168.1.7" and stored["PHONE_ID"] == "3003"
    assert stored["BLINE_ESWITCH"] == "esw(3,0)host:file e=192.168.1.7:fffffe00 g=192.168.1.1"
    assert stored["BLINE_MAC0"] == "cpmac(0,0)host:file e=192.168.1.7:fffffe00 g=192.168.1.1"
