"""The 802.1X supplicant in the lab, in scaled time: hostapd (driver=wired,
its own EAP server, an MD5 user, EAPOL version 1) on the LAN authenticates
the module; a wrong password holds it for 60 s before it starts again; with
no authenticator it sends three EAPOL-Starts 30 s apart and then counts as
authenticated; hand-made EAPOL frames whose lengths do not hold change
nothing."""
import re
import struct

from app_fixtures import expect_lines, flashimg
from conftest import needs_subsystem
from lab_fixtures import MODULE_MAC, lab, wait_for  # noqa: F401

pytestmark = needs_subsystem("dot1x")

SCALE = 10
SCALED = ("--clock", "scaled", "--scale", str(SCALE))
PAE_GROUP = "01:80:c2:00:00:03"
IDENTITY = "desk7"
PASSWORD = "s3cret-Md5"
AUTHENTICATED = "Supp Authenticated:6"


def prepare(tmp_path, identity=IDENTITY, password=PASSWORD):
    """The first session's flash with 802.1X on."""
    workdir = tmp_path / "lab0"
    workdir.mkdir(exist_ok=True)
    image = str(workdir / "flash.img")
    for key, value in (("8021X_ENABLE", "1"), ("8021X_ID", identity), ("8021X_PWD", password)):
        flashimg(image, "setenv", key, value)


def mac(b):
    return ":".join(f"{x:02x}" for x in b)


def eapol_frames(pcap):
    """(time, source, destination, EAPOL type, body) of each EAPOL frame of a capture."""
    data = pcap.read_bytes()
    out = []
    at = 24
    while at + 16 <= len(data):
        sec, usec, incl, _orig = struct.unpack_from("=IIII", data, at)
        frame = data[at + 16:at + 16 + incl]
        at += 16 + incl
        if len(frame) >= 18 and frame[12:14] == b"\x88\x8e":
            length = struct.unpack_from("!H", frame, 16)[0]
            out.append((sec + usec / 1e6, mac(frame[6:12]), mac(frame[0:6]), frame[15],
                        frame[18:18 + length]))
    return out


def sent_by_module(pcap, eapol_type=None):
    return [f for f in eapol_frames(pcap)
            if f[1] == MODULE_MAC and (eapol_type is None or f[3] == eapol_type)]


def show(s):
    return s.command("usrDot1xSuppShow")


def hostapd_log(s):
    path = s.state_dir / "hostapd.log"
    return path.read_text(errors="replace") if path.exists() else ""


def test_hostapd_authenticates_the_module(lab, tmp_path):
    prepare(tmp_path)
    s = lab(*SCALED, lab_args=["--peer", f"hostapd:user={IDENTITY},password={PASSWORD}"])
    expect_lines(s.console, ["802.1x initialized......  [user_id:desk7]",
                             "[EAP-MD5] Authentication Success"])
    wait_for(lambda: f"CTRL-EVENT-EAP-SUCCESS {MODULE_MAC}" in hostapd_log(s), timeout=20,
             what="hostapd's EAP success")
    assert "IEEE 802.1X: authorizing port" in hostapd_log(s)
    # authorised once authWhile (30 s) runs out after the answer
    expect_lines(s.console, [AUTHENTICATED], timeout=30 / SCALE + 20)
    assert "AUTHENTICATED (6), authorised" in show(s)

    ours = sent_by_module(s.pcap_path)
    assert all(f[2] == PAE_GROUP for f in ours), ours
    assert ours[0][3] == 1 and ours[0][4] == b"", "an EAPOL-Start first"
    answers = [f[4] for f in ours if f[3] == 0]
    assert answers[0][0] == 2 and answers[0][4] == 1 and answers[0][5:] == IDENTITY.encode()
    assert answers[1][0] == 2 and len(answers[1]) == 22 and answers[1][4:6] == b"\x04\x10"
    log = (tmp_path / "console.log").read_text(errors="replace")
    assert PASSWORD not in log
    assert PASSWORD not in s.command("sh_printenv")


