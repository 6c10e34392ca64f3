"""The DHCP client on the whole module in its lab, in scaled time, against
dnsmasq (--no-ping) in "lan", in switch and in NAT mode: the lease (address,
mask, gateway and name servers on the interface and in the settings),
renewal at T1, the reboot that follows a NAK after the first lease,
rebinding when the server falls silent, and plug-and-play option 43 with
the multicast registration at the call-server simulator in the voice VLAN
the option names. Times on the wire are the capture's, in module seconds
(real seconds times the scale)."""
import time

import pytest

from conftest import needs_subsystem
from cs_fixtures import cssim
from dhcp_fixtures import LEASE, SCALE, SERVER, DhcpModule, hex_option
from lab_fixtures import lab, wait_for  # noqa: F401
from test_net_switch import tag_of

pytestmark = [needs_subsystem("dhcp"), needs_subsystem("driver_hooks")]

T1 = LEASE / 2
T2 = LEASE // 8 * 7
MODES = ["switch", "nat"]
VOICE_SERVER = "192.168.1.5"  # the call server, in the voice VLAN


@pytest.fixture
def dhcp(lab, tmp_path):
    made = []

    def make(*args, **kw):
        m = DhcpModule(lab, tmp_path, *args, **kw)
        made.append(m)
        return m

    return make


def module_seconds(t0, t1):
    return (t1 - t0) * SCALE


def first_lease(m):
    """The module's first DISCOVER and the ACK of its first lease."""
    m.expect("[onDhcpcEvConfig]")
    discover = m.wait_message(lambda x: x.type == "DISCOVER", what="the DISCOVER")
    ack = m.wait_message(lambda x: x.type == "ACK", what="the ACK")
    return discover, ack


@pytest.mark.parametrize("mode", MODES)
def test_lease_configures_the_module_and_is_renewed_at_t1(dhcp, mode):
    m = dhcp(mode)
    discover, ack = first_lease(m)
    leased = ack.yiaddr
    assert discover.src == "0.0.0.0" and discover.dst == "255.255.255.255"
    assert m.address() == leased + "/23"
    route = m.session.run("module", ["ip", "-4", "route", "show", "default"]).stdout
    assert f"via {SERVER} dev {m.wan}" in route, route
    s = m.settings()
    assert (s["IPA"], s["SUBNET_MASK"], s["IPA_GATEWAY"]) == (leased, "255.255.254.0", SERVER)
    assert (s["DNS1"], s["DNS2"]) == (SERVER, "192.168.1.2")
    # T1: half the lease after the DISCOVER, by unicast from the leased address
    renew = m.wait_message(lambda x: x.type == "REQUEST" and x.ciaddr == leased, timeout=T1 / SCALE + 10,
                           what="the renewal")
    assert (renew.src, renew.dst) == (leased, SERVER)
    assert T1 - 2 <= module_seconds(discover.t, renew.t) <= T1 + 3, (discover, renew)
    m.wait_message(lambda x: x.type == "ACK" and x.t > renew.t, timeout=5, what="the renewal's ACK")
    time.sleep(1)
    assert m.address() == leased + "/23"
    assert len([x for x in m.messages() if x.type == "DISCOVER"]) == 1, "no exchange from the start"


@pytest.mark.parametrize("mode", MODES)
def test_a_silent_server_leads_to_rebinding_at_t2(dhcp, mode):
    m = dhcp(mode)
    discover, ack = first_lease(m)
    leased = ack.yiaddr
    m.stop_server()
    rebind = m.wait_message(lambda x: x.type == "REQUEST" and x.dst == "255.255.255.255" and x.ciaddr == leased,
                            timeout=T2 / SCALE + 10, what="the rebinding broadcast")
    assert T2 - 2 <= module_seconds(discover.t, rebind.t) <= T2 + 3, (discover, rebind)
    renewals = [x for x in m.messages() if x.type == "REQUEST" and x.dst == SERVER]
    assert len(renewals) >= 3, renewals
    assert all(T1 - 2 <= module_seconds(discover.t, x.t) < T2 for x in renewals), renewals
    m.start_server()
    answered = m.wait_message(lambda x: x.type == "ACK" and x.t > rebind.t, timeout=20, what="the rebinding's ACK")
    assert answered.yiaddr == leased
    time.sleep(1)
    assert m.address() == leased + "/23"
    assert "Reboot because of change current ip" not in m.console_text()


