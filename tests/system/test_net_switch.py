"""The Ethernet drivers in the lab: the module's address answers the LAN,
the PC reaches the LAN through the switch model, tags on the wire follow the
switch's VLAN table, reserved group frames stay off the other ports, a
pulled cable clears its link bit, and the MACs of NAT mode."""
import re
import socket
import struct
import subprocess

import pytest

from lab_fixtures import MODULE_MAC, SWITCH_UP, lab, switch_lab, wait_ok, wait_value  # noqa: F401

PC_ADDR = "192.168.1.20"
LAN_ADDR = "192.168.1.1"
MODULE_ADDR = "192.168.1.3"
ARP = ["arp", "or", "(vlan", "and", "arp)"]  # tagged ARP too


def ping(s, role, addr, count=1):
    return s.run(role, ["ping", "-c", str(count), "-W", "2", addr]).returncode == 0


def test_address_set_by_ifAddrSet_answers_ping(lab):
    s = lab()
    s.command(SWITCH_UP)
    assert ping(s, "lan", MODULE_ADDR, 2)
    # a new address replaces the old one; 0.0.0.0 removes it
    cases = [
        ('ifAddrSet "esw3", "192.168.1.7"', "192.168.1.7", [MODULE_ADDR]),
        ('ifAddrSet "esw3", "0.0.0.0"', None, ["192.168.1.7"]),
        ('ifAddrSet "esw3", "192.168.1.3"', MODULE_ADDR, []),
    ]
    for line, answers, silent in cases:
        assert s.value(line) == 0, line
        if answers:
            assert ping(s, "lan", answers), line
            assert f"esw3: inet {answers} netmask 0xfffffe00" in s.command('ifShow "esw3"')
        else:
            assert "esw3: no address" in s.command('ifShow "esw3"')
        for addr in silent:
            assert not ping(s, "lan", addr), (line, addr)
    assert s.value('ifAddrSet "esw9", "192.168.1.3"') == -1
    assert s.value('ifAddrSet "esw3", "192.168.1"') == -1


def test_default_route_through_the_lan(lab):
    s = lab()
    s.command(SWITCH_UP)
    # an address on another network, reached only through a gateway on the LAN
    s.run("lan", ["ip", "addr", "add", "10.20.0.1/24", "dev", "eth0"])
    s.command('routeDelete "0.0.0.0", "192.168.1.1"')  # one the start-up may have made
    assert not ping(s, "module", "10.20.0.1")
    assert s.value('routeAdd "0.0.0.0", "192.168.1.1"') == 0
    assert s.value('routeAdd "0.0.0.0", "192.168.1.1"') == -1  # there already
    assert ping(s, "module", "10.20.0.1")
    assert s.value('routeDelete "0.0.0.0", "192.168.1.1"') == 0
    assert not ping(s, "module", "10.20.0.1")
    assert s.value('routeDelete "0.0.0.0", "192.168.1.1"') == -1
    assert s.value('routeAdd "0.0.0.0", "0.0.0.0"') == -1


def test_pc_reaches_lan_through_the_switch(lab):
    s = lab()
    s.command(SWITCH_UP)
    assert ping(s, "pc", LAN_ADDR, 3)
    r = s.run("pc", ["ip", "-o", "link", "show", "eth0"])
    pc_mac = re.search(r"link/ether (\S+)", r.stdout).group(1)
    frames = [f for f in s.frames() if f.split()[1] == pc_mac and "ICMP echo request" in f]
    assert frames and all("802.1Q" not in f for f in frames), frames
    # the PC's unicast does not go to the host port once its address is learned
    out = s.command("eswShow")
    assert re.search(r"PC\s+pvid\s+1 up\s+rx \d+", out), out


def send_raw(s, role, frame_hex):
    """Sends one frame out of a peer's eth0."""
    code = ("import socket,sys; x=socket.socket(socket.AF_PACKET, socket.SOCK_RAW);"
            "x.bind(('eth0',0)); x.send(bytes.fromhex(sys.argv[1]))")
    r = s.run(role, ["/usr/bin/python3", "-c", code, frame_hex])
    assert r.returncode == 0, r.stderr


def arp_request(src_mac, src_ip, target_ip, vid=None, pcp=0):
    mac = bytes.fromhex(src_mac.replace(":", ""))
    tag = struct.pack("!HH", 0x8100, (pcp << 13) | vid) if vid is not None else b""
    body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1) + mac + socket.inet_aton(src_ip) + \
        b"\0" * 6 + socket.inet_aton(target_ip)
    frame = b"\xff" * 6 + mac + tag + b"\x08\x06" + body
    return (frame + b"\0" * max(0, 60 - len(frame))).hex()


def tag_of(line):
    """'vlan 100 p 5' of a tcpdump -e line, or None for an untagged frame."""
    m = re.search(r"802\.1Q \(0x8100\), length \d+: vlan (\d+), p (\d+)", line)
    return (int(m.group(1)), int(m.group(2))) if m else None


