"""The call-server simulator: up to four server slots, each a signal socket
(UDP 6000) and a media socket (UDP 9000) on its own address, speaking the
KP or the IAP flavour, and optionally the plug-and-play multicast group.

Every datagram it gets or sends is logged in decoded form and kept as an
event (a dict) that tests can wait for. Orders are sent from the slot the
module is registered on, since the module only listens to its server.
"""
import json
import select
import socket
import struct
import threading
import time

from . import proto as P


class Slot:
    """One server address and how it behaves."""

    def __init__(self, number, address, flavour="kp", password=None, link_period=5, link_limit=2,
                 tftp="0.0.0.0"):
        if flavour not in ("kp", "iap"):
            raise ValueError("flavour is kp or iap")
        self.number = number
        self.address = address
        self.flavour = flavour
        self.password = password  # None: any password is accepted
        self.link_period = link_period
        self.link_limit = link_limit
        self.tftp = tftp
        self.mode = "answer"  # answer | silent | down
        self.refuse = None  # a status code 2-11 (KP) or an upgrade order (IAP)
        self.answer_link = True
        self.sig = None
        self.media = None

    def open(self):
        self.close()
        self.sig = _udp(self.address, P.SIGNAL_PORT)
        self.media = _udp(self.address, P.MEDIA_PORT)

    def close(self):
        for s in (self.sig, self.media):
            if s is not None:
                s.close()
        self.sig = self.media = None

    def describe(self):
        return {"slot": self.number, "address": self.address, "flavour": self.flavour,
                "mode": self.mode, "refuse": self.refuse, "link_answers": self.answer_link,
                "link_period": self.link_period, "link_limit": self.link_limit}


class Module:
    """What the server knows of one module, by its address."""

    def __init__(self, ip):
        self.ip = ip
        self.slot = None
        self.flavour = None
        self.registered = False
        self.lpm_port = 0xFFFF
        self.aom_port = None
        self.id = ""
        self.mac = ""
        self.version = ""
        self.keys = []  # (time, event code name, matrix key id)
        self.link_tests = []  # (time, local port)
        self.echo_lit = set()  # LEDs the key echo has lit
        self.registrations = 0
        # slot -> (flavour, lpm_port) of an accepted request not yet confirmed:
        # IAP by WIDE_INITIAL_END, KP by the first message after the answer
        # (a request to the primary while registered elsewhere stays a probe)
        self.pending = {}

    def flavour_at(self, slot):
        if slot.number in self.pending:
            return self.pending[slot.number][0]
        if self.slot == slot.number and self.flavour:
            return self.flavour
        return slot.flavour

    def describe(self):
        return {"ip": self.ip, "slot": self.slot, "flavour": self.flavour,
                "registered": self.registered, "lpm_port": self.lpm_port, "aom_port": self.aom_port,
                "id": self.id, "mac": self.mac, "version": self.version, "keys": len(self.keys),
                "link_tests": len(self.link_tests), "registrations": self.registrations}


