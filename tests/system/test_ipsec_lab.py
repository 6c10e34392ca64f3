"""IPsec switching in the lab, on the real clock (the capability check's
windows are tens of milliseconds): two modules, one in the module's own
namespace and one on the LAN, check each other and both report the peer; a
silent peer, a peer with another text, and the right text from another
address each give 0; the tunnel opens and closes, and no key ever reaches
the console."""
import re
import subprocess
import time

import pexpect
import pytest

from app_fixtures import expect_lines, flashimg
from conftest import PROMPT, aom_bin, needs_subsystem
from lab_fixtures import PYTHON, lab  # noqa: F401

pytestmark = needs_subsystem("ipsec")

REAL = ("--clock", "real")
MODULE = "192.168.1.3"
LAN = "192.168.1.1"
SECOND = "192.168.1.4"
ELSEWHERE = "192.168.1.5"
# every module sends and expects this text
CHK_TEXT = "AOM-IPSEC-CAPABLE-V1.0"
DELIVERED_KEYS = ("mordafinch", "plumbergate", "9d1c47b0e25a83f6c07e19b4a2d5f380")
CLIENT_STARTED = "no valid server address"

# The peer on the LAN: binds 10009, says so, and answers the first datagram
# it gets with a reply (hex, may be empty: silent) from a source address;
# then prints what it got, one hex datagram per line.
RESPONDER = """\
import select, socket, sys
own, reply, source = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((own, 10009))
print("ready", flush=True)
got = []
while select.select([s], [], [], 1)[0]:
    data, _ = s.recvfrom(2048)
    got.append(data)
    if len(got) == 1 and reply:
        out = s if source == own else socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if out is not s:
            out.bind((source, 0))
        out.sendto(reply, (sys.argv[4], 10009))
for d in got:
    print(d.hex(), flush=True)
"""


def started(s):
    expect_lines(s.console, ["[BOOTMSG] Operation mode is Static", CLIENT_STARTED])


def value_of(child, timeout=20):
    child.expect(r"value = (-?\d+) = 0x", timeout=timeout)
    v = int(child.match.group(1))
    child.expect_exact(PROMPT, timeout=timeout)
    return v


class SecondModule:
    """A second module on the LAN: lan's eth0 is its wire (lan's own address
    is taken off it, so that only the module's interface holds the subnet
    there), on a flash image of its own with its own address and MAC."""

    def __init__(self, s, tmp_path):
        image = tmp_path / "second.img"
        flashimg(image, "setenv", "BLINE_ESWITCH",
                 f"esw(3,0)host:file e={SECOND}:FFFFFE00 g={LAN}")
        flashimg(image, "setenv", "HWA_0", "00:e0:a6:66:46:b4")
        s.lab.check("lan", ["ip", "addr", "flush", "dev", "eth0"])
        argv = s.lab.cmd("lan", [aom_bin(), "--flash", str(image), "--lan-wire", "eth0", *REAL])
        self.log = open(tmp_path / "second-console.log", "w", encoding="utf-8")
        self.child = pexpect.spawn(argv[0], argv[1:], encoding="utf-8", timeout=30, logfile=self.log)
        self.child.expect_exact(CLIENT_STARTED, timeout=60)

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)
        self.log.close()


@pytest.fixture
def second(tmp_path):
    made = []

    def make(s):
        m = SecondModule(s, tmp_path)
        made.append(m)
        return m

    yield make
    for m in made:
        m.close()


def test_two_modules_report_each_other(lab, second):
    first = lab(*REAL)
    started(first)
    other = second(first)
    # the first ping through the second module's own interface makes each
    # known to the other, so that no check waits for ARP
    assert first.run("lan", ["ping", "-c", "1", "-W", "2", MODULE]).returncode == 0
    results = []
    # the two checks must start within about 30 ms of each other: the lines
    # go to both consoles back to back (without pexpect's pause before each
    # send), and a late start is tried again
    first.child.delaybeforesend = None
    other.child.delaybeforesend = None
    for _ in range(5):
        first.child.sendline(f'ipsec_chk_by_udp_string "{MODULE}", "{SECOND}"')
        other.child.sendline(f'ipsec_chk_by_udp_string "{SECOND}", "{MODULE}"')
        results.append((value_of(first.child), value_of(other.child)))
        if results[-1] == (1, 1):
            break
        time.sleep(0.5)
    assert results[-1] == (1, 1), results
    # and without the other one listening, neither has a peer
    other.close()
    assert first.value(f'ipsec_chk_by_udp_string "{MODULE}", "{SECOND}"') == 0


def respond(s, reply, source=LAN):
    if source != LAN:
        s.lab.check("lan", ["ip", "addr", "add", f"{source}/23", "dev", "eth0"], quiet=True)
    p = s.popen("lan", [PYTHON, "-c", RESPONDER, LAN, reply.hex(), source, MODULE],
                stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "ready"
    return p


def test_peers_that_are_not_capable(lab):
    s = lab(*REAL)
    started(s)
    cases = [
        ("the text from the peer", CHK_TEXT.encode(), LAN, 1),
        ("another text", b"AOM-IPSEC-CAPABLE-V0.9", LAN, 0),
        ("the text with more after it", CHK_TEXT.encode() + b"\0more", LAN, 0),
        ("the text from another address", CHK_TEXT.encode(), ELSEWHERE, 0),
        ("a silent peer", b"", LAN, 0),
    ]
    for what, reply, source, result in cases:
        p = respond(s, reply, source)
        assert s.value(f'ipsec_chk_by_udp_string "{MODULE}", "{LAN}"') == result, what
        out, _ = p.communicate(timeout=20)
        # the module sent its text twice, without a NUL
        assert out.split() == [CHK_TEXT.encode().hex()] * 2, (what, out)


def test_open_close_and_no_key_on_the_console(lab, tmp_path):
    workdir = tmp_path / "lab0"
    workdir.mkdir()
    # set before the start, so that the key is never typed on the console
    flashimg(workdir / "flash.img", "setenv", "IPSEC_IKE_PSK", "Lab-Tunnel-Key7")
    s = lab(*REAL)
    started(s)
    out = s.command(f'ipsec_open "{SECOND}"')
    assert "IPsec attached to the interface of 192.168.1.3" in out, out
    assert "======= IPSEC Open \n" in out, out
    assert "IKE peer 192.168.1.4 from 192.168.1.3: proposal ph1_g1_1, NOPFS, PSK ********" in out, out
    assert "no packet is protected" in out, out
    assert s.value("ipsec_get_status") == 1
    out = s.command(f'ipsec_close "{SECOND}"')
    assert "======= IPSEC Close \n" in out, out
    assert s.value("ipsec_get_status") == 0
    out = s.command("ipsecShowIf")
    assert "IPsec is attached to no interface" in out, out
    out = s.command(f'ipsecMKMNullTransportInit "{MODULE}", "{SECOND}"')
    assert "IPsec configured for MKM transport with NULL encryption." in out, out
    s.command("ipsecShow")
    out = s.command("sh_printenv")
    assert re.search(r"^IPSEC_IKE_PSK\s+\*{8}$", out, re.M), out
    s.stop()
    s.child.logfile.flush()
    console = (tmp_path / "console.log").read_text(errors="replace")
    for key in ("Lab-Tunnel-Key7",) + DELIVERED_KEYS:
        assert key not in console, key
