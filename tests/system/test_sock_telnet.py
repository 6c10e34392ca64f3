"""The telnet server against inetutils-telnet: no server without a login,
the shell after a login, wrong logins refused, a second session refused.
The server runs alone (tests/unit/netsock/telnet_host) in scaled time on a
loopback port."""
import os
import pathlib
import socket
import subprocess

import pexpect
import pytest

from conftest import tool

TELNET = tool("inetutils-telnet", "telnet")


def host_bin():
    build = os.environ.get("AOM_BUILD") or str(pathlib.Path(__file__).resolve().parents[2] / "build/default")
    return str(pathlib.Path(build) / "tests/unit/netsock/telnet_host")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def server(request):
    """Starts telnet_host with (user, password); yields its port."""
    user, password = request.param
    port = free_port()
    proc = subprocess.Popen([host_bin(), str(port), user, password, "60"], stdout=subprocess.PIPE, text=True)
    state = proc.stdout.readline().strip()
    yield port, state
    proc.terminate()
    proc.wait(timeout=10)


def telnet(port):
    return pexpect.spawn(TELNET, ["127.0.0.1", str(port)], encoding="latin-1", timeout=10)


@pytest.mark.parametrize("server", [("", "")], indirect=True)
def test_no_login_configured_means_no_server(server):
    port, state = server
    assert state == "no server"
    t = telnet(port)
    t.expect(["refused", pexpect.EOF])
    assert "login:" not in (t.before or "")


@pytest.mark.parametrize("server", [("aom", "s3cret")], indirect=True)
def test_login_gives_the_shell_and_one_session_only(server):
    port, state = server
    assert state == "listening"
    t = telnet(port)
    t.expect_exact("login: ")
    t.send("aom\r")
    t.expect_exact("Password: ")
    t.send("s3cret\r")
    t.expect_exact("-> ")
    t.send("twice 21\r")
    t.expect_exact("twice 21\r\nvalue = 42 = 0x2a")
    t.expect_exact("-> ")

    second = telnet(port)
    second.expect_exact("Sorry, the telnet session is in use.")
    second.expect(pexpect.EOF)

    t.send("logout\r")
    t.expect(pexpect.EOF)


@pytest.mark.parametrize("server", [("aom", "s3cret")], indirect=True)
def test_wrong_logins_are_refused(server):
    port, _ = server
    t = telnet(port)
    for password in ("wrong", "S3CRET", "s3cret "):
        t.expect_exact("login: ")
        t.send("aom\r")
        t.expect_exact("Password: ")
        t.send(password + "\r")
        t.expect_exact("Login incorrect")
    t.expect(pexpect.EOF)
    assert "-> " not in t.before
