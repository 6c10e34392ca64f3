"""The PC-side DHCP server of NAT mode against the PC's real clients: busybox
udhcpc gets the first address of the pool with the module's mask, router,
name server and lease; isc-dhcp-client renews its lease; a PC whose MAC was
never seen broadcasting on the PC side gets no answer; a reservation of the
configuration record gives its MAC its address."""
import struct
import textwrap

from conftest import needs_subsystem
from lab_fixtures import lab  # noqa: F401
from labkit.lab import wait_for
from nat_fixtures import LAN, PC_SIDE, PYTHON, gwconf, mac_of, nat_lab

pytestmark = [needs_subsystem("dhcps"), needs_subsystem("driver_hooks")]

ENV_SCRIPT = textwrap.dedent("""\
    #!/bin/sh
    # udhcpc's script: keep what the lease said, change nothing
    env > "$(dirname "$0")/$1.env"
    """)


def udhcpc(s, tmp_path, tries=5):
    """busybox udhcpc on the PC's eth0 until its first lease; gives the
    variables its script got for it."""
    script = tmp_path / "udhcpc.sh"
    script.write_text(ENV_SCRIPT)
    script.chmod(0o755)
    r = s.run("pc", ["busybox", "udhcpc", "-i", "eth0", "-f", "-q", "-n", "-t", str(tries), "-T", "2",
                     "-s", str(script)], timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = (tmp_path / "bound.env").read_text().splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


def test_udhcpc_gets_the_first_address_with_the_modules_options(lab, tmp_path):
    s = nat_lab(lab, tmp_path)
    pcap = tmp_path / "pc.pcap"
    s.capture(str(pcap), role="pc")
    lease = udhcpc(s, tmp_path)
    assert (lease["ip"], lease["subnet"], lease["router"]) == ("192.168.100.2", "255.255.255.0", PC_SIDE)
    assert lease["dns"].split() == [LAN]
    assert lease["lease"] == "259200"
    assert lease["serverid"] == PC_SIDE
    s.stop()  # ends the capture with everything else
    replies = s.frames(pcap, ["-v", "udp", "src", "port", "67"])
    text = "\n".join(replies)
    assert "192.168.100.1.67 > 255.255.255.255.68" in text, text
    assert "ttl 128" in text and "ff:ff:ff:ff:ff:ff" in text, text


DHCLIENT_SCRIPT = textwrap.dedent("""\
    #!/bin/sh
    echo "$reason $new_ip_address" >> "$(dirname "$0")/dhclient.reasons"
    case "$reason" in
      BOUND|RENEW|REBIND|REBOOT) ip addr replace "$new_ip_address/24" dev "$interface" ;;
    esac
    """)


def test_isc_dhcp_client_renews_its_lease(lab, tmp_path):
    s = nat_lab(lab, tmp_path)
    script = tmp_path / "dhclient.sh"
    script.write_text(DHCLIENT_SCRIPT)
    script.chmod(0o755)
    conf = tmp_path / "dhclient.conf"
    conf.write_text("supersede dhcp-renewal-time 3;\n")  # renew after 3 s, not 36 h
    reasons = tmp_path / "dhclient.reasons"
    s.popen("pc", ["dhclient", "-d", "-v", "-cf", str(conf), "-lf", str(tmp_path / "dhclient.leases"),
                   "-pf", str(tmp_path / "dhclient.pid"), "-sf", str(script), "eth0"],
            stdout=open(tmp_path / "dhclient.log", "w"), stderr=open(tmp_path / "dhclient.log", "a"))

    def said():
        return reasons.read_text().splitlines() if reasons.exists() else []

    wait_for(lambda: "BOUND 192.168.100.2" in said(), timeout=30, what="dhclient's lease")
    wait_for(lambda: "RENEW 192.168.100.2" in said(), timeout=30, what="dhclient's renewal")


def discover(mac, xid):
    """A DISCOVER (300 bytes) for chaddr mac."""
    head = struct.pack(">BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, xid, 0, 0x8000, bytes(4), bytes(4),
                       bytes(4), bytes(4), mac + bytes(10), bytes(64), bytes(128))
    opts = bytes([99, 130, 83, 99, 53, 1, 1, 255])
    return (head + opts).ljust(300, b"\0")


ASK_UNICAST = textwrap.dedent("""\
    import socket, sys
    xid = int(sys.argv[1])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 68))
    s.settimeout(4)
    s.sendto(bytes.fromhex(sys.argv[2]), (sys.argv[3], 67))
    try:
        while True:
            data, _ = s.recvfrom(2048)
            if data[4:8] == xid.to_bytes(4, "big"):
                print("answered", flush=True)
                break
    except socket.timeout:
        print("silence", flush=True)
    """)


def test_a_pc_never_seen_broadcasting_gets_no_answer(lab, tmp_path):
    s = nat_lab(lab, tmp_path, pc_addr="192.168.100.150/24")
    mac = bytes.fromhex(mac_of(s, "pc").replace(":", ""))

    def ask(xid):
        # unicast to the server: the PC side records only DHCP broadcasts
        r = s.run("pc", [PYTHON, "-c", ASK_UNICAST, str(xid), discover(mac, xid).hex(),
                         PC_SIDE], timeout=30)
        return r.stdout.strip()

    assert ask(0x1001) == "silence"
    udhcpc(s, tmp_path)  # its DISCOVER is broadcast: now the PC has been seen
    assert ask(0x1002) == "answered"


def test_a_reservation_holds_its_address(lab, tmp_path):
    mac = "02:00:00:00:00:10"
    s = nat_lab(lab, tmp_path, record=gwconf(reserved=[("192.168.100.10", mac.replace(":", ""))]))
    for cmd in (["ip", "link", "set", "eth0", "down"], ["ip", "link", "set", "eth0", "address", mac],
                ["ip", "link", "set", "eth0", "up"]):
        s.run("pc", cmd, check=True)
    assert udhcpc(s, tmp_path)["ip"] == "192.168.100.10"
    table = s.command("gw_dhcpsPrintDhcpsTable")
    assert "192.168.100.10  IN USE  020000000010" in table, table
