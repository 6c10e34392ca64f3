"""The access concentrator: PPPoE discovery and sessions on one Ethernet
interface (a raw packet socket), LCP, PAP or CHAP as the authenticator,
IPCP handing out the peer's address and name servers, and the session's
IP traffic carried into this namespace through a TUN device (a veth pair
without ARP where TUN cannot be had)."""
import fcntl
import os
import secrets
import select
import socket
import struct
import subprocess
import threading
import time

from . import proto as P

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_ADD_MEMBERSHIP = 1
PACKET_MR_PROMISC = 1
PACKET_OUTGOING = 4
TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000

RESTART = 3.0      # seconds between retransmissions
MAX_CONFIGURE = 10
MAX_TERMINATE = 2


class Tunnel:
    """The IP side of one session, in this namespace."""

    def __init__(self, name, local, peer, mtu):
        self.name = name
        self.fd = None
        self.sock = None
        self.mac = None
        try:
            fd = os.open("/dev/net/tun", os.O_RDWR)
            fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
            self.fd = fd
        except OSError:
            self._veth()
        cmds = [["ip", "link", "set", name, "mtu", str(mtu), "up"]]
        cmds.append(["ip", "addr", "add", local, "peer", peer + "/32", "dev", name] if peer
                    else ["ip", "addr", "add", local + "/32", "dev", name])
        for c in cmds:
            subprocess.run(c, check=True, capture_output=True)

    def _veth(self):
        far = self.name + "p"
        subprocess.run(["ip", "link", "del", self.name], capture_output=True)
        for c in (["ip", "link", "add", self.name, "type", "veth", "peer", "name", far],
                  ["ip", "link", "set", self.name, "arp", "off"],
                  ["ip", "link", "set", far, "up"]):
            subprocess.run(c, check=True, capture_output=True)
        subprocess.run(["ethtool", "-K", self.name, "tx", "off"], capture_output=True)
        with open("/sys/class/net/%s/address" % self.name, encoding="ascii") as f:
            self.mac = P.mac_bytes(f.read().strip())
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
        self.sock.bind((far, 0))

    def fileno(self):
        fd, sock = self.fd, self.sock
        return fd if fd is not None else sock.fileno() if sock is not None else -1

    def write(self, packet):
        fd, sock = self.fd, self.sock  # closed by another thread at any time
        try:
            if fd is not None:
                os.write(fd, packet)
            elif sock is not None:
                sock.send(P.ether(self.mac, b"\x02\0\0\0\0\x01", 0x0800, packet))
        except OSError:
            pass

    def read(self):
        fd, sock = self.fd, self.sock
        try:
            if fd is not None:
                return os.read(fd, 65536)
            if sock is None:
                return None
            frame, addr = sock.recvfrom(65536)
            return None if addr[2] == PACKET_OUTGOING else frame[14:]
        except OSError:
            return None

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.sock is not None:
            self.sock.close()
            self.sock = None
            subprocess.run(["ip", "link", "del", self.name], capture_output=True)


class Session:
    def __init__(self, sid, mac, service):
        self.sid = sid
        self.mac = mac
        self.service = service
        self.state = "lcp"      # lcp, auth, ipcp, up, ended
        self.started = time.monotonic()
        # LCP
        self.lcp_id = 0
        self.lcp_req = None      # our last Configure-Request (id, data)
        self.lcp_ours_acked = False
        self.lcp_theirs_acked = False
        self.lcp_tries = 0
        self.lcp_next = 0.0
        self.magic = secrets.randbits(32) or 1
        self.auth_list = []
        self.auth = None         # the protocol being asked for (a key of P.AUTH_KINDS)
        # authentication
        self.chap_id = 0
        self.challenge = b""
        self.auth_tries = 0
        self.auth_next = 0.0
        self.user = None
        # IPCP
        self.ipcp_id = 0
        self.ipcp_req = None
        self.ipcp_ours_acked = False
        self.ipcp_theirs_acked = False
        self.ipcp_tries = 0
        self.ipcp_next = 0.0
        self.peer_address = None
        # termination
        self.term_id = None
        self.term_tries = 0
        self.term_next = 0.0
        self.term_padt = False
        self.tunnel = None
        self.ip_in = 0
        self.ip_out = 0
        self.echoes = 0

    def describe(self):
        return {"session": self.sid, "mac": P.mac_text(self.mac), "state": self.state, "user": self.user,
                "auth": self.auth, "address": self.peer_address, "ip_in": self.ip_in, "ip_out": self.ip_out,
                "echoes": self.echoes, "interface": self.tunnel.name if self.tunnel else None}


