"""NAT mode in the lab, as a PC behind the module uses it: the PC reaches the
LAN under the module's address, a static forward of the configuration record
takes a connection from the LAN to a listener on the PC, and active-mode FTP
to a server on the LAN works through the FTP gateway."""
import subprocess
import textwrap
import time

from conftest import needs_subsystem
from lab_fixtures import lab  # noqa: F401
from nat_fixtures import LAN, PYTHON, WAN, exchange, gwconf, nat_lab, pc_static, reachable

pytestmark = needs_subsystem("nat")


def test_the_pc_reaches_the_lan_under_the_modules_address(lab, tmp_path):
    s = nat_lab(lab, tmp_path)
    pc_static(s)
    reachable(s, "pc", LAN)
    for proto, port in (("tcp", 9000), ("udp", 9001)):
        assert exchange(s, "pc", "lan", LAN, proto, port) == WAN, proto
    # the LAN cannot open a connection to the PC by itself
    s.run("lan", ["ip", "route", "add", "192.168.100.0/24", "via", WAN], check=True)
    r = s.run("lan", ["ping", "-c", "2", "-W", "1", "192.168.100.2"])
    assert r.returncode != 0, r.stdout


def test_a_static_forward_reaches_a_listener_on_the_pc(lab, tmp_path):
    record = gwconf(tcp=[("192.168.100.2", "8080"), ("192.168.100.2", "80a")],
                    udp=[("192.168.100.2", "5060")])
    s = nat_lab(lab, tmp_path, record=record)
    pc_static(s)
    reachable(s, "pc", LAN)
    for proto, port in (("tcp", 8080), ("udp", 5060)):
        # only the destination is translated: the PC sees the LAN's host
        assert exchange(s, "lan", "pc", WAN, proto, port) == LAN, proto
    # a port the record refuses is not forwarded
    r = s.run("lan", [PYTHON, "-c", "import socket; socket.create_connection(('%s', 80), 3)" % WAN])
    assert r.returncode != 0


FTP_CLIENT = textwrap.dedent("""\
    import ftplib, io, sys
    f = ftplib.FTP()
    f.connect(sys.argv[1], 21, timeout=10)
    f.login()
    f.set_pasv(False)  # active mode: the server connects back to the PORT address
    got = io.BytesIO()
    f.retrbinary("RETR hello.txt", got.write)
    f.quit()
    sys.stdout.write(got.getvalue().decode())
    """)


def test_active_mode_ftp_through_the_gateway(lab, tmp_path):
    s = nat_lab(lab, tmp_path)
    pc_static(s)
    share = tmp_path / "share"
    share.mkdir()
    (share / "hello.txt").write_text("through the gateway\n")
    s.popen("lan", [PYTHON, "-m", "pyftpdlib", "-i", LAN, "-p", "21", "-d", str(share)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reachable(s, "pc", LAN)
    for _ in range(20):
        r = s.run("pc", [PYTHON, "-c", FTP_CLIENT, LAN], timeout=60)
        if r.returncode == 0 or "Connection refused" not in r.stderr:
            break
        time.sleep(0.5)  # the server may still be starting
    assert r.returncode == 0, r.stderr
    assert r.stdout == "through the gateway\n"
