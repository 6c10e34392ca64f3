"""Call-server datagrams as the server sees them: the 12-byte header, the
classes and types, the payloads the module sends (decoded) and the orders
the server sends (built). Multi-byte fields are big-endian.

Written from the message tables alone, on purpose apart from the module's
own codec, so that a fault in one shows up against the other.
"""
import struct

MARK = b"\x7e\x80"
HEADER_LEN = 12
SIGNAL_PORT = 6000
MEDIA_PORT = 9000
MCAST_GROUP = "228.228.228.228"
MCAST_PORT = 8384

CLASS_NORMAL = 0x10
CLASS_LARGE = 0x11
CLASS_WIDE = 41
CLASS_IAP_WIDE = 39

# Routing bytes 6-9 of what the module sends, by flavour.
ROUTING_KP = bytes([0x06, 0x10, 0x10, 0x11])
ROUTING_IAP_WIDE = bytes([0x07, 0x8B, 0x10, 0x11])  # class 41
ROUTING_IAP_OTHER = bytes([0x02, 0x8B, 0x10, 0x11])  # every other class
# IAP orders are marked by routing byte 8 = 0x0B and their kind in byte 9.
IAP_MARK = 0x0B
IAP_AOM_LED = 0x00
IAP_IPP_RESTART = 0xA0
IAP_DOWNLOAD_REQ = 0xA3
# The LED and download orders travel in a class the module's parsers do not
# take, so that only the routing bytes select them (class 0x11 type 0 would
# also be LARGE_INITIAL_IND). The restart order comes as LARGE_IPPHONE_RESET.
IAP_ORDER_CLASS = 0x00

# Module to server.
WIDE_EVENT_DATA = 0
WIDE_PHONE_START = 1
WIDE_INITIAL_REQ = 2
WIDE_UPGRADE_LOCK = 3
WIDE_PROGRAM_BUSY = 4
WIDE_DATA_REQ = 28
WIDE_INITIAL_END = 39
WIDE_LINK_TEST = 54
WIDE_REQUEST_AOMINFO = 242
LARGE_AOM_ALIVE_RES = 171
LARGE_AOM_SETUP_RES = 173

WIDE_NAMES = {
    0: "WIDE_EVENT_DATA", 1: "WIDE_PHONE_START", 2: "WIDE_INITIAL_REQ", 3: "WIDE_UPGRADE_LOCK",
    4: "WIDE_PROGRAM_BUSY", 5: "WIDE_DIGIT_STR", 6: "WIDE_PHONE_DB0", 10: "WIDE_PROGRAM_MSG",
    11: "WIDE_VDIAL_NUMBER", 13: "WIDE_SOFT_KEY", 14: "WIDE_PROG_KEY", 15: "WIDE_CONF_GROUP",
    17: "WIDE_CONF_DIAL", 18: "WIDE_CONF_SET", 19: "WIDE_CONF_DELETE", 20: "WIDE_CONF_ADD",
    21: "WIDE_CONF_TRANS", 22: "WIDE_TEXT_MSG", 23: "WIDE_TEXT_SEND", 24: "WIDE_SMS_SEND",
    25: "WIDE_SMS_OPEN", 26: "WIDE_SMS_CLEAR", 27: "WIDE_SMS_TEXT", 28: "WIDE_DATA_REQ",
    31: "WIDE_SMS_CANCEL", 32: "WIDE_TEXT_STOP", 33: "WIDE_SPOT_CHOICE", 34: "WIDE_EXEC_STATE",
    35: "WIDE_EXEC_DATA", 39: "WIDE_INITIAL_END", 43: "WIDE_TEXT_STOP", 54: "WIDE_LINK_TEST",
    242: "WIDE_REQUEST_AOMINFO",
}

# Server to module.
NORMAL_DGP_DATE = 15
NORMAL_LED = 17
LARGE_INITIAL_IND = 0
LARGE_VERS_CHECK = 1
LARGE_LED_DATA = 30
LARGE_SYS_RESET = 49
LARGE_LINK_TEST = 54
LARGE_IPPHONE_RESET = 160
LARGE_AOM_ALIVE_REQ = 170
LARGE_AOM_SETUP_REQ = 172
LARGE_AOM_REGISTER_ALLOWED = 240
LARGE_AOM_LED = 241
LARGE_AOM_REREGISTER = 242

