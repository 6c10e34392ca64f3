#!/usr/bin/python3
"""Reads and writes the module's 4 MB flash image: the section map, the
boot environment block ("TIENV0.4") and the flash file system ("FFS").

Written from the format tables alone, so that the firmware's own code is
checked against a second implementation.

    flashimg.py IMAGE sections | env | files | ls
    flashimg.py IMAGE setenv KEY VALUE      (appends a record)
    flashimg.py IMAGE put PATH FILE         (appends a file entry)
"""

import struct
import sys

FLASH_BASE = 0xB0000000
FLASH_SIZE = 0x400000
ENV_VERSION = b"TIENV0.4\0"

PREDEFINED = [
    "CPUFREQ", "MEMSZ", "FLASHSZ", "MODETTY0", "MODETTY1", "PROMPT", "BOOTCFG", "HWA_0", "HWA_1",
    "HWA_RNDIS", "IPA", "IPA_SVR", "BLINE_MAC0", "BLINE_MAC1", "BLINE_RNDIS", "USB_PID", "USB_VID",
    "USB_EPPOLLI", "IPA_GATEWAY", "SUBNET_MASK", "BLINE_ESWITCH", "USB_SERIAL", "HWA_HRNDIS", "MTD0",
    "MTD1", "REMOTE_USER", "REMOTE_PASS", "REMOTE_DIR", "SYSFREQ", "LINK_TIMEOUT", "MAC_PORT", "PATH",
    "HOSTNAME", "TFTPCFG",
]
PREDEFINED_ID = {name: i + 1 for i, name in enumerate(PREDEFINED)}

MODE_LIVE = 0x8000
MODE_ALIGNED = 0x4000
MODE_DIR = 0x0200


# ---- geometry and section map -------------------------------------------------

def block_size(addr, doubled=False):
    """Erase-block size at a window address; 0 outside the flash."""
    addr = (addr & 0x1FFFFFFF) | 0xA0000000
    if not FLASH_BASE <= addr < FLASH_BASE + FLASH_SIZE:
        return 0
    size = 0x2000 if (addr & 0x3FFFFFF) <= 0xFFFF else 0x10000
    return size * 2 if doubled else size


def next_block(addr):
    size = block_size(addr)
    if size == 0:
        return 0
    return (((addr & 0x1FFFFFFF) | 0xA0000000) & ~(size - 1)) + size


def section_map(boot_size=0xC000):
    """{name: (base, size)} of the standard sections, carved as the board does."""
    free_start, free_end = FLASH_BASE, FLASH_BASE + FLASH_SIZE
    sections = {}

    def step(addr):
        nxt = next_block(addr)
        return free_end if nxt == 0 or nxt > free_end else nxt

    size = min(boot_size, free_end - free_start)
    sections["PSBL"] = (FLASH_BASE, size)
    free_start = step(FLASH_BASE + size)
    for name, want in (("IMG1", 0x1AFFFF), ("IMG2", 0x1AFFFF), ("DSP", 0x4FFFF), ("ENV", 1), ("FFS", 0x400000)):
        if free_start >= free_end:
            break
        space = free_end - free_start
        if want > space:
            want = space - 1
        base = free_start
        free_start = step(base + want)
        sections[name] = (base, free_start - base)
    return sections


# ---- environment block -----------------------------------------------------------

class EnvRecord:
    def __init__(self, offset, rid, flags, units, key, value):
        self.offset, self.id, self.flags, self.units = offset, rid, flags, units
        self.key, self.value = key, value

    @property
    def live(self):
        return bool(self.flags & 1)

    @property
    def predefined(self):
        return bool(self.flags & 2)


def _cstr(data, start, end):
    nul = data.find(b"\0", start, end)
    if nul < 0:
        return None, end
    return data[start:nul], nul + 1


def parse_env(block):
    """Every record of an environment block, in flash order, bounded by the block."""
    records = []
    off = 16
    limit = len(block) // 16 - 1
    while len(records) < limit and off + 16 <= len(block):
        rid, flags, units = block[off], block[off + 1], block[off + 4]
        if rid == 0xFF or units == 0 or off + units * 16 > len(block):
            break
        end = off + units * 16
        if flags & 2:
            key = PREDEFINED[rid - 1].encode() if 1 <= rid <= len(PREDEFINED) else None
            value, _ = _cstr(block, off + 5, end)
        else:
            key, after = _cstr(block, off + 5, end)
            value = _cstr(block, after, end)[0] if key is not None else None
        if key is not None and value is not None:
            records.append(EnvRecord(off, rid, flags, units, key.decode("latin-1"), value.decode("latin-1")))
        off = end
    return records


