"""The call-server simulator against a bare UDP peer that plays the module
with hand-written datagrams: registration in both flavours (with the KP
server's answer to the first, IAP-form request), link tests on both ports,
key events, LED orders byte by byte, silent slots, form checks and the
plug-and-play multicast answer. Loopback only."""
import socket
import struct

import pytest

from cs_fixtures import UdpPeer, cssim, loopback_net

MAC = bytes.fromhex("001122334455")


def iap_request(ip, aom_port=0x00001234, password=b"0917"):
    p = bytearray(80)
    p[0:2] = b"\x01\x05"                       # version 0105 as 1 and 5
    p[2:6] = struct.pack(">I", aom_port)       # AOM port
    p[6:10] = socket.inet_aton(ip)             # module address
    p[10:16] = MAC
    p[42] = 0x4B                               # 'K'
    p[44:44 + len(password)] = password
    p[52:52 + len(password)] = password
    p[62] = 1
    head = bytes.fromhex("7e80") + struct.pack(">HH", aom_port & 0xFFFF, 92) + bytes.fromhex("078b1011" "2901")
    return head + bytes(p)


def kp_request(ip, phone_id=b"2001", password=b"0917"):
    p = bytearray(60)
    p[0:2] = b"\x01\x05"                       # BCD 0105
    p[2:6] = struct.pack(">I", 0x1234)
    p[6:10] = socket.inet_aton(ip)
    p[10:16] = MAC
    p[18:18 + len(phone_id)] = phone_id
    for off in (34, 44, 52):
        p[off:off + len(password)] = password
    p[42] = 0x68                               # 'h'
    head = bytes.fromhex("7e80" "ffff" "0048" "06101011" "2901")
    return head + bytes(p)


KP_HEAD = bytes.fromhex("7e80" "1234")         # marker, assigned lpm_port


@pytest.fixture
def net():
    return loopback_net()


@pytest.fixture
def sim(net):
    s = cssim.Simulator([(net + "11", "kp"), (net + "12", "iap"), (net + "13", "kp")]).start()
    yield s
    s.stop()


@pytest.fixture
def module(net):
    peer = UdpPeer(net + "2", 6000)
    yield peer
    peer.close()


def answer(module):
    data, peer = module.recv()
    assert data[0:2] == b"\x7e\x80"
    assert struct.unpack(">H", data[4:6])[0] == len(data)
    return data, peer


def test_kp_registration_link_tests_keys_and_led_table(sim, module, net):
    server = (net + "11", 6000)
    module.send(iap_request(net + "2"), server)
    data, peer = answer(module)
    assert peer == server
    assert data[10:12] == b"\x11\x01"          # LARGE_VERS_CHECK
    assert data[12] == 9                        # an id error ...
    assert data[12 + 24:12 + 36] == bytes(12)   # ... without the IAP marks
    module.send(kp_request(net + "2"), server)
    data, _ = answer(module)
    assert data[12] == 0
    assert data[12 + 8:12 + 10] == b"\x12\x34"  # lpm_port
    m = sim.module(net + "2")
    assert not m.registered, "a KP registration counts from the module's next message"
    # link tests go alternately to 6000 and 9000; the answer comes from 6000
    for port in (6000, 9000):
        module.send(KP_HEAD + bytes.fromhex("0014" "06101011" "2936" "0101") + MAC, (net + "11", port))
        data, peer = answer(module)
        assert peer == server
        assert data[10:12] == b"\x11\x36" and data[13] == 1
        assert struct.unpack(">H", data[14:16])[0] == 5 and data[16] == 2  # the default limit
    assert m.registered and m.flavour == "kp" and m.id == "2001" and m.lpm_port == 0x1234
    # key 65 travels as 80 in the KP flavour
    module.send(KP_HEAD + bytes.fromhex("000e" "06101011" "2900" "0050"), server)
    ev = sim.wait_for(lambda e: e["kind"] == "key", 5)
    assert ev["key"] == 65 and ev["sent_key"] == 80
    sim.led_table(net + "2", {4: 7, 1: 3})
    data, _ = answer(module)
    assert data[10:12] == b"\x11\x1e" and len(data) == 12 + 64
    table = data[12:]
    assert table[1] == 7 and table[16] == 3     # LED 4 is index 1, LED 1 is index 16
    assert all(b == 8 for i, b in enumerate(table) if i not in (1, 16))
    assert sim.violations() == []