class Concentrator:
    def __init__(self, iface="eth0", ac_name="acsim", service="", auth=("chap",), user=None,
                 secret=b"", local="10.64.0.1", peer="10.64.0.2", own_address=True, dns=(), mru=1492,
                 echo=True, log=print):
        self.iface = iface
        self.ac_name = ac_name.encode()
        self.service = service.encode()
        self.auth = list(auth)
        self.user = user
        self.secret = secret
        self.local = local
        self.peer = peer
        self.own_address = own_address
        self.dns = list(dns)
        self.mru = mru
        self.echo = echo
        self.log = log
        self.lock = threading.RLock()
        self.events = []
        self.sessions = {}
        self.next_sid = 1
        self.cookie_key = secrets.token_bytes(16)
        self._t0 = time.monotonic()
        self._stop = threading.Event()
        self.sock = None
        self.mac = None
        self._threads = []

    # ---- life -----------------------------------------------------------------------

    def start(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind((self.iface, 0))
        index = socket.if_nametoindex(self.iface)
        # Promiscuous: the module's tear-down frames go to whatever address it kept.
        self.sock.setsockopt(SOL_PACKET, PACKET_ADD_MEMBERSHIP,
                             struct.pack("iHH8s", index, PACKET_MR_PROMISC, 0, b""))
        self.mac = self.sock.getsockname()[4][:6]
        for fn in (self._rx, self._timers):
            t = threading.Thread(target=fn, daemon=True)
            t.start()
            self._threads.append(t)

    def stop(self):
        with self.lock:
            for s in list(self.sessions.values()):
                self._padt(s, "the concentrator stops")
        self._stop.set()
        if self.sock is not None:
            self.sock.close()

    # ---- events ---------------------------------------------------------------------

    def event(self, kind, **fields):
        with self.lock:
            ev = {"n": len(self.events), "t": round(time.monotonic() - self._t0, 3), "kind": kind}
            ev.update(fields)
            self.events.append(ev)
        self.log(self.line(ev))
        return ev

    @staticmethod
    def line(ev):
        rest = " ".join("%s=%s" % (k, v) for k, v in ev.items() if k not in ("n", "t", "kind", "hex"))
        return "%9.3f %-6s %s" % (ev["t"], ev["kind"], rest)

    def mark(self):
        with self.lock:
            return len(self.events)

    def describe(self):
        with self.lock:
            return [s.describe() for s in self.sessions.values()]

    # ---- sending --------------------------------------------------------------------

    def _send(self, frame, what, **fields):
        try:
            self.sock.send(frame)
        except OSError as e:
            self.event("error", what=what, error=str(e))
            return
        self.event("tx", name=what, **fields)

    def _discovery(self, dst, code, sid, items):
        self._send(P.ether(dst, self.mac, P.ETH_DISCOVERY, P.pppoe(code, sid, P.tags(items))),
                   P.CODE_NAMES[code], session=sid, dst=P.mac_text(dst))

    def _ppp(self, s, protocol, packet, name, **fields):
        payload = struct.pack("!H", protocol) + packet
        self._send(P.ether(s.mac, self.mac, P.ETH_SESSION, P.pppoe(0, s.sid, payload)), name,
                   session=s.sid, **fields)

    def _cp(self, s, protocol, code, ident, data=b"", **fields):
        names = {P.PPP_PAP: P.PAP_NAMES, P.PPP_CHAP: P.CHAP_NAMES}.get(protocol, P.CP_NAMES)
        name = "%s %s" % (P.PROTO_NAMES.get(protocol, "%04x" % protocol), names.get(code, str(code)))
        self._ppp(s, protocol, P.cp(code, ident, data), name, id=ident, **fields)

    def _padt(self, s, why):
        if s.state == "ended":
            return
        self._discovery(s.mac, P.PADT, s.sid, [(P.TAG_GENERIC_ERROR, why.encode())])
        self._end(s, why)

    def _end(self, s, why):
        if s.state == "ended":
            return
        s.state = "ended"
        if s.tunnel is not None:
            s.tunnel.close()
        self.sessions.pop(s.sid, None)
        self.event("down", session=s.sid, mac=P.mac_text(s.mac), why=why)

    # ---- receiving ------------------------------------------------------------------

    def _rx(self):
        while not self._stop.is_set():
            try:
                frame, addr = self.sock.recvfrom(65536)
            except OSError:
                return
            if addr[2] == PACKET_OUTGOING:
                continue
            try:
                dst, src, etype, code, sid, payload = P.parse_frame(frame)
            except ValueError:
                continue
            with self.lock:
                try:
                    if etype == P.ETH_DISCOVERY:
                        self._discovery_in(frame, dst, src, code, sid, payload)
                    else:
                        self._session_in(frame, dst, src, sid, payload)
                except (ValueError, struct.error) as e:
                    self.event("bad", src=P.mac_text(src), error=str(e), hex=frame.hex())

    def _discovery_in(self, frame, dst, src, code, sid, payload):
        name = P.CODE_NAMES.get(code, "0x%02x" % code)
        self.event("rx", name=name, src=P.mac_text(src), dst=P.mac_text(dst), session=sid, hex=frame.hex())
        if dst not in (self.mac, P.BROADCAST):
            return
        items = P.parse_tags(payload)
        tags = dict(items)
        if code == P.PADI and dst == P.BROADCAST:
            wanted = tags.get(P.TAG_SERVICE_NAME)
            if wanted is None or (wanted and wanted != self.service):
                return
            reply = [(P.TAG_AC_NAME, self.ac_name), (P.TAG_SERVICE_NAME, self.service),
                     (P.TAG_AC_COOKIE, self._cookie(src))]
            reply += [(t, v) for t, v in items if t in (P.TAG_HOST_UNIQ, P.TAG_RELAY_SESSION_ID)]
            self._discovery(src, P.PADO, 0, reply)
        elif code == P.PADR and dst == self.mac:
            echo = [(t, v) for t, v in items if t in (P.TAG_HOST_UNIQ, P.TAG_RELAY_SESSION_ID)]
            wanted = tags.get(P.TAG_SERVICE_NAME)
            if tags.get(P.TAG_AC_COOKIE) != self._cookie(src):
                self._discovery(src, P.PADS, 0, [(P.TAG_GENERIC_ERROR, b"bad cookie")] + echo)
                return
            if wanted is None or (wanted and wanted != self.service):
                self._discovery(src, P.PADS, 0, [(P.TAG_SERVICE_NAME_ERROR, b"")] + echo)
                return
            sid = self.next_sid
            self.next_sid = self.next_sid % 0xFFFE + 1
            s = Session(sid, src, wanted)
            s.auth_list = list(self.auth)
            s.auth = s.auth_list.pop(0) if s.auth_list else None
            self.sessions[sid] = s
            self._discovery(src, P.PADS, sid, [(P.TAG_SERVICE_NAME, wanted)] + echo)
            self._lcp_request(s, fresh=True)
        elif code == P.PADT:
            s = self.sessions.get(sid)
            if s is not None and s.mac == src:
                self._end(s, "the module sent a PADT")

    def _cookie(self, mac):
        return P.hashlib.sha256(self.cookie_key + mac).digest()[:8]

    def _session_in(self, frame, dst, src, sid, payload):
        s = self.sessions.get(sid)
        if len(payload) < 2:
            raise ValueError("no PPP protocol")
        protocol = struct.unpack_from("!H", payload)[0]
        data = payload[2:]
        if protocol == P.PPP_IP:
            if s is not None and s.mac == src and s.state == "up" and s.tunnel is not None:
                s.ip_in += 1
                s.tunnel.write(data)
            return
        self._log_session_rx(frame, dst, src, sid, protocol, data)
        if s is None or s.mac != src or dst != self.mac:
            return
        if protocol == P.PPP_LCP:
            self._lcp_in(s, data)
        elif protocol in (P.PPP_PAP, P.PPP_CHAP):
            self._auth_in(s, protocol, data)
        elif protocol == P.PPP_IPCP:
            if s.state in ("ipcp", "up"):
                self._ipcp_in(s, data)
        else:
            s.lcp_id += 1
            self._cp(s, P.PPP_LCP, P.PROTO_REJ, s.lcp_id, payload[:1000])

    def _log_session_rx(self, frame, dst, src, sid, protocol, data):
        fields = {"src": P.mac_text(src), "dst": P.mac_text(dst), "session": sid}
        name = P.PROTO_NAMES.get(protocol, "%04x" % protocol)
        try:
            code, ident, body = P.parse_cp(data)
            names = {P.PPP_PAP: P.PAP_NAMES, P.PPP_CHAP: P.CHAP_NAMES}.get(protocol, P.CP_NAMES)
            name += " " + names.get(code, str(code))
            fields["id"] = ident
            if protocol in (P.PPP_LCP, P.PPP_IPCP) and code in (P.CONF_REQ, P.CONF_ACK, P.CONF_NAK, P.CONF_REJ):
                fields["options"] = P.describe_options(protocol, P.parse_options(body))
        except ValueError:
            pass
        # A PAP request holds the password: its bytes stay out of the log.
        if protocol != P.PPP_PAP:
            fields["hex"] = frame.hex()
        self.event("rx", name=name, **fields)

    # ---- LCP ------------------------------------------------------------------------

    def _lcp_options(self, s):
        opts = [(P.LCP_MRU, struct.pack("!H", self.mru)), (P.LCP_MAGIC, struct.pack("!I", s.magic))]
        if s.auth is not None:
            opts.insert(1, (P.LCP_AUTH, P.AUTH_KINDS[s.auth]))
        return opts

    def _lcp_request(self, s, fresh=False):
        if fresh:
            s.lcp_tries = 0
        if s.lcp_tries >= MAX_CONFIGURE:
            self._terminate(s, "LCP did not converge")
            return
        s.lcp_tries += 1
        s.lcp_id += 1
        data = P.options(self._lcp_options(s))
        s.lcp_req = (s.lcp_id & 0xFF, data)
        s.lcp_ours_acked = False
        s.lcp_next = time.monotonic() + RESTART
        self._cp(s, P.PPP_LCP, P.CONF_REQ, s.lcp_id, data)

    def _lcp_in(self, s, data):
        code, ident, body = P.parse_cp(data)
        if code == P.CONF_REQ:
            self._lcp_judge(s, ident, body)
        elif code == P.CONF_ACK:
            if s.lcp_req and ident == s.lcp_req[0] and body == s.lcp_req[1]:
                s.lcp_ours_acked = True
                s.lcp_next = 0.0
                self._lcp_maybe_open(s)
        elif code in (P.CONF_NAK, P.CONF_REJ):
            if not s.lcp_req or ident != s.lcp_req[0]:
                return
            for t, v in P.parse_options(body):
                if t == P.LCP_AUTH:
                    self._auth_refused(s, code, v)
                elif t == P.LCP_MAGIC and code == P.CONF_NAK:
                    s.magic = secrets.randbits(32) or 1
                elif t == P.LCP_MRU and code == P.CONF_NAK and len(v) == 2:
                    self.mru = min(struct.unpack("!H", v)[0], 1492)
            if s.state != "ended":
                self._lcp_request(s)
        elif code == P.TERM_REQ:
            self._cp(s, P.PPP_LCP, P.TERM_ACK, ident)
            s.state = "closing"
            # the module follows with its PADT; without one the session ends anyway
            s.term_padt = True
            s.term_next = time.monotonic() + RESTART
        elif code == P.TERM_ACK:
            if s.term_id is not None and ident == s.term_id:
                self._padt(s, "terminated")
        elif code == P.ECHO_REQ:
            s.echoes += 1
            self.event("echo", session=s.sid, answered=self.echo)
            if self.echo and s.state != "closing":
                self._cp(s, P.PPP_LCP, P.ECHO_REPLY, ident, struct.pack("!I", s.magic) + body[4:])
        elif code in (P.ECHO_REPLY, P.DISCARD_REQ, P.CODE_REJ, P.PROTO_REJ):
            pass
        else:
            s.lcp_id += 1
            self._cp(s, P.PPP_LCP, P.CODE_REJ, s.lcp_id, data[:1000])

    def _auth_refused(self, s, code, suggested):
        """The module will not prove itself as asked: what it suggests, if we
        have it, else the next protocol on our list."""
        for kind in s.auth_list:
            if code == P.CONF_NAK and P.AUTH_KINDS[kind] == suggested:
                s.auth_list.remove(kind)
                s.auth = kind
                return
        if s.auth_list:
            s.auth = s.auth_list.pop(0)
            return
        self._terminate(s, "no authentication the module takes")

    def _lcp_judge(self, s, ident, body):
        opts = P.parse_options(body)
        rej = [(t, v) for t, v in opts if t not in (P.LCP_MRU, P.LCP_MAGIC)]
        nak = []
        for t, v in opts:
            if t == P.LCP_MRU and (len(v) != 2 or not 576 <= struct.unpack("!H", v)[0] <= 1492):
                nak.append((t, struct.pack("!H", 1492)))
            elif t == P.LCP_MAGIC and (len(v) != 4 or v == struct.pack("!I", s.magic)):
                nak.append((t, struct.pack("!I", secrets.randbits(32) or 1)))
        if rej:
            self._cp(s, P.PPP_LCP, P.CONF_REJ, ident, P.options(rej))
        elif nak:
            self._cp(s, P.PPP_LCP, P.CONF_NAK, ident, P.options(nak))
        else:
            self._cp(s, P.PPP_LCP, P.CONF_ACK, ident, body)
            s.lcp_theirs_acked = True
            self._lcp_maybe_open(s)

    def _lcp_maybe_open(self, s):
        if s.state != "lcp" or not (s.lcp_ours_acked and s.lcp_theirs_acked):
            return
        self.event("lcp-up", session=s.sid, auth=s.auth)
        if s.auth is None:
            self._ipcp_start(s)
        else:
            s.state = "auth"
            s.auth_tries = 0
            if s.auth in ("chap", "mschap"):
                self._challenge(s)
            else:
                s.auth_next = time.monotonic() + 10 * RESTART

    # ---- authentication -------------------------------------------------------------

    def _challenge(self, s):
        if s.auth_tries >= MAX_CONFIGURE:
            self._terminate(s, "no CHAP response")
            return
        s.auth_tries += 1
        s.chap_id = (s.chap_id + 1) & 0xFF
        s.challenge = secrets.token_bytes(16)
        s.auth_next = time.monotonic() + RESTART
        self._cp(s, P.PPP_CHAP, 1, s.chap_id, bytes([16]) + s.challenge + self.ac_name)

    def _auth_in(self, s, protocol, data):
        code, ident, body = P.parse_cp(data)
        if s.state != "auth":
            return
        if protocol == P.PPP_CHAP and s.auth == "chap" and code == 2 and ident == s.chap_id:
            size = body[0] if body else 0
            value, name = body[1:1 + size], body[1 + size:]
            ok = size == 16 and value == P.chap_md5(ident, self.secret, s.challenge) and self._user_ok(name)
            self._verdict(s, "chap", name, ok, lambda good: self._cp(
                s, P.PPP_CHAP, 3 if good else 4, ident, b"Welcome" if good else b"Access denied"))
        elif protocol == P.PPP_PAP and s.auth == "pap" and code == 1:
            if not body:
                raise ValueError("empty PAP request")
            n = body[0]
            name = body[1:1 + n]
            pw_len = body[1 + n] if len(body) > 1 + n else 0
            password = body[2 + n:2 + n + pw_len]
            ok = password == self.secret and self._user_ok(name)
            self._verdict(s, "pap", name, ok, lambda good: self._cp(
                s, P.PPP_PAP, 2 if good else 3, ident, b"\x07Welcome" if good else b"\x0dAccess denied"))

    def _user_ok(self, name):
        return self.user is None or name == self.user.encode()

    def _verdict(self, s, kind, name, ok, answer):
        s.user = name.decode(errors="replace")
        self.event("auth", session=s.sid, proto=kind, user=s.user, ok=ok)
        answer(ok)
        if ok:
            self._ipcp_start(s)
        else:
            self._terminate(s, "authentication failed")

    # ---- IPCP -----------------------------------------------------------------------

    def _ipcp_start(self, s):
        s.state = "ipcp"
        s.ipcp_tries = 0
        self._ipcp_request(s)

    def _ipcp_request(self, s):
        if s.ipcp_tries >= MAX_CONFIGURE:
            self._terminate(s, "IPCP did not converge")
            return
        s.ipcp_tries += 1
        s.ipcp_id += 1
        data = P.options([(P.IPCP_ADDRESS, P.address(self.local))] if self.own_address else [])
        s.ipcp_req = (s.ipcp_id & 0xFF, data)
        s.ipcp_ours_acked = False
        s.ipcp_next = time.monotonic() + RESTART
        self._cp(s, P.PPP_IPCP, P.CONF_REQ, s.ipcp_id, data)

    def _ipcp_in(self, s, data):
        code, ident, body = P.parse_cp(data)
        if code == P.CONF_REQ:
            opts = P.parse_options(body)
            wanted = {P.IPCP_ADDRESS: P.address(self.peer)}
            for t, a in zip((P.IPCP_DNS1, P.IPCP_DNS2), self.dns):
                wanted[t] = P.address(a)
            rej = [(t, v) for t, v in opts if t not in wanted]
            nak = [(t, wanted[t]) for t, v in opts if t in wanted and v != wanted[t]]
            if rej:
                self._cp(s, P.PPP_IPCP, P.CONF_REJ, ident, P.options(rej))
            elif nak:
                self._cp(s, P.PPP_IPCP, P.CONF_NAK, ident, P.options(nak))
            else:
                self._cp(s, P.PPP_IPCP, P.CONF_ACK, ident, body)
                s.ipcp_theirs_acked = True
                s.peer_address = P.address_text(dict(opts).get(P.IPCP_ADDRESS, b"\0\0\0\0"))
                self._ipcp_maybe_up(s)
        elif code == P.CONF_ACK:
            if s.ipcp_req and ident == s.ipcp_req[0] and body == s.ipcp_req[1]:
                s.ipcp_ours_acked = True
                s.ipcp_next = 0.0
                self._ipcp_maybe_up(s)
        elif code in (P.CONF_NAK, P.CONF_REJ):
            if s.ipcp_req and ident == s.ipcp_req[0]:
                self._ipcp_request(s)
        elif code == P.TERM_REQ:
            self._cp(s, P.PPP_IPCP, P.TERM_ACK, ident)

    def _ipcp_maybe_up(self, s):
        if s.state != "ipcp" or not (s.ipcp_ours_acked and s.ipcp_theirs_acked):
            return
        s.state = "up"
        try:
            s.tunnel = Tunnel("acppp%d" % (s.sid % 10000), self.local,
                              s.peer_address if s.peer_address != "0.0.0.0" else None, self.mru)
        except (OSError, subprocess.CalledProcessError) as e:
            self.event("error", what="interface", error=str(e))
            s.tunnel = None
        if s.tunnel is not None:
            threading.Thread(target=self._tunnel_reader, args=(s, s.tunnel), daemon=True).start()
        self.event("up", session=s.sid, mac=P.mac_text(s.mac), address=s.peer_address, local=self.local,
                   dns=",".join(self.dns), interface=s.tunnel.name if s.tunnel else None)

    def _tunnel_reader(self, s, tunnel):
        while not self._stop.is_set() and s.tunnel is tunnel:
            try:
                ready, _, _ = select.select([tunnel], [], [], 0.2)
            except (OSError, ValueError):
                return
            if not ready:
                continue
            packet = tunnel.read()
            if not packet or packet[0] >> 4 != 4:
                continue
            with self.lock:
                if s.state == "up" and s.tunnel is tunnel:
                    s.ip_out += 1
                    payload = struct.pack("!H", P.PPP_IP) + packet
                    try:
                        self.sock.send(P.ether(s.mac, self.mac, P.ETH_SESSION, P.pppoe(0, s.sid, payload)))
                    except OSError:
                        pass

    # ---- termination and timers ------------------------------------------------------

    def _terminate(self, s, why):
        if s.state in ("ended",) or s.term_id is not None:
            return
        self.event("terminate", session=s.sid, why=why)
        s.state = "closing"
        s.term_tries = 0
        s.term_why = why
        self._term_request(s)

    def _term_request(self, s):
        if s.term_tries >= MAX_TERMINATE:
            self._padt(s, getattr(s, "term_why", "terminated"))
            return
        s.term_tries += 1
        s.lcp_id += 1
        s.term_id = s.lcp_id & 0xFF
        s.term_next = time.monotonic() + RESTART
        self._cp(s, P.PPP_LCP, P.TERM_REQ, s.term_id, getattr(s, "term_why", "").encode())

    def _timers(self):
        while not self._stop.wait(0.1):
            now = time.monotonic()
            with self.lock:
                for s in list(self.sessions.values()):
                    if s.state == "closing":
                        if s.term_next and now >= s.term_next:
                            if s.term_padt:
                                self._padt(s, "the module terminated")
                            else:
                                self._term_request(s)
                        continue
                    if s.state == "lcp" and not s.lcp_ours_acked and s.lcp_next and now >= s.lcp_next:
                        self._lcp_request(s)
                    elif s.state == "auth" and s.auth_next and now >= s.auth_next:
                        if s.auth in ("chap", "mschap"):
                            self._challenge(s)
                        else:
                            self._terminate(s, "no PAP request")
                    elif s.state == "ipcp" and not s.ipcp_ours_acked and s.ipcp_next and now >= s.ipcp_next:
                        self._ipcp_request(s)

    # ---- commands -------------------------------------------------------------------

    def session(self, sid=None):
        with self.lock:
            if sid is None:
                if not self.sessions:
                    raise KeyError("no session")
                return self.sessions[max(self.sessions)]
            if sid not in self.sessions:
                raise KeyError("no session %d" % sid)
            return self.sessions[sid]

    def terminate(self, sid=None):
        with self.lock:
            self._terminate(self.session(sid), "ended by the operator")

    def padt(self, sid=None):
        with self.lock:
            self._padt(self.session(sid), "ended by the operator")
