"""Helpers of the DHCP and IP-conflict lab tests: the module in DHCP mode in
its lab with dnsmasq in "lan", and what went over the LAN wire (DHCP
messages and ARP packets read from the session's capture)."""
import ipaddress
import os
import signal
import struct

from flashimg_fixtures import flashimg
from lab_fixtures import wait_for

SCALE = 10
SCALED = ("--clock", "scaled", "--scale", str(SCALE))
LEASE = 120  # dnsmasq's shortest lease
SERVER = "192.168.1.1"
RANGE = "192.168.1.100,192.168.1.150,255.255.254.0"
WAN_IF = {"switch": "esw3", "nat": "cpmac0"}
TYPES = {1: "DISCOVER", 2: "OFFER", 3: "REQUEST", 4: "DECLINE", 5: "ACK", 6: "NAK", 7: "RELEASE"}


def dnsmasq_args(dhcp_range=RANGE, lease=LEASE, extra=""):
    return (f"--no-ping --dhcp-range={dhcp_range},{lease} --dhcp-option=3,{SERVER} "
            f"--dhcp-option=6,{SERVER},192.168.1.2 {extra}")


def hex_option(code, text):
    """A dnsmasq --dhcp-option of a text given as hexadecimal bytes (the
    text's own commas would split the value)."""
    return f"--dhcp-option={code}," + ":".join("%02x" % b for b in text.encode())


def frames(pcap):
    """(time, frame) of each record of a pcap file written so far."""
    with open(pcap, "rb") as f:
        data = f.read()
    out = []
    at = 24
    while at + 16 <= len(data):
        sec, usec, incl, _orig = struct.unpack_from("=IIII", data, at)
        at += 16
        if at + incl > len(data):
            break
        out.append((sec + usec / 1e6, data[at:at + incl]))
        at += incl
    return out


def mac(b):
    return ":".join("%02x" % x for x in b)


def ip(b):
    return str(ipaddress.IPv4Address(bytes(b)))


class Dhcp:
    def __init__(self, t, f):
        self.t = t
        self.src_mac = mac(f[6:12])
        ihl = (f[14] & 0xF) * 4
        self.src = ip(f[26:30])
        self.dst = ip(f[30:34])
        m = f[14 + ihl + 8:]
        self.op = m[0]
        self.xid = m[4:8]
        self.ciaddr = ip(m[12:16])
        self.yiaddr = ip(m[16:20])
        self.type = None
        at = 240
        while at + 1 < len(m) and m[at] != 255:
            if m[at] == 0:
                at += 1
                continue
            if m[at] == 53:
                self.type = TYPES.get(m[at + 2])
            at += 2 + m[at + 1]

    def __repr__(self):
        return f"{self.t:.3f} {self.type} {self.src}->{self.dst} ci={self.ciaddr} yi={self.yiaddr}"


def dhcp_messages(pcap, client=None):
    """The DHCP messages on the wire, in order; client (a MAC) keeps the
    client's and the answers to it."""
    out = []
    for t, f in frames(pcap):
        if len(f) < 42 or f[12:14] != b"\x08\x00" or f[23] != 17:
            continue
        ihl = (f[14] & 0xF) * 4
        sport, dport = struct.unpack_from("!HH", f, 14 + ihl)
        if {sport, dport} != {67, 68} or len(f) < 14 + ihl + 8 + 240:
            continue
        d = Dhcp(t, f)
        chaddr = mac(f[14 + ihl + 8 + 28:14 + ihl + 8 + 34])
        if client is None or chaddr == client:
            out.append(d)
    return out


def arp_packets(pcap):
    """(time, source MAC, operation, sender MAC, sender address, target address)."""
    out = []
    for t, f in frames(pcap):
        if len(f) >= 42 and f[12:14] == b"\x08\x06":
            op = struct.unpack_from("!H", f, 20)[0]
            out.append((t, mac(f[6:12]), op, mac(f[22:28]), ip(f[28:32]), ip(f[38:42])))
    return out


class DhcpModule:
    """The module in DHCP mode in a lab with dnsmasq in "lan". vlan=(vid,
    address/prefix): "lan" also has that VLAN on its wire with the address
    on it (an office's voice VLAN, for its call server); dnsmasq serves the
    untagged LAN only."""

    def __init__(self, lab, tmp_path, mode="switch", settings=None, dns_extra="", dhcp_range=RANGE,
                 vlan=None):
        workdir = tmp_path / "lab0"  # where the lab fixture keeps the first session's flash
        workdir.mkdir(exist_ok=True)
        keys = {"NETWORK_MODE": "DHCP", **({"NET_NAT_MODE": "TRUE"} if mode == "nat" else {}), **(settings or {})}
        for k, v in keys.items():
            flashimg(str(workdir / "flash.img"), "setenv", k, v)
        self.mode = mode
        self.wan = WAN_IF[mode]
        self.session = lab(*SCALED, prompt=False)
        self.dns_extra = dns_extra
        if vlan is not None:
            self.session.vlan(vlan[0], addr=vlan[1])
        self.server = self.start_server(dhcp_range)
        self.session.wait_prompt(60)

    def start_server(self, dhcp_range=RANGE, extra=""):
        self.server = self.session.peer("dnsmasq", args=dnsmasq_args(dhcp_range, extra=self.dns_extra + " " + extra))
        return self.server

    def stop_server(self, forget_leases=False):
        p = self.server
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except OSError:
            p.terminate()
        p.wait(timeout=10)
        if forget_leases:
            try:
                os.unlink(os.path.join(self.session.lab.state_dir, "dnsmasq.leases"))
            except OSError:
                pass

    def expect(self, text, timeout=30):
        self.session.child.expect_exact(text, timeout=timeout)

    def console_text(self):
        log = self.session.child.logfile
        log.flush()
        with open(log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def messages(self):
        return dhcp_messages(self.session.pcap_path)

    def wait_message(self, pred, timeout=30, what="a DHCP message"):
        return wait_for(lambda: next((m for m in self.messages() if pred(m)), None), timeout=timeout, what=what)

    def address(self):
        """The WAN-side interface's IPv4 address and prefix, or None."""
        out = self.session.run("module", ["ip", "-4", "-o", "addr", "show", "dev", self.wan]).stdout
        for word in out.split():
            if "/" in word and word[0].isdigit():
                return word
        return None

    def settings(self):
        out = self.session.command("sh_printenv")
        found = {}
        for line in out.splitlines():
            parts = line.split(None, 1)
            if len(parts) == 2:
                found[parts[0]] = parts[1].strip()
        return found
