"""The platform's sockets and clients in the lab against real peers in
"lan": UDP and TCP echo, tftpXfer from tftpd-hpa, the resolver through
dnsmasq, and the module's telnet server from inetutils-telnet with the login
kept in the settings."""
import os
import subprocess
import zlib

import pexpect

from conftest import tool
from lab_fixtures import PYTHON, SWITCH_UP, lab, wait_ok  # noqa: F401

LAN_ADDR = "192.168.1.1"
MODULE_ADDR = "192.168.1.3"
ECHO_PORT = 7007
TELNET = tool("inetutils-telnet", "telnet")

ECHO_SERVER = f"""
import socket, sys, threading
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("0.0.0.0", {ECHO_PORT}))
t = socket.socket()
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(("0.0.0.0", {ECHO_PORT}))
t.listen(4)
def udp():
    while True:
        d, a = u.recvfrom(2048)
        u.sendto(d, a)
threading.Thread(target=udp, daemon=True).start()
print("ready", flush=True)
while True:
    c, _ = t.accept()
    with c:
        while True:
            d = c.recv(2048)
            if not d:
                break
            c.sendall(d)
"""


def module_up(lab):
    s = lab()
    s.command(SWITCH_UP)
    assert wait_ok(lambda: s.run("lan", ["ping", "-c", "1", "-W", "1", MODULE_ADDR]).returncode == 0)
    return s