LARGE_NAMES = {
    0: "LARGE_INITIAL_IND", 1: "LARGE_VERS_CHECK", 30: "LARGE_LED_DATA", 49: "LARGE_SYS_RESET",
    54: "LARGE_LINK_TEST", 160: "LARGE_IPPHONE_RESET", 170: "LARGE_AOM_ALIVE_REQ",
    171: "LARGE_AOM_ALIVE_RES", 172: "LARGE_AOM_SETUP_REQ", 173: "LARGE_AOM_SETUP_RES",
    240: "LARGE_AOM_REGISTER_ALLOWED", 241: "LARGE_AOM_LED", 242: "LARGE_AOM_REREGISTER",
}

# Status codes of LARGE_VERS_CHECK.
STATUS_OK = 0
STATUS_UPGRADE = 1
STATUS_NAMES = {
    0: "OK", 1: "UPGRADE", 2: "PHONEID", 3: "MAXPHONE", 4: "REGERROR", 5: "DUPLICATE",
    6: "REGLOCK", 7: "REGPSWD", 8: "PSWDCHG", 9: "UIDERROR", 10: "MACERROR", 11: "MSGSIZE",
}

EVENT_CODES = {0: "key", 1: "hook-off", 2: "hook-on", 4: "digit", 41: "key41", 42: "key42"}


def ip_bytes(text):
    parts = [int(p) for p in text.split(".")]
    if len(parts) != 4 or any(p < 0 or p > 255 for p in parts):
        raise ValueError("not a dotted address: %r" % text)
    return bytes(parts)


def ip_text(b):
    return "%d.%d.%d.%d" % tuple(b[:4])


def mac_text(b):
    return ":".join("%02x" % x for x in b[:6])


def cstr(b):
    """A NUL-bounded text of a fixed field."""
    end = b.find(b"\0")
    return (b if end < 0 else b[:end]).decode("latin-1")


def field(text, width):
    """A text in a fixed field, NUL-padded (no terminator when it fills it)."""
    raw = text.encode("latin-1")[:width]
    return raw + bytes(width - len(raw))


# ---- key ids and LEDs ---------------------------------------------------------

def kp_key_to_matrix(sent):
    """Undoes the KP renumbering 48 + 16 * (k mod 4) + k div 4 for keys 64-127."""
    v = (sent - 48) & 0xFF
    return 4 * (v % 16 + 16) + v // 16 - 1 if 64 <= sent <= 127 else None


