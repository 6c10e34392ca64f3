"""The lab launcher: namespaces and wires around the module, as root and as an
ordinary user, its supervisor, port forwarding, named peers, and nothing left
behind however it ends."""
import os
import signal
import socket
import subprocess
import textwrap
import urllib.request

import pytest

from lab_fixtures import (MODULE_MAC, NOBODY, SWITCH_UP, lab, leftovers,  # noqa: F401
                          wait_ok)
from labkit.lab import wait_for


def netns_of(pid):
    return os.readlink(f"/proc/{pid}/ns/net")


@pytest.mark.parametrize("user", [None, NOBODY], ids=["root", "ordinary-user"])
def test_lab_carries_traffic_and_leaves_nothing(lab, user):
    s = lab(user=user)
    marker = str(s.dir)
    own = netns_of(os.getpid())
    spaces = {role: netns_of(pid) for role, pid in s.pids.items()}
    assert len(set(spaces.values())) == 3 and own not in spaces.values(), spaces
    links = s.run("module", ["ip", "-o", "link"]).stdout
    assert "lanwire@" in links and "pcwire@" in links, links
    assert "192.168.1.1/23" in s.run("lan", ["ip", "-o", "addr", "show", "eth0"]).stdout

    assert "esw3: inet 192.168.1.3 netmask 0xfffffe00" in s.command(SWITCH_UP)
    r = s.run("lan", ["ping", "-c", "2", "-W", "2", "192.168.1.3"])
    assert r.returncode == 0, r.stdout + r.stderr
    assert s.stop() == 130  # Ctrl-C
    wait_for(lambda: not leftovers(s, marker), timeout=10, what="the lab to go")
    assert not leftovers(s, marker)


def test_killed_launcher_takes_the_lab_with_it(lab):
    s = lab()
    marker = str(s.dir)
    s.command(SWITCH_UP)
    os.kill(s.child.pid, signal.SIGKILL)
    assert wait_ok(lambda: not any("holder" in x or "process" in x for x in leftovers(s, marker)))
    s.child.close()
    s.exitstatus = -9


FAKE_MODULE = textwrap.dedent("""\
    #!/bin/sh
    # Plays a module: each run appends its namespace and options, then ends as the plan says.
    dir=$(dirname "$0")
    echo "$(readlink /proc/self/ns/net) $*" >> "$dir/runs"
    n=$(wc -l < "$dir/runs")
    step=$(sed -n "${n}p" "$dir/plan")
    echo "-> "
    case "$step" in
      signal) kill -TERM $$ ;;
      *) exit "$step" ;;
    esac
    """)


@pytest.mark.parametrize("plan, runs, status, last_words", [
    ([64, 64, 65], 3, 65, "returned to the boot loader (exit 65); stopping"),
    ([3], 1, 3, "exit code 3; stopping"),
    ([64, "signal"], 2, 128 + 15, "killed by signal 15; stopping"),
    ([0], 1, 0, "exit code 0; stopping"),
])
def test_supervisor_restarts_only_after_a_reset(lab, tmp_path, plan, runs, status, last_words):
    fake = tmp_path / "fake"
    fake.mkdir()
    (fake / "plan").write_text("".join(f"{p}\n" for p in plan))
    script = fake / "aom"
    script.write_text(FAKE_MODULE)
    script.chmod(0o755)
    s = lab(aom=str(script), prompt=False, pcap=False)
    s.child.expect_exact(last_words, timeout=30)
    s.child.expect_exact("torn down", timeout=30)
    assert s.stop() == status
    lines = (fake / "runs").read_text().splitlines()
    assert len(lines) == runs
    # every run on the same flash file, in the same namespace, with the wires
    assert len(set(lines)) == 1, lines
    assert "--flash" in lines[0] and "--lan-wire lanwire --pc-wire pcwire" in lines[0]
    resets = [i + 1 for i, p in enumerate(plan) if p == 64]
    text = (tmp_path / "console.log").read_text(encoding="utf-8")
    for n in resets:
        assert f"module run {n} ended: whole-chip reset (exit 64); starting it again" in text


@pytest.mark.parametrize("user", [None, NOBODY], ids=["root", "ordinary-user"])
def test_reset_module_comes_back_in_the_same_lab(lab, user):
    s = lab(user=user)
    s.command(SWITCH_UP)
    assert s.run("lan", ["ping", "-c", "1", "-W", "2", "192.168.1.3"]).returncode == 0
    s.child.sendline("app_hw_reset")
    s.child.expect_exact("whole-chip reset (exit 64); starting it again", timeout=30)
    s.wait_prompt(timeout=60)
    # the same namespaces, its interfaces made again
    assert {r: netns_of(p) for r, p in s.pids.items()} == s.spaces
    s.command(SWITCH_UP)
    assert wait_ok(lambda: s.run("lan", ["ping", "-c", "1", "-W", "1", "192.168.1.3"]).returncode == 0)


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def test_forwarded_port_and_capture(lab, tmp_path):
    port = free_port()
    s = lab(lab_args=["--forward", f"{port}:8081"])
    s.command(SWITCH_UP)
    # A server of the module's own stack, beside its web server on 8080.
    (tmp_path / "www").mkdir()
    (tmp_path / "www" / "index.html").write_text("module page\n")
    s.popen("module", ["/usr/bin/python3", "-m", "http.server", "8081", "--bind", "192.168.1.3",
                       "--directory", str(tmp_path / "www")], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

    def fetch():
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/index.html", timeout=3) as r:
                return r.read().decode()
        except OSError:
            return None

    assert wait_for(fetch, timeout=15, what="the page through the forward") == "module page\n"
    frames = s.frames(filt=["tcp", "port", "8081"])
    assert any(f"{MODULE_MAC} >" in f for f in frames), frames[:5]


TFTP_GET = """
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(b"\\0\\1f.txt\\0octet\\0", ("192.168.1.1", 69))
data, peer = s.recvfrom(600)
s.sendto(b"\\0\\4" + data[2:4], peer)
print(data[4:].decode(), end="")
"""
DNS_A = """
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(bytes.fromhex("123401000001000000000000") + b"\\2cs\\3lab\\0\\0\\1\\0\\1", ("192.168.1.1", 53))
print(socket.inet_ntoa(s.recvfrom(600)[0][-4:]))
"""
HTTP_GET = ("import urllib.request as u; "
            "print(u.urlopen('http://192.168.1.1:8000/f.txt', timeout=3).read().decode(), end='')")


@pytest.mark.parametrize("name, opts, client, answer", [
    ("http", {"port": 8000}, HTTP_GET, "from lan\n"),
    ("tftpd", {"address": "192.168.1.1"}, TFTP_GET, "from lan\n"),
    ("dnsmasq", {"args": "--address=/cs.lab/192.168.1.1 --listen-address=192.168.1.1"}, DNS_A,
     "192.168.1.1\n"),
])
def test_named_peer_serves_the_pc_through_the_switch(lab, tmp_path, name, opts, client, answer):
    s = lab()
    s.command(SWITCH_UP)
    (tmp_path / "srv").mkdir()
    (tmp_path / "srv" / "f.txt").write_text("from lan\n")
    os.chmod(tmp_path, 0o755)
    if name != "dnsmasq":
        opts = dict(opts, root=str(tmp_path / "srv"))
    s.peer(name, **opts)
    got = wait_for(lambda: (lambda r: r.returncode == 0 and r.stdout)(
        s.run("pc", ["/usr/bin/python3", "-c", client])), timeout=15, what=f"an answer of {name}")
    assert got == answer