def env_end(block):
    off = 16
    for rec in parse_env(block):
        off = rec.offset + rec.units * 16
    return off


def read_env(block):
    """{key: value} of the live records; the first live record of a key wins."""
    env = {}
    for rec in parse_env(block):
        if rec.live and rec.key not in env:
            if rec.predefined or rec.key not in PREDEFINED_ID:
                env[rec.key] = rec.value
    return env


def env_record(key, value):
    """The bytes of one record."""
    rid = PREDEFINED_ID.get(key, 0)
    body = (b"" if rid else key.encode("latin-1") + b"\0") + value.encode("latin-1") + b"\0"
    units = (5 + len(body) + 15) // 16
    if units > 255:
        raise ValueError("record of %d units" % units)
    rec = bytes([rid, 0xFF if rid else 0xFD, 0xFF, 0xFF, units]) + body
    return rec + b"\xff" * (units * 16 - len(rec))


def build_env(pairs, size=0x10000, deleted=()):
    """A block holding the pairs (and deleted copies of the pairs in `deleted` first)."""
    block = bytearray(b"\xff" * size)
    block[0:9] = ENV_VERSION
    off = 16
    for key, value in list(deleted) + list(pairs):
        rec = bytearray(env_record(key, value))
        if (key, value) in deleted:
            rec[1] &= 0xFE
        block[off:off + len(rec)] = rec
        off += len(rec)
    return block


# ---- flash file system ------------------------------------------------------------

class FfsEntry:
    def __init__(self, offset, parent, mode, date, time, owner, group, name, data, attr):
        self.offset, self.parent, self.mode, self.date, self.time = offset, parent, mode, date, time
        self.owner, self.group, self.name, self.data, self.attr = owner, group, name, data, attr

    @property
    def live(self):
        return bool(self.mode & MODE_LIVE)

    @property
    def is_dir(self):
        return bool(self.mode & MODE_DIR)

    @property
    def length(self):
        return 15 + len(self.name) + len(self.data)


def parse_ffs(section):
    """Every entry of a file system section, in flash order, bounded by the section."""
    if section[0:3] != b"FFS":
        return []
    limit = min(len(section), struct.unpack_from("<I", section, 4)[0] or len(section))
    entries = []
    off = 8
    while off + 15 <= limit:
        parent, mode, date, time = struct.unpack_from("<HHHH", section, off)
        if parent == 0xFFFF:
            break
        owner, group, nlen = section[off + 8], section[off + 9], section[off + 10]
        size = section[off + 11] | section[off + 12] << 8 | section[off + 13] << 16
        attr = struct.unpack_from("<b", section, off + 14)[0]
        end = off + 15 + nlen + size
        if end > limit:
            break
        name = bytes(section[off + 15:off + 15 + nlen])
        entries.append(FfsEntry(off, parent, mode, date, time, owner, group, name,
                                bytes(section[off + 15 + nlen:end]), attr))
        off = end
    return entries


def ffs_end(section):
    entries = parse_ffs(section)
    return entries[-1].offset + entries[-1].length if entries else 8


def read_files(section, block=0x10000):
    """{path: data} of the live files (data of aligned entries without their pad)."""
    entries = [e for e in parse_ffs(section) if e.live]
    dirs = {0: ""}
    for e in entries:
        if e.is_dir and len(e.data) == 2:
            dirs[struct.unpack("<H", e.data)[0]] = None
    for _ in range(8):
        for e in entries:
            if e.is_dir and len(e.data) == 2 and dirs.get(e.parent) is not None:
                dirs[struct.unpack("<H", e.data)[0]] = dirs[e.parent] + "/" + e.name.decode("latin-1")
    files = {}
    for e in entries:
        if e.is_dir or dirs.get(e.parent) is None:
            continue
        data = e.data
        if e.mode & MODE_ALIGNED:
            start = e.offset + 15 + len(e.name)
            data = data[(-start) % block:]
        path = dirs[e.parent] + "/" + e.name.decode("latin-1")
        files.setdefault(path, data)
    return files