def matrix_to_kp_key(k):
    return (48 + 16 * (k % 4) + k // 4) & 0xFF


def iap_key_to_matrix(sent):
    """IAP ids skip four: 96-127 travel as 100-131."""
    if 64 <= sent < 96:
        return sent
    if 100 <= sent <= 131:
        return sent - 4
    return None


def key_position(k):
    """(row, column) of a matrix key id 0x40 + row + 8 * column."""
    return (k - 0x40) % 8, (k - 0x40) // 8


def led_to_server_index(led):
    """Servers number the LEDs row-wise in groups of 16: LED = 4 * (i % 16) + i // 16."""
    return 16 * (led % 4) + led // 4


def server_index_to_led(i):
    return 4 * (i % 16) + i // 16


def led_to_iap_key(led):
    return led + 64 if led < 32 else led + 68


# ---- header ------------------------------------------------------------------------

class Datagram:
    """One parsed datagram: header fields and payload."""

    def __init__(self, data):
        self.raw = bytes(data)
        self.errors = []
        if len(data) < HEADER_LEN:
            self.errors.append("short datagram (%d bytes)" % len(data))
            self.port = self.length = self.cls = self.type = None
            self.routing = b""
            self.payload = b""
            return
        if data[0:2] != MARK:
            self.errors.append("bad marker %02x %02x" % (data[0], data[1]))
        self.port, self.length = struct.unpack(">HH", data[2:6])
        self.routing = bytes(data[6:10])
        self.cls = data[10]
        self.type = data[11]
        self.payload = bytes(data[HEADER_LEN:])
        if self.length != len(data):
            self.errors.append("length field %d, datagram %d" % (self.length, len(data)))

    @property
    def name(self):
        if self.cls in (CLASS_WIDE, CLASS_IAP_WIDE):
            return WIDE_NAMES.get(self.type, "WIDE_%d" % self.type)
        if self.cls == CLASS_LARGE:
            return LARGE_NAMES.get(self.type, "LARGE_%d" % self.type)
        return "CLASS_%s_%s" % (self.cls, self.type)


def header(cls, typ, payload_len, lpm_port=0xFFFF, routing=ROUTING_KP):
    return MARK + struct.pack(">HH", lpm_port, payload_len + HEADER_LEN) + bytes(routing) + bytes([cls, typ])


def message(cls, typ, payload, lpm_port=0xFFFF, routing=ROUTING_KP):
    return header(cls, typ, len(payload), lpm_port, routing) + bytes(payload)


def expected_routing(flavour, cls):
    if flavour == "kp":
        return ROUTING_KP
    return ROUTING_IAP_WIDE if cls == CLASS_WIDE else ROUTING_IAP_OTHER


# Class the module must use for each wide type in the IAP flavour.
IAP_CLASS_39 = {WIDE_EVENT_DATA, WIDE_UPGRADE_LOCK, WIDE_DATA_REQ, WIDE_INITIAL_END}


def expected_class(flavour, dg):
    if dg.cls == CLASS_LARGE and dg.type in (LARGE_AOM_ALIVE_RES, LARGE_AOM_SETUP_RES):
        return CLASS_LARGE
    if flavour == "iap" and dg.type in IAP_CLASS_39:
        return CLASS_IAP_WIDE
    return CLASS_WIDE


# ---- what the module sends ---------------------------------------------------------

def bcd_version(b):
    """The KP version: two digits to a byte, 0xF ends."""
    digits = ""
    for x in b:
        for n in (x >> 4, x & 0xF):
            if n > 9:
                return digits
            digits += str(n)
    return digits


def decode_phone_start(payload):
    """Both forms of the registration request (KP 60 bytes, IAP 80 bytes)."""
    out = {"form": "kp" if len(payload) == 60 else "iap" if len(payload) == 80 else "?"}
    if len(payload) < 60:
        return out
    out["aom_port"] = struct.unpack(">I", payload[2:6])[0]
    out["ip"] = ip_text(payload[6:10])
    out["mac"] = mac_text(payload[10:16])
    out["password"] = cstr(payload[44:52])
    out["codec"] = payload[43]
    if out["form"] == "kp":
        out["version"] = bcd_version(payload[0:2])
        out["id"] = cstr(payload[18:34])
        out["mark"] = chr(payload[42])
        out["password_34"] = cstr(payload[34:42])
    else:
        out["version"] = "%02d%02d" % (payload[0], payload[1])
        out["mark"] = chr(payload[42])
        out["id"] = cstr(payload[64:80])
    out["password_52"] = cstr(payload[52:60])
    return out


def decode_link_test(payload):
    if len(payload) == 8:
        return {"form": "kp", "mac": mac_text(payload[2:8])}
    if len(payload) == 22:
        port_hi, lpm = struct.unpack(">HH", payload[4:8])
        return {"form": "iap", "aom_port_high": port_hi, "lpm_port": lpm, "ip": ip_text(payload[8:12]),
                "version": "%02d%02d" % (payload[14], payload[15])}
    return {"form": "?"}


def decode_module(dg, flavour):
    """Decoded fields of a module datagram, for the log and the tests."""
    p = dg.payload
    if dg.cls in (CLASS_WIDE, CLASS_IAP_WIDE):
        if dg.type == WIDE_EVENT_DATA and len(p) >= 2:
            code, key = p[0], p[1]
            matrix = kp_key_to_matrix(key) if flavour == "kp" else iap_key_to_matrix(key)
            out = {"event": EVENT_CODES.get(code, code), "code": code, "sent_key": key, "key": matrix}
            if matrix is not None:
                out["row"], out["column"] = key_position(matrix)
            return out
        if dg.type == WIDE_PHONE_START:
            return decode_phone_start(p)
        if dg.type == WIDE_LINK_TEST:
            return decode_link_test(p)
        if dg.type in (WIDE_UPGRADE_LOCK, WIDE_PROGRAM_BUSY) and p:
            return {"value": p[0]}
        if dg.type == WIDE_DATA_REQ and len(p) >= 2:
            return {"data_id": p[1]}
        if dg.type == WIDE_REQUEST_AOMINFO:
            return {"bytes": p.hex()}
    if dg.cls == CLASS_LARGE and dg.type in (LARGE_AOM_ALIVE_RES, LARGE_AOM_SETUP_RES) and p:
        return {"value": p[0]}
    return {}


# ---- what the server sends ------------------------------------------------------------

def vers_check(status, lpm_port=0, reg_id=0, tftp="0.0.0.0", iap=False):
    """LARGE_VERS_CHECK. An IAP server marks itself in the detection fields
    (u16 at 24 and 30); a KP server leaves them zero."""
    p = bytearray(36)
    p[0] = status
    p[4:8] = ip_bytes(tftp)
    struct.pack_into(">HH", p, 8, lpm_port & 0xFFFF, reg_id & 0xFFFF)
    if iap:
        struct.pack_into(">H", p, 24, 0x0001)
        struct.pack_into(">H", p, 30, 0x0100)
    return bytes(p)


def link_test_answer(good=True, period=5, limit=4):
    p = bytearray(8)
    p[1] = 1 if good else 0
    struct.pack_into(">H", p, 2, period)
    p[4] = limit
    return bytes(p)


def kp_led_table(states):
    """LARGE_LED_DATA, KP form: {LED: state 0-7}; every other entry is 0x08 (leave)."""
    p = bytearray([0x08] * 64)
    for led, state in states.items():
        p[led_to_server_index(led)] = state & 0x07
    return bytes(p)


# colour code of bits 6-7 for each colour the module shows
IAP_COLOUR_BITS = {1: 0b00, 2: 0b10, 3: 0b01, 0: 0b11}


def iap_led(led, state, colour=1, leave=False):
    """LARGE_LED_DATA, IAP form: LED number and a flags byte."""
    flags = (IAP_COLOUR_BITS[colour] << 6) | (0x08 if leave else 0) | (state & 0x07)
    return bytes([led & 0xFF, flags])


def iap_aom_led(key_id, cadence):
    p = bytearray(8)
    p[6] = cadence
    p[7] = key_id & 0xFF
    return bytes(p)


def aom_led(led, state):
    return bytes([led_to_server_index(led) if led < 64 else led, state, 0, 0])


def setup_request(mode, ip, mask, gateway, server, phone_id, password, aom_port, byte1=0):
    p = bytearray(100)
    p[0] = mode
    p[1] = byte1
    p[2:6] = ip_bytes(ip)
    p[18:22] = ip_bytes(mask)
    p[34:38] = ip_bytes(gateway)
    p[50:54] = ip_bytes(server)
    p[66:82] = field(phone_id, 16)
    p[82:90] = field(password, 8)
    p[90:100] = field(aom_port, 10)
    return bytes(p)


def register_allowed(server, allowed=True):
    p = bytearray(24)
    p[0] = 1 if allowed else 0
    raw = server.encode("latin-1")
    p[4:4 + len(raw)] = raw
    return bytes(p)


def date_payload(year, month, day, hour, minute, second):
    p = bytearray(12)
    p[3], p[4], p[5], p[6], p[7], p[8] = day, month, hour, minute, second, year - 2000
    return bytes(p)


def download_request(tftp):
    return field(tftp, 16)


def mcast_request_fields(text):
    """The id and ip of a multicast registration request, or None."""
    def between(a, b):
        i = text.find(a)
        j = text.find(b, i + len(a)) if i >= 0 else -1
        return text[i + len(a):j] if i >= 0 and j >= 0 else None
    if "<command>register</command>" not in text:
        return None
    return {"id": between("<from><id>", "</id>"), "ip": between("<body><ip>", "</ip>"),
            "port": between("<port>", "</port>")}
