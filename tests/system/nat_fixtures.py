"""The module in NAT mode in its lab: the WAN side "cpmac0" at 192.168.1.78 on
"lan", the PC side "cpmac1" at 192.168.100.1 towards "pc"; the configuration
record's forwards and reservations written into the flash before the start;
small listeners and clients inside the lab's namespaces.

    s = nat_lab(lab, tmp_path, record=gwconf(tcp=[("192.168.100.2", "8080")]))
"""
import struct
import subprocess
import textwrap
import time

from flashimg_fixtures import flashimg
from labkit.lab import wait_for

SCALED = ("--clock", "scaled", "--scale", "10")
WAN = "192.168.1.78"
LAN = "192.168.1.1"
PC_SIDE = "192.168.100.1"
NAT_UP = "[BOOTMSG] NAT: Success initalized."
NAT_SETTINGS = [("NET_NAT_MODE", "TRUE"), ("NETWORK_MODE", "STATIC"),
                ("BLINE_MAC0", f"cpmac(0,0)host:file e={WAN}:ffffff00 g={LAN}"),
                ("DNS1", LAN)]
PYTHON = "/usr/bin/python3"

RECORD_SIZE = 31284
TCP_IP, TCP_PORT, UDP_IP, UDP_PORT, RESERVED = 0x506F, 0x51AF, 0x5227, 0x5367, 0x53DF


def gwconf(tcp=(), udp=(), reserved=()):
    """A configuration record (magic 0x0300, the defaults of its table) with
    forwards [(address, port text)] and reservations [(address, 12 hex digits)]."""
    rec = bytearray(RECORD_SIZE)
    struct.pack_into(">H", rec, 0, 0x0300)
    rec[2:14] = bytes([3, 3, 20, 0, 0, 1, 1, 1, 3, 3, 3, 3])
    for off, text in ((0x501F, b"admin"), (0x5033, b"fobex"), (0x5047, b"user"), (0x505B, b"quim")):
        rec[off:off + len(text)] = text
    for table, ips, ports in ((tcp, TCP_IP, TCP_PORT), (udp, UDP_IP, UDP_PORT)):
        for i, (addr, port) in enumerate(table):
            rec[ips + 16 * i:ips + 16 * i + len(addr)] = addr.encode()
            rec[ports + 6 * i:ports + 6 * i + len(port)] = port.encode()
    for i, (addr, mac) in enumerate(reserved):
        at = RESERVED + 30 * i
        rec[at] = 1
        rec[at + 1:at + 1 + len(addr)] = addr.encode()
        rec[at + 17:at + 17 + len(mac)] = mac.encode()
    return bytes(rec)


def nat_lab(lab, tmp_path, record=None, pc_addr="none", settings=()):
    """Starts the module in NAT mode and waits until NAT is set up."""
    n = len(list(tmp_path.glob("lab*")))
    workdir = tmp_path / f"lab{n}"
    workdir.mkdir()
    image = workdir / "flash.img"
    for key, value in NAT_SETTINGS + list(settings):
        flashimg(str(image), "setenv", key, value)
    if record is not None:
        (workdir / "gwconf").write_bytes(record)
        flashimg(str(image), "put", "/etc/gwconf", str(workdir / "gwconf"))
    s = lab(*SCALED, lab_args=["--pc-addr", pc_addr])
    s.child.expect_exact(NAT_UP, timeout=60)
    return s


def pc_static(s, addr="192.168.100.2"):
    """The PC with a fixed address and the module's PC side as its router."""
    if addr:
        s.run("pc", ["ip", "addr", "add", f"{addr}/24", "dev", "eth0"], check=True)
    s.run("pc", ["ip", "route", "add", "default", "via", PC_SIDE], check=True)


def reachable(s, role, addr, timeout=20):
    """Pings until addr answers from role (the first frames wait for ARP)."""
    wait_for(lambda: s.run(role, ["ping", "-c", "1", "-W", "1", addr]).returncode == 0,
             timeout=timeout, what=f"{addr} from {role}")


def mac_of(s, role, iface="eth0"):
    out = s.run(role, ["cat", f"/sys/class/net/{iface}/address"], check=True).stdout
    return out.strip()


LISTENER = textwrap.dedent("""\
    import socket, sys
    proto, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    kind = socket.SOCK_STREAM if proto == "tcp" else socket.SOCK_DGRAM
    s = socket.socket(socket.AF_INET, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    if proto == "tcp":
        s.listen(1)
    print("listening", flush=True)
    if proto == "tcp":
        c, peer = s.accept()
        data = c.recv(100)
        c.sendall(b"pong:" + data)
    else:
        data, peer = s.recvfrom(100)
        s.sendto(b"pong:" + data, peer)
    print(peer[0], data.decode(), flush=True)
    """)

CLIENT = textwrap.dedent("""\
    import socket, sys
    proto, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    kind = socket.SOCK_STREAM if proto == "tcp" else socket.SOCK_DGRAM
    s = socket.socket(socket.AF_INET, kind)
    s.settimeout(5)
    s.connect((addr, port))
    s.send(b"ping")
    print(s.recv(100).decode())
    """)


class Listener:
    """One connection (TCP) or datagram (UDP) answered in a namespace; peer()
    gives the source address it came from and what it carried."""

    def __init__(self, s, role, proto, port, addr="0.0.0.0"):
        self.p = s.popen(role, [PYTHON, "-c", LISTENER, proto, addr, str(port)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.p.stdout.readline()
        assert line.strip() == "listening", line

    def peer(self, timeout=15):
        out, _ = self.p.communicate(timeout=timeout)
        assert self.p.returncode == 0, out
        addr, data = out.split()
        return addr, data


def exchange(s, client, server, addr, proto, port):
    """A listener in server, "ping" to addr:port from client: the source
    address the listener saw (after checking the answer came back)."""
    listener = Listener(s, server, proto, port)
    assert ask(s, client, proto, addr, port) == "pong:ping"
    source, data = listener.peer()
    assert data == "ping"
    return source


def ask(s, role, proto, addr, port, tries=10):
    """Sends "ping" from role; gives the answer (retried while the path comes up)."""
    for _ in range(tries):
        r = s.run(role, [PYTHON, "-c", CLIENT, proto, addr, str(port)], timeout=30)
        if r.returncode == 0:
            return r.stdout.strip()
        time.sleep(0.5)
    raise AssertionError(f"no answer from {addr}:{port}/{proto}: {r.stdout} {r.stderr}")
