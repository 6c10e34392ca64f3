"""PPPoE frames (discovery and session stage) and the packets of the PPP
control protocols, built and parsed byte by byte. Parsers take what they
are given and raise ValueError for anything malformed."""
import hashlib
import struct

ETH_DISCOVERY = 0x8863
ETH_SESSION = 0x8864
BROADCAST = b"\xff" * 6

PADI, PADO, PADR, PADS, PADT = 0x09, 0x07, 0x19, 0x65, 0xA7
CODE_NAMES = {PADI: "PADI", PADO: "PADO", PADR: "PADR", PADS: "PADS", PADT: "PADT"}

TAG_END = 0x0000
TAG_SERVICE_NAME = 0x0101
TAG_AC_NAME = 0x0102
TAG_HOST_UNIQ = 0x0103
TAG_AC_COOKIE = 0x0104
TAG_RELAY_SESSION_ID = 0x0110
TAG_SERVICE_NAME_ERROR = 0x0201
TAG_AC_SYSTEM_ERROR = 0x0202
TAG_GENERIC_ERROR = 0x0203

PPP_IP = 0x0021
PPP_IPCP = 0x8021
PPP_LCP = 0xC021
PPP_PAP = 0xC023
PPP_CHAP = 0xC223
PPP_EAP = 0xC227
PROTO_NAMES = {PPP_IP: "IP", PPP_IPCP: "IPCP", PPP_LCP: "LCP", PPP_PAP: "PAP", PPP_CHAP: "CHAP"}

CONF_REQ, CONF_ACK, CONF_NAK, CONF_REJ = 1, 2, 3, 4
TERM_REQ, TERM_ACK, CODE_REJ = 5, 6, 7
PROTO_REJ, ECHO_REQ, ECHO_REPLY, DISCARD_REQ = 8, 9, 10, 11
CP_NAMES = {1: "Configure-Request", 2: "Configure-Ack", 3: "Configure-Nak", 4: "Configure-Reject",
            5: "Terminate-Request", 6: "Terminate-Ack", 7: "Code-Reject", 8: "Protocol-Reject",
            9: "Echo-Request", 10: "Echo-Reply", 11: "Discard-Request"}
PAP_NAMES = {1: "Authenticate-Request", 2: "Authenticate-Ack", 3: "Authenticate-Nak"}
CHAP_NAMES = {1: "Challenge", 2: "Response", 3: "Success", 4: "Failure"}

# LCP options
LCP_MRU, LCP_ACCM, LCP_AUTH, LCP_MAGIC, LCP_PFC, LCP_ACFC = 1, 2, 3, 5, 7, 8
# IPCP options
IPCP_ADDRESS, IPCP_DNS1, IPCP_DNS2 = 3, 129, 131

# The authentication protocols a concentrator may ask for, as the option's data.
AUTH_KINDS = {
    "chap": struct.pack("!HB", PPP_CHAP, 5),       # CHAP with MD5
    "mschap": struct.pack("!HB", PPP_CHAP, 0x80),  # a CHAP the module does not speak
    "pap": struct.pack("!H", PPP_PAP),
    "eap": struct.pack("!H", PPP_EAP),
}


def mac_text(b):
    return ":".join("%02x" % x for x in b)


def mac_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError("a MAC address is six hexadecimal bytes joined by ':'")
    return bytes(int(p, 16) for p in parts)


def ether(dst, src, etype, payload):
    return dst + src + struct.pack("!H", etype) + payload


def pppoe(code, session, payload):
    return struct.pack("!BBHH", 0x11, code, session, len(payload)) + payload


def tags(items):
    return b"".join(struct.pack("!HH", t, len(v)) + v for t, v in items)


def parse_tags(b):
    out = []
    at = 0
    while at + 4 <= len(b):
        t, n = struct.unpack_from("!HH", b, at)
        if at + 4 + n > len(b):
            raise ValueError("a tag runs past the payload")
        if t == TAG_END:
            return out
        out.append((t, b[at + 4:at + 4 + n]))
        at += 4 + n
    if at != len(b):
        raise ValueError("bytes after the last tag")
    return out


def parse_frame(frame):
    """(dst, src, ethertype, code, session, payload) of a PPPoE frame, cut to
    its length field; ValueError for anything else."""
    if len(frame) < 20:
        raise ValueError("short frame")
    etype = struct.unpack_from("!H", frame, 12)[0]
    if etype not in (ETH_DISCOVERY, ETH_SESSION):
        raise ValueError("not PPPoE")
    vt, code, session, length = struct.unpack_from("!BBHH", frame, 14)
    if vt != 0x11:
        raise ValueError("PPPoE version or type is not 1")
    if 20 + length > len(frame):
        raise ValueError("payload length past the frame")
    return frame[0:6], frame[6:12], etype, code, session, frame[20:20 + length]


def cp(code, ident, data=b""):
    return struct.pack("!BBH", code, ident & 0xFF, 4 + len(data)) + data


def parse_cp(b):
    if len(b) < 4:
        raise ValueError("short packet")
    code, ident, length = struct.unpack_from("!BBH", b, 0)
    if length < 4 or length > len(b):
        raise ValueError("bad packet length")
    return code, ident, b[4:length]


def options(items):
    return b"".join(struct.pack("!BB", t, 2 + len(v)) + v for t, v in items)


def parse_options(b):
    out = []
    at = 0
    while at < len(b):
        if len(b) - at < 2:
            raise ValueError("short option")
        t, n = b[at], b[at + 1]
        if n < 2 or at + n > len(b):
            raise ValueError("bad option length")
        out.append((t, b[at + 2:at + n]))
        at += n
    return out


def address(text):
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and int(p) < 256 for p in parts):
        raise ValueError("%r is no dotted address" % text)
    return bytes(int(p) for p in parts)


def address_text(b):
    return ".".join(str(x) for x in b)


def chap_md5(ident, secret, challenge):
    return hashlib.md5(bytes([ident & 0xFF]) + secret + challenge).digest()


def describe_options(proto, opts):
    """Options as a short text for the log (never a password: none is an option)."""
    out = []
    for t, v in opts:
        if proto == PPP_LCP and t == LCP_MRU and len(v) == 2:
            out.append("mru=%d" % struct.unpack("!H", v)[0])
        elif proto == PPP_LCP and t == LCP_AUTH and len(v) >= 2:
            out.append("auth=%s" % v.hex())
        elif proto == PPP_LCP and t == LCP_MAGIC and len(v) == 4:
            out.append("magic=%08x" % struct.unpack("!I", v)[0])
        elif proto == PPP_IPCP and t in (IPCP_ADDRESS, IPCP_DNS1, IPCP_DNS2) and len(v) == 4:
            out.append("%s=%s" % ({IPCP_ADDRESS: "addr", IPCP_DNS1: "dns1", IPCP_DNS2: "dns2"}[t],
                                  address_text(v)))
        else:
            out.append("%d:%s" % (t, v.hex()))
    return " ".join(out)
