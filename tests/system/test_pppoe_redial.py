"""The PPPoE session over time, the whole module in its lab against the
access-concentrator simulator, in scaled time: the tear-down frames before
the first dial (all zero at first start, the kept session after a
restart), a PADT followed by a redial and a second completion, three
unanswered Echo-Requests closing the link, and the PPP reboot flag stopping
the redial. Skipped while the build lacks PPPoE."""
from conftest import needs_subsystem
from lab_fixtures import lab  # noqa: F401  pylint: disable=unused-import
from pppoe_fixtures import named, pppoe  # noqa: F401

pytestmark = needs_subsystem("pppoe")

ZERO = "00:00:00:00:00:00"


def teardown_frames(p, dst, session, since=0):
    """The module's LCP Terminate-Request and PADT of a start, before its first
    PADI, from the address it dials from, to dst for session; their bytes
    (the wire may pad them)."""
    rx = [e for e in p.ac.events(since) if e["kind"] == "rx"]
    names = [e["name"] for e in rx]
    assert "PADI" in names, names
    first = names.index("PADI")
    assert names[:first][-2:] == ["LCP Terminate-Request", "PADT"], names[:first + 1]
    lcpt, padt, padi = rx[first - 2], rx[first - 1], rx[first]
    head = dst.replace(":", "") + padi["src"].replace(":", "")
    assert lcpt["hex"].startswith(head + "8864" "1100" "%04x" % session + "0006" "c021" "0502" "0004"), lcpt
    assert padt["hex"].startswith(head + "8863" "11a7" "%04x" % session + "0000"), padt


def test_teardown_padt_redial_second_completion_and_the_reboot_flag(pppoe):
    p = pppoe()
    p.connected(stack=1)
    # First start: nothing kept, so the tear-down goes to no one, session 0,
    # before any discovery frame.
    teardown_frames(p, ZERO, 0)
    first = p.ac.command("sessions")[0]

    # Another way out meanwhile (the LAN side got an address and a gateway):
    # the next connection's route through its peer takes its place.
    p.session.lab.check("module", ["ip", "addr", "add", "192.168.1.3/23", "dev", "esw3"])
    p.session.lab.check("module", ["ip", "route", "replace", "default", "via", "192.168.1.1"])

    # The concentrator ends the session: the module deletes its stack and dials again.
    mark = p.ac.mark()
    p.ac.command("padt")
    p.expect("Closed PPP connection on stack ID 1")
    p.expect("Stack 1 is Deleted.")
    p.connected(stack=2)
    p.expect("### TRY: NETWORK CONNECT ###")
    p.event(named("PADI"), since=mark)
    second = p.ac.command("sessions")[0]
    assert second["session"] != first["session"]
    routes = p.in_module(["ip", "-4", "route", "show", "default"]).strip().splitlines()
    assert [r.split()[:5] for r in routes] == [["default", "via", "10.64.0.1", "dev", "ppp0"]], routes

    # With the reboot flag set the module does not dial again; it restarts
    # and tears the kept session down first.
    p.command("ppp_set_reboot_flag 1")
    mark = p.ac.mark()
    p.ac.command("padt")
    p.expect("Stack 2 is Deleted.")
    p.expect("[BOOTMSG] Operation mode is PPPoE", timeout=60)  # the restart
    p.connected(stack=1)
    teardown_frames(p, p.events("rx", "PADR")[-1]["dst"], second["session"], since=mark)
    between = [e["name"] for e in p.ac.events(mark) if e["kind"] == "rx"]
    assert between.index("LCP Terminate-Request") < between.index("PADI"), \
        "no discovery between the deletion and the restart: %s" % between


def test_three_unanswered_echo_requests_close_the_link(pppoe):
    scale = 20
    p = pppoe(scale=scale)
    p.connected(stack=1)
    answered = p.event(lambda e: e["kind"] == "echo", timeout=30)
    assert answered["answered"]
    p.ac.command("echo off")
    mark = p.ac.mark()
    misses = [p.event(lambda e: e["kind"] == "echo" and not e["answered"], timeout=30, since=mark)]
    for _ in range(2):
        misses.append(p.event(lambda e: e["kind"] == "echo", timeout=30, since=misses[-1]["n"] + 1))
    assert not any(m["answered"] for m in misses)
    for a, b in zip([answered] + misses, misses):
        assert 150 <= (b["t"] - a["t"]) * scale <= 210, "Echo-Requests 180 s apart: %s" % misses
    # one more interval without an answer: the link is down; PADT, and a new dial
    padt = p.event(lambda e: e["kind"] == "rx" and e["name"] == "PADT", timeout=30, since=misses[-1]["n"])
    assert 150 <= (padt["t"] - misses[-1]["t"]) * scale <= 210
    assert len([e for e in p.ac.events(mark) if e["kind"] == "echo"]) == 3
    p.expect("Closed PPP connection on stack ID 1")
    p.ac.command("echo on")
    p.connected(stack=2)