def test_iap_registration_initial_data_and_orders(sim, module, net):
    server = (net + "12", 6000)
    module.send(iap_request(net + "2"), server)
    data, _ = answer(module)
    assert data[12] == 0 and data[12 + 24:12 + 26] != b"\0\0"
    module.send(bytes.fromhex("7e80" "1234" "000d" "078b1011" "2902" "00"), server)
    data, _ = answer(module)
    assert data[10:12] == b"\x11\x00"           # LARGE_INITIAL_IND
    module.send(bytes.fromhex("7e80" "1234" "000c" "028b1011" "2727"), server)
    assert sim.wait_for(lambda e: e["kind"] == "registered", 5)["flavour"] == "iap"
    module.send(bytes.fromhex("7e80" "1234" "000e" "028b1011" "2700" "0064"), server)
    assert sim.wait_for(lambda e: e["kind"] == "key", 5)["key"] == 96
    sim.iap_aom_led(net + "2", 32, 9)
    data, _ = answer(module)
    assert data[8:10] == b"\x0b\x00" and data[12 + 6] == 9 and data[12 + 7] == 100
    assert data[10] not in (0x10, 0x11), "only the routing bytes select an IAP order"
    sim.iap_led(net + "2", 5, 7, colour=3)
    data, _ = answer(module)
    assert data[12:14] == bytes([5, 0x47])
    sim.restart(net + "2")
    data, _ = answer(module)
    assert data[8:12] == b"\x0b\xa0\x11\xa0"
    assert sim.violations() == []


def test_silent_and_refusing_slots_and_form_checks(sim, module, net):
    sim.set_mode(3, "silent")
    module.send(kp_request(net + "2"), (net + "13", 6000))
    assert sim.wait_for(lambda e: e["kind"] == "rx" and e["slot"] == 3, 5)
    with pytest.raises(socket.timeout):
        module.recv(0.3)
    sim.set_mode(3, "answer")
    sim.slot(3).refuse = 5
    module.send(kp_request(net + "2"), (net + "13", 6000))
    data, _ = answer(module)
    assert data[12] == 5 and not sim.module(net + "2").registered
    # an IAP routing on a KP-form request and a length field that lies
    module.send(kp_request(net + "2")[:6] + bytes.fromhex("078b1011") + kp_request(net + "2")[10:],
                (net + "13", 6000))
    module.send(bytes.fromhex("7e80ffff00ff06101011" "2900" "0050"), (net + "13", 6000))
    assert sim.wait_for(lambda e: "length field" in e.get("text", ""), 5)
    viol = " / ".join(v["text"] for v in sim.violations())
    assert "routing 078b1011" in viol and "length field 255" in viol
    # the password never reaches the log
    assert all("0917" not in str(e.get("fields")) for e in sim.events)


def test_multicast_request_is_answered_with_register_allowed(net):
    text = ("<message><head><from><id>00:11:22:33:44:55</id><type>aom</type></from>\n\t\t\t\t\t"
            "<to><id>0</id><type>phone</type></to><command>register</command></head>\n\t\t\t\t\t"
            "<body><ip>%s2</ip><port>6000</port></body></message>" % net)
    with cssim.Simulator([(net + "11", "kp")], mcast=True, mcast_iface="127.0.0.1") as sim:
        module = UdpPeer(net + "2", 6000)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # loopback only: never let the group leave this host
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        s.sendto(text.encode(), ("228.228.228.228", 8384))
        data, peer = answer(module)
        s.close()
        module.close()
        assert peer == (net + "11", 6000)
        assert data[10:12] == b"\x11\xf0" and data[12] == 1
        assert data[16:16 + len(net) + 2] == (net + "11").encode()
        assert sim.wait_for(lambda e: e["kind"] == "mcast", 1)["fields"]["id"] == "00:11:22:33:44:55"