# (set-up, tag of the module's frames on the LAN wire, tag of the PC's frames
# on the LAN wire, tag of the module's frames on the PC wire)
VLAN_CASES = [
    ([], None, None, None),
    # the module's own traffic tagged 100 priority 5 on the LAN
    (["bridgeVlanConfig 1, 100, 7, 4", "bridgeConfig 4, 3, 100", "bridgePriorityMap 3, 0, 5",
      "BridgeVlanFwdAllConfig 100, 7, 7"], (100, 5), None, (100, 5)),
    # the PC's traffic tagged 200 priority 3 on the LAN, untagged on its own port
    (["bridgeVlanConfig 1, 200, 3, 2", "bridgeConfig 4, 2, 200", "bridgePriorityMap 2, 0, 3",
      "BridgeVlanFwdAllConfig 200, 7, 7"], None, (200, 3), None),
    # one VLAN for both, untagged on the PC and host ports
    (["bridgeVlanConfig 1, 10, 7, 6", "bridgeConfig 4, 3, 10", "bridgeConfig 4, 2, 10",
      "bridgePriorityMap 3, 0, 5", "BridgeVlanFwdAllConfig 10, 7, 7"], (10, 5), (10, 0), None),
    # the host's own VLAN through vlanAdd
    (["vlanAdd 300", "bridgePriorityMap 3, 0, 6"], (300, 6), None, (300, 6)),
]


@pytest.mark.parametrize("setup, module_tag, pc_tag, module_tag_on_pc", VLAN_CASES,
                         ids=["neutral", "lan2virt", "lan2pc", "both-equal", "vlanAdd"])
def test_tags_on_the_wire_follow_the_vlan_table(lab, tmp_path, setup, module_tag, pc_tag,
                                                module_tag_on_pc):
    s = switch_lab(lab)
    pc_pcap = tmp_path / "pc.pcap"
    s.capture(pc_pcap, role="pc")
    s.command(SWITCH_UP)
    for line in setup:
        assert s.value(line) == 0, line
    pc_mac = re.search(r"link/ether (\S+)", s.run("pc", ["ip", "-o", "link", "show", "eth0"]).stdout).group(1)
    # the module's stack and the PC each ask the LAN for an address (ARP broadcasts)
    s.run("module", ["ping", "-c", "1", "-W", "1", "192.168.1.99"])
    s.run("pc", ["ping", "-c", "1", "-W", "1", "192.168.1.98"])

    lan = s.frames(filt=ARP)
    mod = [f for f in lan if f.split()[1] == MODULE_MAC]
    pcf = [f for f in lan if f.split()[1] == pc_mac]
    assert mod and pcf, lan
    assert {tag_of(f) for f in mod} == {module_tag}, mod
    assert {tag_of(f) for f in pcf} == {pc_tag}, pcf
    on_pc = [f for f in s.frames(pc_pcap, filt=ARP) if f.split()[1] == MODULE_MAC]
    assert {tag_of(f) for f in on_pc} == {module_tag_on_pc}, on_pc


def test_tagged_request_is_answered_tagged(lab):
    s = switch_lab(lab)
    s.command(SWITCH_UP)
    for line in ("bridgeVlanConfig 1, 100, 5, 4", "bridgeConfig 4, 3, 100",
                 "BridgeVlanFwdAllConfig 100, 7, 7", "bridgeVlanConfig 1, 400, 6, 4",
                 "bridgeConfig 2, 1, 0"):
        assert s.value(line) == 0, line
    # tagged 100: reaches the host untagged, its reply leaves tagged 100
    send_raw(s, "lan", arp_request("02:00:00:00:00:50", "192.168.1.50", MODULE_ADDR, vid=100))
    # tagged 400: the LAN port is no member and checks ingress: dropped
    send_raw(s, "lan", arp_request("02:00:00:00:00:51", "192.168.1.51", MODULE_ADDR, vid=400))

    def replies():
        return [f for f in s.frames(filt=ARP) if f.split()[1] == MODULE_MAC and "Reply" in f]

    assert wait_ok(lambda: replies())
    got = replies()
    assert len(got) == 1 and "> 02:00:00:00:00:50" in got[0] and tag_of(got[0]) == (100, 0), got
    assert re.search(r"LAN .* ingress 1 ", s.command("eswShow"))


