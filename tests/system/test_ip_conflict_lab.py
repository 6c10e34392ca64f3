"""An IP conflict from the wire, on the whole module in its lab in scaled
time: a host in "lan" (a MAC of its own on a macvlan) claims the module's
address with iputils-arping; the module answers for its address, reports the
conflict (the call-server client's conflict LEDs 60-63), defends the address
with four gratuitous ARPs five seconds apart (seen with the capture) and
releases the conflict 25 s after it began."""
import re
import sys

from conftest import needs_subsystem, tool
from dhcp_fixtures import SCALE, SCALED, arp_packets
from lab_fixtures import TOOLS, lab, wait_for  # noqa: F401

sys.path.insert(0, str(TOOLS))
from aomctl import Control  # noqa: E402

pytestmark = [needs_subsystem("ip_conflict"), needs_subsystem("driver_hooks")]

MODULE = "192.168.1.3"
CONFLICT_LEDS = range(60, 64)


def claiming_host(session):
    """A host of its own in "lan": a macvlan on its wire. Gives its MAC."""
    for cmd in (["ip", "link", "add", "claim0", "link", "eth0", "type", "macvlan", "mode", "bridge"],
                ["ip", "link", "set", "claim0", "up"],
                # arping sends from the claimed address without holding it
                ["sysctl", "-q", "-w", "net.ipv4.ip_nonlocal_bind=1"]):
        r = session.run("lan", cmd)
        assert r.returncode == 0, (cmd, r.stderr)
    out = session.run("lan", ["ip", "-o", "link", "show", "claim0"]).stdout
    return re.search(r"link/ether ([0-9a-f:]{17})", out).group(1)


def test_a_host_claiming_our_address_is_answered_reported_and_defended(lab):
    arping = tool("arping")
    s = lab(*SCALED)
    s.child.expect_exact("no valid server address", timeout=30)  # the call-server client runs
    host = claiming_host(s)
    control = Control(str(s.state_dir / "control.sock"))
    control.watch()
    try:
        r = s.run("lan", [arping, "-U", "-c", "1", "-I", "claim0", "-s", MODULE, MODULE])
        assert r.returncode == 0, r.stdout + r.stderr
        s.child.expect_exact(f"IP Conflict : {host}", timeout=10)
        lit = {}
        for led, on, tick in control.changes():
            if led in CONFLICT_LEDS:
                lit.setdefault(led, []).append((on, tick))
            if len(lit) == 4 and all(len(v) >= 2 for v in lit.values()):
                break
        for led, changes in lit.items():
            (on, t_on), (off, t_off) = changes[:2]
            assert (on, off) == (1, 0), (led, changes)
            assert 450 <= t_off - t_on <= 550, (led, changes)  # a second, in ticks
        # the release is posted before "IpCflt" prints its line
        s.child.expect_exact("IP conflict clear!!!", timeout=10)
        s.child.expect_exact("### IP CONFLICT RELEASE", timeout=5)
    finally:
        control.close()
    packets = arp_packets(s.pcap_path)
    claim = next(p for p in packets if p[1] == host)
    ours = [p for p in packets if p[1] != host and p[0] >= claim[0]]
    replies = [p for p in ours if p[2] == 2]
    assert replies and replies[0][3:] == (replies[0][1], MODULE, MODULE), "our MAC for our address"
    gratuitous = [p for p in ours if p[2] == 1 and p[4] == MODULE and p[5] == MODULE]
    assert len(gratuitous) == 4, gratuitous
    assert gratuitous[0][1] == replies[0][1] and gratuitous[0][3] == replies[0][1], "from the module's own MAC"
    for n, p in enumerate(gratuitous, start=1):
        assert abs((p[0] - claim[0]) * SCALE - 5 * n) <= 1.5, (n, (p[0] - claim[0]) * SCALE)
    log = s.child.logfile
    log.flush()
    with open(log.name, encoding="utf-8", errors="replace") as f:
        text = f.read()
    assert f"arp: {host} is using my IP address {MODULE}!" in text