def test_a_wrong_password_holds_the_module_then_it_starts_again(lab, tmp_path):
    prepare(tmp_path, password="not-the-one")
    s = lab(*SCALED, lab_args=["--peer", f"hostapd:user={IDENTITY},password={PASSWORD}"])
    wait_for(lambda: f"CTRL-EVENT-EAP-FAILURE {MODULE_MAC}" in hostapd_log(s), timeout=30,
             what="hostapd's EAP failure")
    expect_lines(s.console, ["[EAP-MD5] Authentication FAILURE"])
    assert "HELD (5), unauthorised" in show(s)

    def failure_then_start():
        frames = eapol_frames(s.pcap_path)
        failed = [f[0] for f in frames if f[1] != MODULE_MAC and f[3] == 0 and f[4][:1] == b"\x04"]
        if not failed:
            return None
        again = [f[0] for f in sent_by_module(s.pcap_path, 1) if f[0] > failed[0]]
        return (failed[0], again[0]) if again else None

    failed, again = wait_for(failure_then_start, timeout=60 / SCALE + 20, what="a new EAPOL-Start")
    assert 57 <= (again - failed) * SCALE <= 64, "held for 60 s"


def test_without_an_authenticator_three_starts_then_authenticated(lab, tmp_path):
    prepare(tmp_path)
    s = lab(*SCALED)
    expect_lines(s.console, [AUTHENTICATED], timeout=90 / SCALE + 20)
    assert "AUTHENTICATED (6), authorised" in show(s)
    starts = sent_by_module(s.pcap_path, 1)
    assert len(starts) == 3, starts
    for a, b in zip(starts, starts[1:]):
        assert 27 <= (b[0] - a[0]) * SCALE <= 33, "30 s apart"
    assert len(sent_by_module(s.pcap_path)) == 3, "nothing but the starts"


SCAPY = r"""
import sys
from scapy.all import EAP, EAPOL, Ether, Raw, sendp
src, dst = sys.argv[1], sys.argv[2]
def send(layers):
    sendp(Ether(src=src, dst=dst, type=0x888e) / layers, iface="eth0", verbose=False)
identity = lambda i, **kw: EAP(code=1, id=i, type=1, **kw)
if sys.argv[3] == "bad":
    send(EAPOL(version=1, type=0, len=200) / identity(0x41))          # EAPOL length past the frame
    send(EAPOL(version=1, type=0) / identity(0x42, len=40))           # EAP length past the body
    send(EAPOL(version=1, type=0) / EAP(code=1, id=0x43, len=3))      # EAP length below its header
    send(EAPOL(version=1, type=9) / identity(0x44))                   # no EAPOL type
    send(EAPOL(version=1, type=0, len=5) / identity(0x45) / Raw(b"x" * 60))  # a long frame's tail
    send(EAPOL(version=1, type=0) / EAP(code=1, id=0x46, type=4) / Raw(b"\xc8" + b"c" * 16))
else:
    send(EAPOL(version=1, type=0) / identity(0x47))
"""


def test_frames_whose_lengths_do_not_hold_change_nothing(lab, tmp_path):
    prepare(tmp_path)
    s = lab(*SCALED)
    expect_lines(s.console, ["802.1x initialized......  [user_id:desk7]"])
    lan_mac = re.search(r"link/ether (\S+)", s.run("lan", ["ip", "-o", "link", "show", "eth0"]).stdout).group(1)

    def scapy(which):
        r = s.run("lan", ["/usr/bin/python3", "-c", SCAPY, lan_mac, MODULE_MAC, which])
        assert r.returncode == 0, r.stderr

    scapy("bad")
    wait_for(lambda: len([f for f in eapol_frames(s.pcap_path) if f[1] == lan_mac]) >= 6, timeout=20,
             what="the hand-made frames on the wire")
    expect_lines(s.console, ["Invalid MD5 Challenge..!!!"])
    answers = [f for f in sent_by_module(s.pcap_path) if f[3] == 0]
    assert answers == [], answers
    assert not re.search(r"receivedId (65|66|67|68|69)\b", show(s))
    # a frame that holds what it states is answered
    scapy("good")
    wait_for(lambda: [f for f in sent_by_module(s.pcap_path) if f[3] == 0], timeout=20,
             what="the answer to a sound request")
    answers = [f[4] for f in sent_by_module(s.pcap_path) if f[3] == 0]
    assert answers == [bytes([2, 0x47, 0, 10, 1]) + IDENTITY.encode()], answers
