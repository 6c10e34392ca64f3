"""PPPoE set-up of the whole module in its lab against the
access-concentrator simulator, in scaled time: CHAP, PAP, CHAP refused then
PAP, a wrong password, no peer address, name servers given or refused; the
module's address, route and name servers after the hand-over, the
completion and the registration with the call server over the PPP link;
NAT mode dials over the first MAC. Skipped while the build lacks PPPoE."""
import re
import subprocess

import pytest

from conftest import needs_subsystem
from lab_fixtures import lab  # noqa: F401  pylint: disable=unused-import
from pppoe_fixtures import (AC, CS, DNS1, DNS2, MODULE, SECRET, USER, env, named, pppoe,  # noqa: F401
                            wait_for)

pytestmark = needs_subsystem("pppoe")

# A name server for the lab's "lan" that answers every A question with one
# address and says on its output whom it answered.
DNS_STUB = r"""
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
print("ready", flush=True)
while True:
    q, peer = s.recvfrom(512)
    at, labels = 12, []
    while q[at]:
        labels.append(q[at + 1:at + 1 + q[at]].decode())
        at += 1 + q[at]
    question = q[12:at + 5]
    print(peer[0], ".".join(labels), flush=True)
    head = q[:2] + b"\x81\x80" + struct.pack("!HHHH", 1, 1, 0, 0)
    s.sendto(head + question + b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + bytes([10, 9, 8, 7]), peer)
"""


def test_chap_hand_over_route_name_servers_and_registration_over_the_link(pppoe):
    p = pppoe(ac={"dns": DNS1 + "+" + DNS2}, cs=True)
    p.connected()
    p.expect("PPP: Local Address : " + MODULE)
    auth = p.event(lambda e: e["kind"] == "auth")
    assert (auth["proto"], auth["user"], auth["ok"]) == ("chap", USER, True)
    up = p.event(lambda e: e["kind"] == "up")
    assert up["address"] == MODULE
    # the call server is reached only through the concentrator
    reg = p.cs.wait_for(lambda e: e["kind"] == "registered", timeout=60)
    assert reg is not None and reg["ip"] == MODULE, p.cs.events()
    # The interface of the link, its one default route, the peer beyond it.
    addr = p.in_module(["ip", "-4", "-o", "addr", "show", "dev", "ppp0"])
    assert "inet %s/32" % MODULE in addr, addr
    link = p.in_module(["ip", "-o", "link", "show", "dev", "ppp0"])
    assert "mtu 1492" in link, link
    routes = p.in_module(["ip", "-4", "route", "show", "default"]).strip().splitlines()
    assert [r.split()[:5] for r in routes] == [["default", "via", AC, "dev", "ppp0"]], routes
    assert p.session.run("lan", ["ping", "-c", "1", "-W", "2", MODULE]).returncode == 0
    # The name servers IPCP gave: the resolver asks the first one, over the link.
    p.session.run("lan", ["ip", "link", "set", "lo", "up"])
    p.session.run("lan", ["ip", "addr", "add", DNS1 + "/32", "dev", "lo"])
    stub = p.session.popen("lan", ["/usr/bin/python3", "-c", DNS_STUB, DNS1], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    assert stub.stdout.readline().strip() == "ready"
    out = p.command('resolvTest "probe.lab"')
    assert "resolvTest: probe.lab is 10.9.8.7" in out, out
    assert stub.stdout.readline().split() == [MODULE, "probe.lab"]
    # The first completion wrote the PPP addresses back; the session is kept
    # for a tear-down after a restart.
    session = p.ac.command("sessions")[0]["session"]
    kept = env(p.flash)
    assert (kept["IPA"], kept["SUBNET_MASK"], kept["IPA_GATEWAY"]) == (MODULE, "255.255.255.255", AC)
    assert kept["PPPOE_SESSION"] == "%x" % session
    assert kept["PPPOE_DESTMAC"] == p.events("rx", "PADR")[0]["dst"]
    # The password shows nowhere.
    log = (p.session.dir.parent / "console.log").read_text(errors="replace")
    assert SECRET not in log
    assert SECRET not in (p.session.state_dir / "acsim.log").read_text(errors="replace")


@pytest.mark.parametrize("auth,proved,refused", [
    ("pap", "pap", False),
    ("mschap+pap", "pap", True),  # a CHAP the module does not speak: it proposes CHAP-MD5, the peer goes to PAP
])
def test_the_module_proves_itself_as_the_concentrator_asks(pppoe, auth, proved, refused):
    p = pppoe(ac={"auth": auth})
    p.connected()
    ev = p.event(lambda e: e["kind"] == "auth")
    assert (ev["proto"], ev["user"], ev["ok"]) == (proved, USER, True)
    naks = [e for e in p.events("rx", "LCP Configure-Nak") if "auth=" in e.get("options", "")]
    if refused:
        assert naks and "auth=c22305" in naks[0]["options"], naks
    else:
        assert not naks
    log = (p.session.dir.parent / "console.log").read_text(errors="replace")
    assert SECRET not in log


def test_refused_name_servers_and_no_peer_address(pppoe):
    p = pppoe(ac={"args": "--no-own-address"})
    p.expect("Opened PPP connection on stack ID 1")
    p.expect("PPP: Remote Address : 0.0.0.0")
    # The module asked for both name servers; refused, it asks no more.
    reqs = [e["options"] for e in p.events("rx", "IPCP Configure-Request")]
    assert "dns1=0.0.0.0 dns2=0.0.0.0" in reqs[0], reqs
    assert "dns1" not in reqs[-1] and "addr=" + MODULE in reqs[-1], reqs
    # Without a peer there is no default route, so no completion either.
    p.expect("[BOOTMSG] PPPoE: Can not add the default route via 0.0.0.0.")
    p.expect_none("[BOOTMSG] PPPoE environment is created.", 20)
    assert MODULE in p.in_module(["ip", "-4", "-o", "addr", "show", "dev", "ppp0"])


def test_a_wrong_password_never_completes_and_is_never_shown(pppoe):
    p = pppoe(settings={"ADSL_PASS": "wrong-one"})
    refusals = []
    for _ in range(2):
        refusals.append(p.event(lambda e: e["kind"] == "auth" and not e["ok"],
                                since=refusals[-1]["n"] + 1 if refusals else 0))
        p.expect("Closed PPP connection on stack ID")
    assert refusals[1]["session"] != refusals[0]["session"], "a new session for each try"
    p.expect("Network(PPPoE) failure...", timeout=120)
    log = (p.session.dir.parent / "console.log").read_text(errors="replace")
    assert "PPPoE environment is created" not in log
    assert "wrong-one" not in log


def test_nat_mode_dials_over_the_first_mac(pppoe):
    p = pppoe(settings={"NET_NAT_MODE": "TRUE"})
    p.connected()
    padi = p.events("rx", "PADI")[0]
    out = p.command("muxShow")
    cpmac0 = re.search(r"cpmac0\s+([0-9a-f:]{17})", out)
    assert cpmac0, out
    assert padi["src"] == cpmac0.group(1)
    assert "bound 0x8864" in out and "bound 0x8863" in out