def _udp(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    return s


class Simulator:
    """The server. slots: a list of Slot, or of (address, flavour) pairs.

    mcast: join the plug-and-play group on mcast_iface (an address of this
    host's interface; default the first slot's) and answer each request with
    LARGE_AOM_REGISTER_ALLOWED naming allow_server (default slot 1) unless
    auto_allow is off. mcast_unicast: take the requests on that address's
    port 8384 instead of the group (loopback tests, where a module pointed
    at it must not send to the real group). echo_keys: a key released at a
    registered module toggles that key's LED (an LED order back).
    """

    def __init__(self, slots, mcast=False, mcast_iface=None, auto_allow=True, allow_server=None,
                 log=None, lpm_base=0x1234, mcast_unicast=None, echo_keys=False):
        self.slots = []
        for n, s in enumerate(slots, 1):
            self.slots.append(s if isinstance(s, Slot) else Slot(n, s[0], s[1] if len(s) > 1 else "kp"))
        if not 1 <= len(self.slots) <= 4:
            raise ValueError("one to four slots")
        self.mcast = mcast or mcast_unicast is not None
        self.mcast_unicast = mcast_unicast
        self.mcast_iface = mcast_iface or self.slots[0].address
        self.auto_allow = auto_allow
        self.allow_server = allow_server or self.slots[0].address
        self.log = log  # callable taking one line, or None
        self.lpm_base = lpm_base
        self.echo_keys = echo_keys  # answer each key released with its LED lit or cleared
        self.say = None  # callable taking one line for a person: registrations, keys, echoed LEDs
        self.modules = {}
        self.events = []
        self._cv = threading.Condition()
        self._mc = None
        self._thread = None
        self._stop = False
        self._wake_r, self._wake_w = socket.socketpair()
        self._t0 = time.monotonic()

    # ---- life ----------------------------------------------------------------------

    def start(self):
        for s in self.slots:
            s.open()
        if self.mcast_unicast is not None:
            self._mc = _udp(self.mcast_unicast, P.MCAST_PORT)
        elif self.mcast:
            self._mc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self._mc.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._mc.bind((P.MCAST_GROUP, P.MCAST_PORT))
            mreq = socket.inet_aton(P.MCAST_GROUP) + socket.inet_aton(self.mcast_iface)
            self._mc.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self._thread = threading.Thread(target=self._run, name="cssim", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop = True
        self._wake_w.send(b"x")
        if self._thread is not None:
            self._thread.join(5)
        for s in self.slots:
            s.close()
        if self._mc is not None:
            self._mc.close()
        self._wake_r.close()
        self._wake_w.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _run(self):
        while not self._stop:
            socks = {self._wake_r: None}
            for s in self.slots:
                if s.sig is not None:
                    socks[s.sig] = (s, P.SIGNAL_PORT)
                    socks[s.media] = (s, P.MEDIA_PORT)
            if self._mc is not None:
                socks[self._mc] = (None, P.MCAST_PORT)
            try:
                ready, _, _ = select.select(list(socks), [], [], 0.5)
            except (OSError, ValueError):
                continue  # a slot was closed meanwhile
            for r in ready:
                if r is self._wake_r:
                    r.recv(64)
                    continue
                try:
                    data, peer = r.recvfrom(65535)
                except OSError:
                    continue
                slot, port = socks[r]
                try:
                    if slot is None:
                        self._on_mcast(data, peer)
                    else:
                        self._on_datagram(slot, port, data, peer)
                except Exception as e:  # a bad datagram must not end the server
                    self._event("violation", text="handler failed: %r" % e, peer="%s:%d" % peer)

    # ---- events ------------------------------------------------------------------------

    def _event(self, kind, **fields):
        with self._cv:
            now = time.monotonic()
            # t: seconds since the start; mono: the host's monotonic clock (benchmarks)
            ev = {"n": len(self.events), "t": round(now - self._t0, 4), "mono": now, "kind": kind}
            ev.update(fields)
            self.events.append(ev)
            self._cv.notify_all()
        if self.log is not None:
            self.log(self._line(ev))
        if kind == "registered":
            self._say("%s registered on slot %s (%s)" % (fields.get("ip"), fields.get("slot"), fields.get("flavour")))
        elif kind == "key":
            key = fields.get("key")
            where = " (row %d, column %d)" % P.key_position(key) if key else ""
            self._say("%s %s%s from %s" % (fields.get("event"), "0x%02x" % key if key else key, where, fields.get("ip")))
        return ev

    @staticmethod
    def _line(ev):
        head = "%9.3f %-9s" % (ev["t"], ev["kind"])
        if "name" in ev:
            arrow = "<-" if ev["kind"] == "rx" else "->"
            head += " slot%s %s %-21s %-26s class %-3s lpm 0x%04x" % (
                ev.get("slot"), arrow, ev.get("peer", ""), ev["name"], ev.get("cls"), ev.get("lpm") or 0)
        elif ev["kind"] == "key":
            key = ev.get("key")
            where = " (row %d, column %d)" % P.key_position(key) if key else ""
            head += " %s %s%s from %s on slot %s" % (ev.get("event"), key, where, ev.get("ip"), ev.get("slot"))
        elif ev["kind"] == "registered":
            head += " %s on slot %s (%s)" % (ev.get("ip"), ev.get("slot"), ev.get("flavour"))
        elif "slot" in ev:
            head += " slot%s" % ev["slot"]
        rest = {k: v for k, v in ev.items() if k in ("fields", "text", "errors") and v}
        return head + ("  " + json.dumps(rest, sort_keys=True) if rest else "")

    def wait_for(self, pred, timeout=10.0, since=0):
        """The first event from number since on for which pred(event) holds, or None."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for ev in self.events[since:]:
                    if pred(ev):
                        return ev
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cv.wait(left)

    def mark(self):
        """The number of the next event (for wait_for's since)."""
        with self._cv:
            return len(self.events)

    def violations(self):
        with self._cv:
            return [e for e in self.events if e["kind"] == "violation"]

    # ---- receiving ---------------------------------------------------------------------------

    def _module(self, ip):
        with self._cv:
            m = self.modules.get(ip)
            if m is None:
                m = self.modules[ip] = Module(ip)
            return m

    def _on_datagram(self, slot, port, data, peer):
        dg = P.Datagram(data)
        ip = peer[0]
        m = self._module(ip)
        flavour = m.flavour_at(slot)
        if dg.cls is not None and dg.type == P.WIDE_PHONE_START and dg.cls == P.CLASS_WIDE:
            flavour = "kp" if len(dg.payload) == 60 else "iap"
        fields = P.decode_module(dg, flavour) if not dg.errors else {}
        if fields.get("password"):
            fields = dict(fields)
            for k in ("password", "password_34", "password_52"):
                if k in fields:
                    fields[k] = "*" * len(fields[k])
        self._event("rx", slot=slot.number, port=port, peer="%s:%d" % peer, name=dg.name,
                    cls=dg.cls, type=dg.type, lpm=dg.port, flavour=flavour, fields=fields,
                    errors=dg.errors, length=len(data))
        if dg.errors:
            self._event("violation", text="; ".join(dg.errors), peer="%s:%d" % peer, slot=slot.number)
            return
        self._check_form(slot, m, dg, flavour, peer)
        if slot.mode != "answer":
            return
        p = dg.payload
        if dg.cls not in (P.CLASS_WIDE, P.CLASS_IAP_WIDE):
            return
        if dg.type == P.WIDE_PHONE_START:
            self._on_phone_start(slot, m, dg, peer)
            return
        if dg.type == P.WIDE_INITIAL_REQ and slot.flavour == "iap":
            self.send(m, P.CLASS_LARGE, P.LARGE_INITIAL_IND, bytes(4), slot=slot)
        elif dg.type == P.WIDE_INITIAL_END:
            if m.pending.get(slot.number, ("",))[0] == "iap":
                self._confirm(m, slot)
        elif m.pending.get(slot.number, ("",))[0] == "kp" and dg.type != P.WIDE_INITIAL_REQ:
            self._confirm(m, slot)
        if dg.type == P.WIDE_LINK_TEST:
            m.link_tests.append((time.monotonic(), port))
            if slot.answer_link:
                self.send(m, P.CLASS_LARGE, P.LARGE_LINK_TEST,
                          P.link_test_answer(True, slot.link_period, slot.link_limit), slot=slot)
        elif dg.type == P.WIDE_EVENT_DATA and len(p) >= 2:
            f = P.decode_module(dg, m.flavour_at(slot))
            m.keys.append((time.monotonic(), f["event"], f["key"]))
            self._event("key", ip=ip, slot=slot.number, event=f["event"], key=f["key"],
                        sent_key=f["sent_key"])
            if self.echo_keys and f["event"] == "key" and f["key"] is not None and m.registered:
                self._echo_key(m, f["key"])

    def _echo_key(self, m, key):
        """Lights the released key's LED, or clears it when it is lit (a key
        id's LED is the id - 0x40), in the LED form of the module's flavour."""
        led = key - 0x40
        if not 0 <= led < 64:
            return
        lit = led not in m.echo_lit
        if lit:
            m.echo_lit.add(led)
        else:
            m.echo_lit.discard(led)
        if m.flavour == "iap":
            self.iap_led(m.ip, led, 7 if lit else 0)
        else:
            self.led_table(m.ip, {led: 7 if lit else 0})
        self._say("LED %d %s at %s (the key's LED)" % (led, "on" if lit else "off", m.ip))

    def _say(self, text):
        if self.say is not None:
            self.say(text)

    def _confirm(self, m, slot):
        m.flavour, m.lpm_port = m.pending.pop(slot.number)
        m.slot = slot.number
        m.registered = True
        m.registrations += 1
        m.pending.clear()
        self._event("registered", slot=slot.number, ip=m.ip, flavour=m.flavour)

    def _check_form(self, slot, m, dg, flavour, peer):
        """Routing bytes, class and port number against the flavour in use."""
        problems = []
        if dg.routing != P.expected_routing(flavour, dg.cls):
            problems.append("routing %s for %s class %d" % (dg.routing.hex(), flavour, dg.cls))
        want = P.expected_class(flavour, dg)
        if dg.cls != want:
            problems.append("%s in class %d, expected %d (%s)" % (dg.name, dg.cls, want, flavour))
        if dg.type == P.WIDE_PHONE_START and dg.cls == P.CLASS_WIDE:
            fields = P.decode_phone_start(dg.payload)
            ok = {0xFFFF}
            if fields["form"] == "iap" and "aom_port" in fields:
                ok.add(fields["aom_port"] & 0xFFFF)
            if dg.port not in ok:
                problems.append("request with lpm_port 0x%04x" % dg.port)
        elif m.registered and m.slot == slot.number and dg.port != m.lpm_port:
            problems.append("%s with lpm_port 0x%04x, assigned 0x%04x" % (dg.name, dg.port, m.lpm_port))
        for text in problems:
            self._event("violation", text=text, peer="%s:%d" % peer, slot=slot.number)

    def _on_phone_start(self, slot, m, dg, peer):
        f = P.decode_phone_start(dg.payload)
        if f["form"] == "?":
            self._event("violation", text="request of %d bytes" % len(dg.payload), slot=slot.number)
            return
        if m.slot == slot.number:
            m.registered = False  # a new cycle with its own server
        m.pending.pop(slot.number, None)
        m.aom_port, m.mac, m.version = f.get("aom_port"), f.get("mac"), f.get("version")
        m.id = f.get("id", "") or m.id
        status = slot.refuse or 0
        if slot.password is not None and f.get("password") != slot.password and not status:
            status = 7  # REGPSWD
        if slot.flavour == "kp":
            if f["form"] == "iap":
                # What a KP server makes of the IAP-form request: an id error
                # without the IAP marks, so the module repeats it in KP form.
                self.send_to(slot, peer[0], P.CLASS_LARGE, P.LARGE_VERS_CHECK,
                             P.vers_check(9), lpm=0xFFFF, note="detection")
                return
            lpm = self.lpm_base + list(self.modules).index(m.ip)
            self.send_to(slot, peer[0], P.CLASS_LARGE, P.LARGE_VERS_CHECK,
                         P.vers_check(status, lpm, 0x12AB + m.registrations, slot.tftp), lpm=lpm)
            if status == 0:
                m.pending[slot.number] = ("kp", lpm)
            return
        if f["form"] == "kp":
            self._event("violation", text="KP-form request to an IAP server", slot=slot.number)
        lpm = f.get("aom_port", 0xFFFF) & 0xFFFF
        self.send_to(slot, peer[0], P.CLASS_LARGE, P.LARGE_VERS_CHECK,
                     P.vers_check(status, 0, 0, slot.tftp, iap=True), lpm=lpm)
        if status == 0:
            m.pending[slot.number] = ("iap", lpm)

    def _on_mcast(self, data, peer):
        text = data.decode("latin-1")
        f = P.mcast_request_fields(text)
        self._event("mcast", peer="%s:%d" % peer, text=text, fields=f or {})
        if f is None:
            self._event("violation", text="multicast datagram is no registration request")
            return
        if self.auto_allow and f.get("ip"):
            slot = self.slots[0]
            self.send_to(slot, f["ip"], P.CLASS_LARGE, P.LARGE_AOM_REGISTER_ALLOWED,
                         P.register_allowed(self.allow_server), lpm=0xFFFF)

    # ---- sending ---------------------------------------------------------------------------------

    def _slot_of(self, m):
        n = m.slot or 1
        return self.slots[n - 1]

    def send_to(self, slot, ip, cls, typ, payload, lpm=0xFFFF, routing=None, note=None, port=P.SIGNAL_PORT):
        """One datagram from a slot's signal socket to ip:port."""
        if slot.sig is None:
            raise RuntimeError("slot %d is down" % slot.number)
        m = self.modules.get(ip)
        flavour = (m.flavour if m and m.flavour else slot.flavour)
        if routing is None:
            routing = P.ROUTING_KP if flavour == "kp" else P.ROUTING_IAP_OTHER
        data = P.message(cls, typ, payload, lpm, routing)
        slot.sig.sendto(data, (ip, port))
        dg = P.Datagram(data)
        name = dg.name
        if routing[2] == P.IAP_MARK:
            name = {P.IAP_AOM_LED: "IAP_AOM_LED", P.IAP_IPP_RESTART: "IAP_IPP_RESTART",
                    P.IAP_DOWNLOAD_REQ: "IAP_DOWNLOAD_REQ"}.get(routing[3], name)
        self._event("tx", slot=slot.number, peer="%s:%d" % (ip, port), name=name, cls=cls, type=typ,
                    lpm=lpm, fields=({"note": note} if note else {}), payload=bytes(payload).hex())
        return data

    def send(self, module, cls, typ, payload, routing=None, slot=None):
        """A datagram to a module (its address or record) from its slot."""
        m = module if isinstance(module, Module) else self.module(module)
        return self.send_to(slot or self._slot_of(m), m.ip, cls, typ, payload, m.lpm_port, routing)

    def send_raw(self, slot_number, ip, data, port=P.SIGNAL_PORT):
        """Any bytes, for hostile tests."""
        slot = self.slots[slot_number - 1]
        slot.sig.sendto(bytes(data), (ip, port))
        self._event("tx-raw", slot=slot_number, peer="%s:%d" % (ip, port), length=len(data),
                    payload=bytes(data[:64]).hex())

    def module(self, ip=None):
        """The module at ip, or (ip None) the one registered last."""
        with self._cv:
            if ip is not None:
                if ip not in self.modules:
                    raise KeyError("no module %s" % ip)
                return self.modules[ip]
            regs = [m for m in self.modules.values() if m.registered] or list(self.modules.values())
            if not regs:
                raise KeyError("no module has spoken yet")
            return regs[-1]

    # ---- orders ---------------------------------------------------------------------------------

    def led_table(self, ip, states):
        """KP LED table: {LED: 0 off, 1-6 blink rate, 7 on}; others left alone."""
        return self.send(ip, P.CLASS_LARGE, P.LARGE_LED_DATA, P.kp_led_table(states))

    def iap_led(self, ip, led, state, colour=1, leave=False):
        return self.send(ip, P.CLASS_LARGE, P.LARGE_LED_DATA, P.iap_led(led, state, colour, leave))

    def iap_aom_led(self, ip, led, cadence, key_id=None):
        key = P.led_to_iap_key(led) if key_id is None else key_id
        routing = bytes([0x02, 0x8B, P.IAP_MARK, P.IAP_AOM_LED])
        return self.send(ip, P.IAP_ORDER_CLASS, 0, P.iap_aom_led(key, cadence), routing=routing)

    def aom_led(self, ip, led, state):
        return self.send(ip, P.CLASS_LARGE, P.LARGE_AOM_LED, P.aom_led(led, state))

    def alive(self, ip=None):
        return self.send(ip, P.CLASS_LARGE, P.LARGE_AOM_ALIVE_REQ, bytes(4))

    def setup(self, ip, mode, addr, mask, gateway, server, phone_id, password, aom_port, byte1=0):
        return self.send(ip, P.CLASS_LARGE, P.LARGE_AOM_SETUP_REQ,
                         P.setup_request(mode, addr, mask, gateway, server, phone_id, password, aom_port, byte1))

    def register_allowed(self, ip, server, allowed=True, slot=1):
        return self.send_to(self.slots[slot - 1], ip, P.CLASS_LARGE, P.LARGE_AOM_REGISTER_ALLOWED,
                            P.register_allowed(server, allowed))

    def reregister(self, ip=None):
        return self.send(ip, P.CLASS_LARGE, P.LARGE_AOM_REREGISTER, bytes(4))

    def restart(self, ip=None):
        routing = bytes([0x02, 0x8B, P.IAP_MARK, P.IAP_IPP_RESTART])
        return self.send(ip, P.CLASS_LARGE, P.LARGE_IPPHONE_RESET, bytes(4), routing=routing)

    def download(self, ip, tftp):
        routing = bytes([0x02, 0x8B, P.IAP_MARK, P.IAP_DOWNLOAD_REQ])
        return self.send(ip, P.IAP_ORDER_CLASS, P.IAP_DOWNLOAD_REQ, P.download_request(tftp), routing=routing)

    def date(self, ip=None, when=None):
        t = time.localtime() if when is None else when
        return self.send(ip, P.CLASS_NORMAL, P.NORMAL_DGP_DATE,
                         P.date_payload(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec))

    def initial_ind(self, ip=None):
        return self.send(ip, P.CLASS_LARGE, P.LARGE_INITIAL_IND, bytes(4))

    def sys_reset(self, ip=None):
        return self.send(ip, P.CLASS_LARGE, P.LARGE_SYS_RESET, bytes(4))

    # ---- slots ---------------------------------------------------------------------------------------

    def slot(self, n):
        return self.slots[n - 1]

    def set_mode(self, n, mode):
        """answer, silent (gets, never answers) or down (sockets closed)."""
        if mode not in ("answer", "silent", "down"):
            raise ValueError("mode is answer, silent or down")
        s = self.slot(n)
        if mode == "down":
            s.close()
        elif s.sig is None:
            s.open()
        s.mode = mode
        self._wake_w.send(b"x")
        self._event("slot", slot=n, text=mode)

    def describe(self):
        with self._cv:
            return {"slots": [s.describe() for s in self.slots],
                    "modules": [m.describe() for m in self.modules.values()]}
