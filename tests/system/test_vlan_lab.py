"""The switch VLAN set-ups in the lab: the start-up picks one from the VLAN
settings, and tcpdump -e on the LAN wire shows the module's and the PC's
frames tagged and prioritised as the set-up says; the PC's traffic travels
in its VLAN, the module's in its own, and the "vlan" command changes a
priority by hand."""
import re

import pytest

from app_fixtures import expect_lines, flashimg
from conftest import needs_subsystem
from lab_fixtures import MODULE_MAC, lab, wait_ok  # noqa: F401
from test_net_switch import ARP, arp_request, send_raw, tag_of

pytestmark = needs_subsystem("vlan")

SCALED = ("--clock", "scaled", "--scale", "10")
MODULE_ADDR = "192.168.1.3"
PC_ADDR = "192.168.1.20"
STARTED = "[BOOTMSG] Operation mode is Static"


def start(lab, tmp_path, settings):
    workdir = tmp_path / "lab0"
    workdir.mkdir(exist_ok=True)
    for key, value in settings.items():
        flashimg(str(workdir / "flash.img"), "setenv", key, value)
    s = lab(*SCALED)
    expect_lines(s.console, [STARTED])
    return s


def mac_of(s, role):
    return re.search(r"link/ether (\S+)", s.run(role, ["ip", "-o", "link", "show", "eth0"]).stdout).group(1)


def arp_tags(s, src, since=0):
    """The tags of the ARP frames src sent on the LAN wire (from the since-th frame on)."""
    return {tag_of(f) for f in s.frames(filt=ARP)[since:] if f.split()[1] == src}


def ask(s, role, address):
    """An ARP request for an address nobody has."""
    s.run(role, ["ping", "-c", "1", "-W", "1", address])


# (settings, tag of the module's frames on the LAN wire, tag of the PC's)
CASES = [
    ({}, None, None),
    ({"VLAN_LAN_PORT": "1 100 5"}, (100, 5), None),
    ({"VLAN_PC_PORT": "1 200 3"}, None, (200, 3)),
    ({"VLAN_LAN_PORT": "1 100 5", "VLAN_PC_PORT": "1 200 3"}, (100, 5), (200, 3)),
    ({"VLAN_LAN_PORT": "1 10 5", "VLAN_PC_PORT": "1 10 2"}, (10, 5), (10, 2)),
    # VLAN 1 is not usable: no trunk
    ({"VLAN_LAN_PORT": "1 1 5"}, None, None),
]


@pytest.mark.parametrize("settings, module_tag, pc_tag", CASES,
                         ids=["off", "lan2virt", "lan2pc", "both", "both-equal", "id-1"])
def test_tags_and_priorities_on_the_lan_wire(lab, tmp_path, settings, module_tag, pc_tag):
    s = start(lab, tmp_path, settings)
    pc_mac = mac_of(s, "pc")
    ask(s, "module", "192.168.1.99")
    ask(s, "pc", "192.168.1.98")
    assert arp_tags(s, MODULE_MAC) == {module_tag}
    assert arp_tags(s, pc_mac) == {pc_tag}


def test_the_pc_talks_in_its_vlan(lab, tmp_path):
    s = start(lab, tmp_path, {"VLAN_PC_PORT": "1 200 3"})
    pc_pcap = tmp_path / "pc.pcap"
    s.capture(pc_pcap, role="pc")
    pc_mac = mac_of(s, "pc")
    # a LAN host asks for the PC in VLAN 200 and in VLAN 300
    send_raw(s, "lan", arp_request("02:00:00:00:00:70", "192.168.1.70", PC_ADDR, vid=200))
    send_raw(s, "lan", arp_request("02:00:00:00:00:71", "192.168.1.71", PC_ADDR, vid=300))

    def replies():
        return [f for f in s.frames(filt=ARP) if f.split()[1] == pc_mac and "Reply" in f]

    assert wait_ok(replies)
    got = replies()
    assert len(got) == 1 and "> 02:00:00:00:00:70" in got[0] and tag_of(got[0]) == (200, 3), got
    on_pc = [f for f in s.frames(pc_pcap, filt=ARP) if "Request" in f]
    assert len(on_pc) == 1 and "192.168.1.70" in on_pc[0] and tag_of(on_pc[0]) is None, on_pc


def test_the_module_talks_in_its_vlan_and_the_command_changes_its_priority(lab, tmp_path):
    s = start(lab, tmp_path, {"VLAN_LAN_PORT": "1 100 5"})
    send_raw(s, "lan", arp_request("02:00:00:00:00:50", "192.168.1.50", MODULE_ADDR, vid=100))

    def replies(to):
        return [f for f in s.frames(filt=ARP) if f.split()[1] == MODULE_MAC and "Reply" in f
                and f"> {to}" in f]

    assert wait_ok(lambda: replies("02:00:00:00:00:50"))
    assert [tag_of(f) for f in replies("02:00:00:00:00:50")] == [(100, 5)]
    assert "OK" in s.command('dbgcmd "vlan cfg VIRT priority 0 6"')
    send_raw(s, "lan", arp_request("02:00:00:00:00:51", "192.168.1.51", MODULE_ADDR, vid=100))
    assert wait_ok(lambda: replies("02:00:00:00:00:51"))
    assert [tag_of(f) for f in replies("02:00:00:00:00:51")] == [(100, 6)]
    assert "<pvid> is a value between 1 and 4094" in s.command('dbgcmd "vlan cfg VIRT pvid 4095"')