def test_udp_and_tcp_echo(lab):
    s = module_up(lab)
    p = s.popen("lan", [PYTHON, "-c", ECHO_SERVER], what="echo", stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "ready"
    for udp in (1, 0):
        out = s.command(f'sockEchoTest "{LAN_ADDR}", {ECHO_PORT}, {udp}', timeout=30)
        assert "sent 24, got 24: aom echo test 0123456789" in out, out
        assert "value = 0 = 0x0" in out, out
    # nobody listening: refused, reported as a failure
    out = s.command(f'sockEchoTest "{LAN_ADDR}", {ECHO_PORT + 1}, 0', timeout=30)
    assert "connect failed" in out and "value = -1" in out, out
    assert s.value('sockEchoTest "192.168.1", 7, 1') == -1


def test_tftp_fetches_byte_exact_and_reports_a_missing_file(lab, tmp_path):
    root = tmp_path / "tftp"
    root.mkdir()
    files = {f"f{n}.bin": os.urandom(n) for n in (0, 512, 513, 2 * 1024 * 1024)}
    for name, body in files.items():
        (root / name).write_bytes(body)
    os.chmod(root, 0o755)
    s = module_up(lab)
    s.peer("tftpd", root=str(root))
    for name, body in files.items():
        out = s.command(f'tftpGetTest "{LAN_ADDR}", "{name}"', timeout=120)
        assert f"tftpGetTest: {len(body)} bytes, adler32 0x{zlib.adler32(body):08x}" in out, (name, out)
        assert f"value = {len(body)} = " in out, (name, out)
    out = s.command(f'tftpGetTest "{LAN_ADDR}", "missing.bin"', timeout=60)
    assert "tftpGetTest: error: " in out and "value = -1" in out, out
    assert "not found" in out.lower(), out


def test_resolver_through_dnsmasq(lab):
    s = module_up(lab)
    s.peer("dnsmasq", args="--port=53 --address=/peer.aom.test/192.168.1.50 --domain-needed")
    assert s.value(f'resolvInit "{LAN_ADDR}", 0, 0') == 0
    cases = [("peer.aom.test", "resolvTest: peer.aom.test is 192.168.1.50", 0),
             (MODULE_ADDR, f"resolvTest: {MODULE_ADDR} is {MODULE_ADDR}", 0),
             ("nobody.aom.invalid", "not resolved", -1)]
    for name, printed, value in cases:
        out = s.command(f'resolvTest "{name}"', timeout=60)
        assert printed in out and f"value = {value} = " in out, (name, out)


def reset(s):
    s.child.sendline("tnetv1050_sys_reset 1")
    s.child.expect_exact("starting it again", timeout=30)
    s.wait_prompt(timeout=60)
    s.command(SWITCH_UP)
    assert wait_ok(lambda: s.run("lan", ["ping", "-c", "1", "-W", "1", MODULE_ADDR]).returncode == 0)


def telnet(s):
    argv = s.lab.cmd("lan", [TELNET, MODULE_ADDR])
    return pexpect.spawn(argv[0], argv[1:], encoding="latin-1", timeout=15)


def refused(s):
    t = telnet(s)
    i = t.expect(["Connection refused", "login: ", pexpect.EOF])
    t.close(force=True)
    return i == 0


def login(t, user, password):
    t.expect_exact("login: ")
    t.send(user + "\r")
    t.expect_exact("Password: ")
    t.send(password + "\r")


def test_telnet_login_from_the_settings(lab):
    s = module_up(lab)
    assert refused(s)  # no login configured: no server

    assert s.value('telnetLoginSet "", "pw"') == -1
    assert s.value('telnetLoginSet "ops user", "pw"') == -1
    assert s.value('telnetLoginSet "ops", ""') == -1
    assert refused(s)
    assert s.value('telnetLoginSet "ops", "Tr1cky pass"') == 0

    # only the salted hash is in the flash
    flash = (s.dir / "flash.img").read_bytes()
    assert b"Tr1cky pass" not in flash
    assert b"pbkdf2-sha256$" in flash

    t = telnet(s)
    login(t, "ops", "Tr1cky pass")
    t.expect_exact("-> ")
    second = telnet(s)
    second.expect_exact("Sorry, the telnet session is in use.")
    second.expect(pexpect.EOF)
    t.send("logout\r")
    t.expect(pexpect.EOF)
    # the console has its output back
    assert s.value("QVP70XX_get_network_type") == 0

    # the start-up starts the server from the settings after a reset
    reset(s)
    t = telnet(s)
    login(t, "ops", "wrong")
    t.expect_exact("Login incorrect")
    login(t, "ops", "Tr1cky pass")
    t.expect_exact("-> ")
    t.send("logout\r")
    t.expect(pexpect.EOF)

    # cleared: no server now nor after the next start
    assert s.value("telnetLoginClear") == 0
    assert refused(s)
    reset(s)
    assert refused(s)


# Two connections that never log in: one silent, one that asks for options
# without ever reading the answers (a small receive window). Each prints when
# the module ended it, in seconds from its connect.
SQUATTERS = r"""
import socket, sys, time
host = sys.argv[1]
silent = socket.create_connection((host, 23))
greedy = socket.socket()
greedy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
greedy.connect((host, 23))
t0 = time.time()
silent.setblocking(False)
greedy.setblocking(False)
asks = b"\xff\xfd\x18" * 100000
sent = 0
ends = {}
print("ready", flush=True)
while len(ends) < 2 and time.time() - t0 < 120:
    if "greedy" not in ends:
        try:
            sent += greedy.send(asks[sent:sent + 65536] if sent < len(asks) else b"\xff\xf1")
        except BlockingIOError:
            pass
        except OSError:
            ends["greedy"] = time.time() - t0
            print("greedy ended after %.1f" % ends["greedy"], flush=True)
    if "silent" not in ends:
        try:
            if silent.recv(4096) == b"":
                raise ConnectionResetError
        except BlockingIOError:
            pass
        except OSError:
            ends["silent"] = time.time() - t0
            print("silent ended after %.1f" % ends["silent"], flush=True)
    time.sleep(0.1)
print("done", flush=True)
"""


def test_telnet_connections_that_never_log_in_lock_nobody_out(lab):
    s = lab("--clock", "scaled", "--scale", "10")  # the 60 s login limit takes 6 s
    s.command(SWITCH_UP)
    assert wait_ok(lambda: s.run("lan", ["ping", "-c", "1", "-W", "1", MODULE_ADDR]).returncode == 0)
    assert s.value('telnetLoginSet "ops", "Tr1cky pass"') == 0
    squat = s.popen("lan", [PYTHON, "-c", SQUATTERS, MODULE_ADDR], what="squatters",
                    stdout=subprocess.PIPE, text=True)
    assert squat.stdout.readline().strip() == "ready"

    t = telnet(s)
    login(t, "ops", "Tr1cky pass")
    t.expect_exact("-> ")
    t.send("logout\r")
    t.expect(pexpect.EOF)

    # neither squatter outlives its login's minute (6 s here), however it behaves
    lines = [squat.stdout.readline().strip() for _ in range(3)]
    assert lines[-1] == "done", lines
    for name in ("silent", "greedy"):
        (line,) = [l for l in lines if l.startswith(name)]
        assert float(line.split()[-1]) < 15, lines


def test_the_firmware_cannot_close_the_console(lab):
    s = lab("--clock", "scaled", "--scale", "10")
    s.command(SWITCH_UP)
    # the call-server client registers udp_Close once the LAN is up
    assert wait_ok(lambda: "undefined symbol" not in s.command("udp_Close 99"))
    assert s.value("udp_Close 0") == -1  # the console's input is the platform's
    assert "tShell" in s.command("i")
    assert s.value("udp_Close 1") == -1
    assert "tShell" in s.command("i")
