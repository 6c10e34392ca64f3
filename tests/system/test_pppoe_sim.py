"""The access-concentrator simulator as a person meets it: its help, its
commands through the control socket and what it refuses, in a lab of its
own with no module; a discovery from hand-made frames on the module's end
of the wire, answered as PPPoE asks (the offer echoes the host's tag, a
request without the offer's cookie gets no session)."""
import os
import struct
import subprocess

import pytest

from conftest import needs_subsystem
from lab_fixtures import PYTHON, TOOLS, wait_for
from labkit import peers
from labkit.lab import LAN_WIRE, Lab

from acsim import proto as P
from acsim.control import SimClient

pytestmark = needs_subsystem("pppoe")


def test_help_names_every_option():
    r = subprocess.run([PYTHON, str(TOOLS / "acsim"), "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0
    for option in ("--secret", "--auth", "--dns", "--address", "--no-own-address", "--no-echo", "--control"):
        assert option in r.stdout
    r = subprocess.run([PYTHON, str(TOOLS / "acsim")], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2 and "--secret" in r.stderr, "the secret is asked for"


# A discovery stage as a host sends it from the module's end of the wire.
SENDER = r"""
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x8863))
s.bind((sys.argv[1], 0))
s.settimeout(5)
for hexframe in sys.argv[2:]:
    s.send(bytes.fromhex(hexframe))
    print(s.recv(2000).hex(), flush=True)
"""


@pytest.fixture
def concentrator(tmp_path):
    with Lab(state_dir=str(tmp_path / "state")) as lab:
        lab.check("module", ["ip", "link", "set", LAN_WIRE, "up"])
        peers.start(lab, "acsim", secret="s3cret", log=str(tmp_path / "acsim.log"))
        sock = os.path.join(lab.state_dir, "acsim.sock")
        wait_for(lambda: os.path.exists(sock), timeout=20, what="the control socket")
        client = SimClient(sock)
        yield lab, client
        client.close()


def test_commands_and_what_they_refuse(concentrator):
    _lab, c = concentrator
    assert "terminate" in c.command("help")
    assert c.command("sessions") == []
    assert c.command("auth mschap,pap") == "auth mschap,pap"
    assert c.command("dns 10.64.0.53") == "dns 10.64.0.53"
    assert c.command("secret other") == "secret changed"
    for bad in ("echo maybe", "auth radius", "dns 10.64.0", "address", "padt", "nonsense"):
        with pytest.raises(Exception):
            c.command(bad)
    assert "other" not in (c.command("log 50") or "")


def test_a_discovery_from_hand_made_frames(concentrator):
    lab, c = concentrator
    host = b"\x02\x00\x00\x00\x00\x01"
    uniq = (P.TAG_HOST_UNIQ, struct.pack("!I", 0xC0FFEE))
    padi = P.ether(P.BROADCAST, host, P.ETH_DISCOVERY,
                   P.pppoe(P.PADI, 0, P.tags([(P.TAG_SERVICE_NAME, b""), uniq])))
    r = lab.run("module", [PYTHON, "-c", SENDER, LAN_WIRE, padi.hex()], timeout=30)
    assert r.returncode == 0, r.stderr
    pado = bytes.fromhex(r.stdout.split()[0])
    dst, src, _etype, code, sid, payload = P.parse_frame(pado)
    assert (dst, code, sid) == (host, P.PADO, 0)
    tags = dict(P.parse_tags(payload))
    assert tags[P.TAG_HOST_UNIQ] == uniq[1], "the host's tag comes back"
    cookie = tags[P.TAG_AC_COOKIE]
    good = P.ether(src, host, P.ETH_DISCOVERY, P.pppoe(P.PADR, 0, P.tags(
        [(P.TAG_SERVICE_NAME, b""), uniq, (P.TAG_AC_COOKIE, cookie)])))
    forged = P.ether(src, host, P.ETH_DISCOVERY, P.pppoe(P.PADR, 0, P.tags(
        [(P.TAG_SERVICE_NAME, b""), uniq, (P.TAG_AC_COOKIE, b"\0" * 8)])))
    r = lab.run("module", [PYTHON, "-c", SENDER, LAN_WIRE, forged.hex(), good.hex()], timeout=30)
    refused, granted = (P.parse_frame(bytes.fromhex(h)) for h in r.stdout.split())
    assert (refused[3], refused[4]) == (P.PADS, 0)
    assert P.TAG_GENERIC_ERROR in dict(P.parse_tags(refused[5]))
    assert granted[3] == P.PADS and granted[4] != 0
    assert [s["session"] for s in c.command("sessions")] == [granted[4]]