@pytest.mark.parametrize("mode", MODES)
def test_a_nak_after_the_first_lease_ends_in_a_reboot_after_the_next_ack(dhcp, mode):
    m = dhcp(mode)
    _, ack = first_lease(m)
    # a server that no longer knows the lease: another range, authoritative
    m.stop_server(forget_leases=True)
    m.start_server("192.168.1.160,192.168.1.190,255.255.254.0", "--dhcp-authoritative")
    m.wait_message(lambda x: x.type == "NAK", timeout=T1 / SCALE + 10, what="the NAK")
    m.expect("[DHCP] : Reboot because of change current ip", timeout=30)
    again = m.wait_message(lambda x: x.type == "ACK" and x.t > ack.t and int(x.yiaddr.rsplit(".", 1)[1]) >= 160,
                           timeout=10, what="the new lease")
    # the chip resets 3 s after that ACK; the supervisor starts the module again
    m.expect("[BOOTMSG] ZIZ environment is created.", timeout=30)
    restarted = m.wait_message(lambda x: x.type == "DISCOVER" and x.t > again.t, timeout=30,
                               what="the DISCOVER after the restart")
    assert module_seconds(again.t, restarted.t) >= 3
    m.expect("[onDhcpcEvConfig]", timeout=30)
    wait_for(lambda: m.address() == again.yiaddr + "/23", timeout=10, what="the new address")


def test_plug_and_play_option_43_and_the_multicast_registration(dhcp):
    # The office's voice VLAN 20 holds the call server; the vendor text moves
    # the module's own traffic into it.
    vendor = "tvr,tftp://192.168.1.1/cfg,vlan-id=20,vlan-qos=5"
    m = dhcp("switch", settings={"PNP_ENABLE": "TRUE", "SYSTEM_IP": "0.0.0.0"},
             dns_extra=hex_option(43, vendor) + f" --dhcp-option=128,{VOICE_SERVER}",
             vlan=(20, VOICE_SERVER + "/23"))
    sim_proc = m.session.peer("cssim", slots=VOICE_SERVER, mcast="1", iface="eth0.20", args="--period 5")
    sock = m.session.state_dir / "cssim.sock"
    wait_for(lambda: sock.exists(), timeout=10, what="the simulator's control socket")
    sim = cssim.SimClient(str(sock))
    try:
        for line in ["[parseDhcpVlanInfo:522] p = 192.168.1.1/cfg", "[parseDhcpVlanInfo:534] config_dir = cfg",
                     "[VLAN] LAN2VIRT ==> ID(20), PRI(5)", "DHCP[2633]: KDX_Orvane mode... start multicast task !!",
                     "[onDhcpcEvConfig]", "[BOOTMSG] MAPI: MAPI Enabled and Initialized"]:
            m.expect(line, timeout=30)
        ack = m.wait_message(lambda x: x.type == "ACK", what="the ACK")
        request = sim.wait_for(lambda e: e["kind"] == "mcast", 30)
        assert request is not None, sim.events()
        assert request["fields"].get("ip") == ack.yiaddr, request
        reg = sim.wait_for(lambda e: e["kind"] == "registered", 60)
        assert reg is not None, sim.events()
        assert m.settings()["SYSTEM_IP"] == VOICE_SERVER
        # the module's requests went out in VLAN 20 with priority 5
        group = "dst host 228.228.228.228 and udp port 8384"
        to_group = m.session.frames(filt=(f"({group}) or (vlan and {group})",))
        assert to_group and {tag_of(f) for f in to_group} == {(20, 5)}, to_group
    finally:
        sim.close()
        assert sim_proc.poll() is None