def ffs_entry(parent, name, data, mode=0x81FF, date=0, time=0, attr=-1):
    name = name.encode("latin-1") if isinstance(name, str) else name
    return (struct.pack("<HHHHBBB", parent, mode, date, time, 0, 0, len(name)) +
            bytes([len(data) & 0xFF, len(data) >> 8 & 0xFF, len(data) >> 16 & 0xFF]) +
            struct.pack("<b", attr) + name + bytes(data))


def build_ffs(size, files=(), deleted=()):
    """A formatted section (the three root directories) with files appended.
    files: (directory number, name, data); deleted ones are stored deleted first."""
    sec = bytearray(b"\xff" * size)
    sec[0:8] = b"FFS\0" + struct.pack("<I", size)
    off = 8
    entries = [ffs_entry(0, name, struct.pack("<H", n), mode=0x83FF, date=0x3ADA, time=0x1234, attr=0)
               for n, name in ((1, "etc"), (2, "bin"), (3, "ttyS"))]
    entries += [bytes([e[0], e[1], e[2], e[3] & 0x7F]) + e[4:] for e in (ffs_entry(*d) for d in deleted)]
    entries += [ffs_entry(*f) for f in files]
    for e in entries:
        sec[off:off + len(e)] = e
        off += len(e)
    return sec


# ---- image ---------------------------------------------------------------------------

class Image:
    def __init__(self, data=None, boot_size=0xC000):
        self.data = bytearray(data if data is not None else b"\xff" * FLASH_SIZE)
        if len(self.data) != FLASH_SIZE:
            raise ValueError("a flash image is %d bytes" % FLASH_SIZE)
        self.sections = section_map(boot_size)

    @classmethod
    def load(cls, path, boot_size=0xC000):
        with open(path, "rb") as f:
            return cls(f.read(), boot_size)

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.data)

    def _range(self, name):
        base, size = self.sections[name]
        return base - FLASH_BASE, base - FLASH_BASE + size

    def section(self, name):
        lo, hi = self._range(name)
        return self.data[lo:hi]

    def put_section(self, name, content):
        lo, hi = self._range(name)
        if len(content) > hi - lo:
            raise ValueError("too large for " + name)
        self.data[lo:lo + len(content)] = content

    def env(self):
        return read_env(self.section("ENV"))

    def files(self):
        return read_files(self.section("FFS"))

    def setenv(self, key, value):
        """Appends a record after the list (no compaction)."""
        block = self.section("ENV")
        if block[0:9] != ENV_VERSION:
            block = build_env([], len(block))
        for rec in parse_env(block):
            if rec.live and rec.key == key:
                block[rec.offset + 1] &= 0xFE
        off = env_end(block)
        rec = env_record(key, value)
        if off + len(rec) > len(block):
            raise ValueError("Out of Environment space")
        block[off:off + len(rec)] = rec
        self.put_section("ENV", block)

    def put_file(self, directory, name, data):
        sec = self.section("FFS")
        if sec[0:3] != b"FFS":
            sec = build_ffs(len(sec))
        for e in parse_ffs(sec):
            if e.live and e.parent == directory and e.name == name.encode():
                sec[e.offset + 3] &= 0x7F
        off = ffs_end(sec)
        entry = ffs_entry(directory, name, data)
        sec[off:off + len(entry)] = entry
        self.put_section("FFS", sec)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip())
        return 2
    path, cmd, args = argv[1], argv[2], argv[3:]
    try:
        img = Image.load(path)
    except FileNotFoundError:
        img = Image()
    if cmd == "sections":
        for name, (base, size) in img.sections.items():
            print("%-5s 0x%08x %7d" % (name, base, size))
    elif cmd == "env":
        for key, value in img.env().items():
            print("%-13s\t%s" % (key, value))
    elif cmd in ("files", "ls"):
        for p, data in img.files().items():
            print("%7d %s" % (len(data), p))
    elif cmd == "setenv" and len(args) == 2:
        img.setenv(args[0], args[1])
        img.save(path)
    elif cmd == "put" and len(args) == 2:
        parts = args[0].strip("/").split("/")
        dirs = {"etc": 1, "bin": 2, "ttyS": 3}
        if len(parts) != 2 or parts[0] not in dirs:
            print("put: PATH must be /etc/NAME, /bin/NAME or /ttyS/NAME", file=sys.stderr)
            return 2
        with open(args[1], "rb") as f:
            img.put_file(dirs[parts[0]], parts[1], f.read())
        img.save(path)
    else:
        print(__doc__.strip())
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