def test_untagged_frames_refused_when_the_port_says_so(lab):
    s = switch_lab(lab)
    s.command(SWITCH_UP)
    lan_mac = re.search(r"link/ether (\S+)", s.run("lan", ["ip", "-o", "link", "show", "eth0"]).stdout).group(1)
    assert s.value("bridgeConfig 3, 1, 0") == 0  # LAN refuses untagged frames
    send_raw(s, "lan", arp_request(lan_mac, "192.168.1.60", MODULE_ADDR))
    assert wait_ok(lambda: re.search(r"LAN .* untagged [1-9]", s.command("eswShow")))
    assert not ping(s, "lan", MODULE_ADDR)
    assert s.value("bridgeConfig 3, 1, 1") == 0
    s.run("lan", ["ip", "neigh", "flush", "dev", "eth0"])  # forget the failed look-ups
    assert ping(s, "lan", MODULE_ADDR, 2), s.command("eswShow") + s.run("lan", ["ip", "neigh"]).stdout
    for bad in ("bridgeConfig 4, 3, 4095", "bridgeConfig 3, 4, 0", "bridgeVlanConfig 1, 5, 3, 4",
                "bridgeVlanConfig 2, 77, 0, 0", "bridgePriorityMap 3, 0, 8", "vlanDel 0"):
        assert s.value(bad) == -1, bad


def test_reserved_group_frames_stay_off_the_other_port(lab, tmp_path):
    s = switch_lab(lab)
    pc_pcap = tmp_path / "pc.pcap"
    s.capture(pc_pcap, role="pc")
    s.command(SWITCH_UP)
    # the module's own traffic is tagged on the LAN: a directed frame is not
    for line in ("bridgeVlanConfig 1, 100, 7, 4", "bridgeConfig 4, 3, 100"):
        assert s.value(line) == 0
    lan_mac = re.search(r"link/ether (\S+)", s.run("lan", ["ip", "-o", "link", "show", "eth0"]).stdout).group(1)
    eapol = "0180c2000003" + lan_mac.replace(":", "") + "888e" + "0101000000" + "00" * 41
    send_raw(s, "lan", eapol)
    assert s.value("netLabRawSend 0x888e, 1") == 0
    assert s.value("netLabRawSend 0x88b5, 0") == 0
    lan = s.frames()
    pc = s.frames(pc_pcap)
    directed = [f for f in lan if f.split()[1] == MODULE_MAC and "01:80:c2:00:00:03" in f]
    assert len(directed) == 1 and tag_of(directed[0]) is None, directed
    flooded = [f for f in lan if f.split()[1] == MODULE_MAC and "0x88b5" in f]
    assert len(flooded) == 1 and tag_of(flooded[0]) == (100, 0), flooded
    assert not [f for f in pc if "01:80:c2:00:00:03" in f], pc


def test_pulling_a_cable_clears_its_link_bit(lab):
    s = lab()
    s.command(SWITCH_UP)
    assert wait_value(s, "netPhyStatus", lambda v: v == 0xE0E0) == 0xE0E0
    steps = [("lan", False, 0xE000), ("pc", False, 0x0000), ("lan", True, 0x00E0),
             ("pc", True, 0xE0E0)]
    for port, plugged, word in steps:
        s.cable(port, plugged)
        assert wait_value(s, "netPhyStatus", lambda v, w=word: v == w) == word, (port, plugged)
    assert ping(s, "lan", MODULE_ADDR)


def test_nat_mode_macs(lab):
    s = lab(lab_args=["--pc-addr", "192.168.100.2/24"])
    assert "cpmac0: inet 192.168.1.3 netmask 0xfffffe00" in \
        s.command('netLabUp 1, "192.168.1.3", 0xfffffe00')
    assert s.value('ifMaskSet "cpmac1", 0xffffff00') == 0
    assert s.value('ifAddrSet "cpmac1", "192.168.100.1"') == 0
    assert ping(s, "lan", MODULE_ADDR)
    assert ping(s, "pc", "192.168.100.1")
    # two interfaces, no bridging between the ports
    assert not ping(s, "pc", LAN_ADDR)
    assert wait_value(s, "cpmacPhyStatus 0", lambda v: v == 0xE0) == 0xE0
    s.cable("lan", False)
    assert wait_value(s, "cpmacPhyStatus 0", lambda v: v == 0) == 0
    assert s.value("cpmacPhyStatus 1") == 0xE0
    assert s.value("netPhyStatus") == 0  # no switch in NAT mode
    s.cable("lan", True)
    assert wait_value(s, "cpmacPhyStatus 0", lambda v: v == 0xE0) == 0xE0


def test_module_alone_makes_no_interface(tmp_path, console):
    """Without the lab's wires the drivers run without a host side: nothing is
    added to the namespace the module was started in."""
    def names():
        out = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
        return sorted(l.split(":")[1].strip() for l in out.splitlines())

    before = names()
    c = console()
    assert "esw3: inet 192.168.1.3 netmask 0xfffffe00 (no host side)" in c.command(SWITCH_UP)
    assert "0xfffffe00" in c.command('ifShow "esw3"')
    assert "value = 0 = 0x0" in c.command('routeAdd "192.168.7.0", "192.168.1.1"')
    assert "value = -1 = 0xffffffff" in c.command('routeAdd "192.168.7.0", "192.168.1.1"')
    assert names() == before
