"""The module's call-server client (alone, as tests/unit/callserver/cs_probe,
on the scaled clock) against the call-server simulator, which was written
from the message tables apart from the client's codec: registration in both
flavours, link tests at the server's period on both ports, keys, every LED
order form, rotation over silent slots and the return to the primary,
multicast registration, the set-up order with a restart on its settings,
and hostile datagrams. Loopback addresses of each run only."""
import socket
import time

import pytest

from cs_fixtures import Probe, cssim, loopback_net

SCALE = 10  # module seconds per host second

@pytest.fixture
def net():
    return loopback_net()


def settings(net, **more):
    s = {"IPA": net + "2", "HWA_0": "00:1a:2b:3c:4d:5e", "SYSTEM_IP": net + "11", "PHONE_ID": "2001",
         "PHONE_PASS": "0917", "AOM_PORT": "00001234", "CURRENT_SVR": "1"}
    s.update(more)
    return s


@pytest.fixture
def run(tmp_path):
    started = []
    log = open(tmp_path / "probe.log", "w", encoding="utf-8")

    def start(sim_slots, probe_settings, **kw):
        sim = kw.pop("sim", None) or cssim.Simulator(sim_slots, log=lambda l: log.write("cssim " + l + "\n"))
        sim.start()
        probe = Probe(kw.pop("flash", tmp_path / "flash.img"), probe_settings, scale=SCALE, log=log, **kw)
        started.append((sim, probe))
        return sim, probe

    yield start
    for sim, probe in started:
        probe.close()
        sim.stop()
    log.close()


def module_seconds(t):
    return t * SCALE


def wait(sim, pred, timeout=10, since=0):
    ev = sim.wait_for(pred, timeout, since)
    assert ev is not None, "waited for an event; last ones: %s" % sim.events[-5:]
    return ev


def rx(name, **match):
    return lambda e: e["kind"] == "rx" and e.get("name") == name and all(e.get(k) == v for k, v in match.items())


def registered(sim, timeout=12, since=0, **match):
    """The server's registration event and the module's first link test
    after it (the module counts itself registered by then)."""
    reg = wait(sim, lambda e: e["kind"] == "registered" and all(e.get(k) == v for k, v in match.items()),
               timeout, since)
    wait(sim, rx("WIDE_LINK_TEST"), 5, reg["n"])
    return reg


def test_kp_registration_link_tests_keys_and_the_led_table(run, net):
    sim, probe = run([(net + "11", "kp")], settings(net))
    reg = registered(sim)
    assert reg["flavour"] == "kp"
    first = wait(sim, rx("WIDE_LINK_TEST"), 5, reg["n"])
    second = wait(sim, rx("WIDE_LINK_TEST"), 5, first["n"] + 1)
    assert {first["port"], second["port"]} == {6000, 9000}, "link tests alternate over both ports"
    assert 4 <= module_seconds(second["t"] - first["t"]) <= 7, "the server's period of 5 s"
    mark = sim.mark()
    probe.command("up 65")
    key = wait(sim, lambda e: e["kind"] == "key", 5, mark)
    assert key["key"] == 65 and key["sent_key"] == 80
    mark = probe.mark()
    sim.led_table(net + "2", {4: 7, 1: 3, 62: 0})
    for line in ("LED 1 4 1 7", "LED 2 1 1 3", "LED 3 62 1 0"):
        assert probe.wait_line(lambda l, w=line: l == w, 5, mark), line
    assert sim.violations() == []


def test_iap_registration_and_the_iap_and_plug_and_play_led_forms(run, net):
    sim, probe = run([(net + "11", "iap")], settings(net))
    assert registered(sim)["flavour"] == "iap"
    mark = sim.mark()
    reg_n = mark
    probe.command("up 96")
    key = wait(sim, lambda e: e["kind"] == "key", 5, mark)
    assert key["key"] == 96 and key["sent_key"] == 100
    mark = probe.mark()
    sim.iap_aom_led(net + "2", 32, 9)      # key 100 blinking at rate 1
    sim.iap_led(net + "2", 5, 7, colour=3)  # LED 5 on, colour bits 01
    sim.aom_led(net + "2", 63, 1)
    sim.aom_led(net + "2", 4, 3)
    for line in ("LED 2 32 1 1", "LED 1 5 3 7", "LED 1 63 1 7", "LED 2 4 1 3"):
        assert probe.wait_line(lambda l, w=line: l == w, 5, mark), line
    assert [e for e in sim.events[reg_n:] if e["kind"] == "rx" and e["name"] == "WIDE_INITIAL_END"] == [], \
        "an LED order is no LARGE_INITIAL_IND"
    mark = sim.mark()
    sim.alive(net + "2")
    res = wait(sim, rx("LARGE_AOM_ALIVE_RES"), 5, mark)
    assert res["cls"] == 0x11
    assert sim.violations() == []


def test_silent_slots_rotate_and_the_primary_takes_the_module_back(run, net):
    slots = [(net + "11", "kp"), (net + "12", "kp"), (net + "13", "iap")]
    sim = cssim.Simulator(slots)
    sim.set_mode(1, "silent")
    sim.set_mode(2, "silent")
    sim, probe = run(slots, settings(net, SYSTEM_IP_2=net + "12", SYSTEM_IP_3=net + "13"), sim=sim)
    reg = wait(sim, lambda e: e["kind"] == "registered", 12)
    assert reg["slot"] == 3
    requests = [e for e in sim.events[:reg["n"]] if e["kind"] == "rx" and e["name"] == "WIDE_PHONE_START"
                and e["fields"]["form"] == "iap"]
    t0 = requests[0]["t"]
    got = [(e["slot"], round(module_seconds(e["t"] - t0))) for e in requests]
    want = [(1, 0), (1, 10), (1, 20), (2, 30), (2, 40), (2, 50), (3, 60)]
    assert [s for s, _ in got] == [s for s, _ in want], got
    assert all(abs(g - w) <= 3 for (_, g), (_, w) in zip(got, want)), got
    # the module probes slot 1 while on slot 3; once it answers, back to slot 1
    sim.set_mode(1, "answer")
    back = wait(sim, lambda e: e["kind"] == "registered" and e["slot"] == 1, 10, reg["n"] + 1)
    assert back["flavour"] == "kp"
    assert sim.violations() == [], [(v["n"], v["text"]) for v in sim.violations()]


def test_multicast_registration_is_answered_by_register_allowed(run, net):
    sim = cssim.Simulator([(net + "11", "kp")], mcast_unicast=net + "11", allow_server=net + "11")
    sim, probe = run(None, settings(net, SYSTEM_IP=""), sim=sim, pnp_server=True, mcast_to=net + "11")
    req = wait(sim, lambda e: e["kind"] == "mcast", 10)
    assert req["fields"] == {"id": "00:1a:2b:3c:4d:5e", "ip": net + "2", "port": "6000"}
    reg = wait(sim, lambda e: e["kind"] == "registered", 10)
    assert reg["slot"] == 1 and reg["flavour"] == "kp"
    assert sim.violations() == []


def test_set_up_order_stores_the_settings_and_the_module_restarts_with_them(run, net, tmp_path):
    slots = [(net + "11", "kp"), (net + "12", "iap")]
    sim, probe = run(slots, settings(net))
    registered(sim)
    mark = probe.mark()
    sim.setup(net + "2", 0, net + "2", "255.255.255.0", net + "1", net + "12", "3001", "pw3001", "2345")
    res = wait(sim, rx("LARGE_AOM_SETUP_RES"), 5)
    assert res["fields"]["value"] == 1
    assert probe.wait_line(lambda l: l == "RESET", 5, mark)
    assert not any("pw3001" in l for l in probe.lines), "the password is never printed"
    probe.close()
    # the restart: the same flash, no settings given
    mark = sim.mark()
    again = Probe(tmp_path / "flash.img", {}, scale=SCALE)
    try:
        reg = wait(sim, lambda e: e["kind"] == "registered", 12, mark)
        assert reg["slot"] == 2 and reg["flavour"] == "iap"
        m = sim.module(net + "2")
        assert m.aom_port == 0x2345
    finally:
        again.close()


def test_hostile_datagrams_leave_the_module_registered_and_its_memory_flat(run, net):
    sim, probe = run([(net + "11", "kp")], settings(net))
    registered(sim)
    module = net + "2"
    hostile = [b"", b"\x7e", b"\x7e\x80" + bytes(9), bytes(12), b"\x7e\x80" + bytes(509),
               b"\x7e\x80" + bytes(510), b"\x7e\x80" + bytes(1498), b"\x7f\x80" + bytes(30),
               cssim.proto.message(0x55, 3, bytes(20)), cssim.proto.message(0x11, 199, bytes(40)),
               cssim.proto.message(0x11, 240, b"\x01\0\0\0" + b"1" * 60),
               cssim.proto.message(0x11, 172, bytes([2]) + bytes(99))]
    hostile += [cssim.proto.message(0x11, 241, bytes([i, 1])) for i in range(64, 256)]
    for d in hostile:
        sim.send_raw(1, module, d)
    spoof = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    spoof.bind((net + "99", 0))
    mark = sim.mark()
    spoof.sendto(cssim.proto.message(0x11, 242, bytes(4)), (module, 6000))  # re-register from a stranger
    flood = [cssim.proto.message(0x20 + i % 8, i % 256, bytes(i % 300)) for i in range(3000)]
    before = probe.rss_kb()
    for _ in range(2):
        for d in flood:
            sim.send_raw(1, module, d)
        time.sleep(0.5)
    after = probe.rss_kb()
    spoof.close()
    assert after - before < 1024, "resident memory grew by %d kB" % (after - before)
    assert not any(e["kind"] == "rx" and e["name"] == "WIDE_PHONE_START" for e in sim.events[mark:]), \
        "the stranger could not start registration again"
    mark = sim.mark()
    sim.alive(module)
    wait(sim, rx("LARGE_AOM_ALIVE_RES"), 5, mark)
    wait(sim, rx("WIDE_LINK_TEST"), 5, mark)
    assert sim.module(module).registered
    assert probe.proc.poll() is None


def test_wan_and_conflict_leds(run, net):
    sim, probe = run([(net + "11", "kp")], settings(net))
    registered(sim)
    mark = probe.mark()
    probe.command("wan 0")
    assert probe.wait_line(lambda l: l == "KEYLED 36 40 1", 5, mark)
    probe.command("wan 1")
    assert probe.wait_line(lambda l: l == "KEYLED 36 40 0", 5, mark)
    probe.command("conflict")
    on = probe.wait_line(lambda l: l == "KEYLED 60 64 1", 5, mark)
    assert on and probe.wait_line(lambda l: l == "KEYLED 60 64 0", 5, mark)
