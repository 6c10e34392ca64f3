"""The flash formats checked by a second implementation: tools/flashimg.py
(written from the format tables) reads images the module's storage code
wrote, and the module reads images the Python writer made."""
import os
import pathlib
import struct
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
import flashimg  # noqa: E402


def probe_bin():
    build = os.environ.get("AOM_BUILD")
    candidates = [pathlib.Path(build)] if build else []
    candidates += [ROOT / "build" / d for d in ("h-stor", "default")]
    for c in candidates:
        p = c / "tests/unit/storage/storage_probe"
        if p.exists():
            return str(p)
    raise RuntimeError("storage_probe is not built: build the tests first")


def probe(image, *cmds):
    """Runs the module's storage stack on the image; gives (env, files)."""
    out = subprocess.run([probe_bin(), str(image), *cmds, "dump"], capture_output=True, timeout=120)
    assert out.returncode == 0, out.stdout.decode() + out.stderr.decode()
    env, files = {}, {}
    unhex = lambda h: b"" if h == "-" else bytes.fromhex(h)  # noqa: E731
    for line in out.stdout.decode().splitlines():
        kind, a, b = line.split(" ")
        if kind == "env":
            env[unhex(a).decode("latin-1")] = unhex(b).decode("latin-1")
        elif kind == "file":
            files[unhex(a).decode("latin-1")] = unhex(b)
    return env, files


@pytest.fixture
def image(tmp_path):
    return tmp_path / "flash.img"


def test_section_map_of_the_board():
    assert flashimg.section_map() == {
        "PSBL": (0xB0000000, 0xC000), "IMG1": (0xB000E000, 0x1B2000), "IMG2": (0xB01C0000, 0x1B0000),
        "DSP": (0xB0370000, 0x50000), "ENV": (0xB03C0000, 0x10000), "FFS": (0xB03D0000, 0x30000)}


def test_python_reads_what_the_module_wrote(image):
    long_value = "x" * 300
    env, files = probe(image,
                       "set", "IPA", "10.0.0.2", "set", "NETWORK_MODE", "DHCP", "set", "PHONE_ID", "-",
                       "set", "HOSTNAME", "old", "set", "HOSTNAME", "aom-1", "set", "LONG", long_value,
                       "set", "GONE", "1", "unset", "GONE",
                       "write", "/etc/blob", "00ff10", "write", "/bin/tool", "41" * 2000, "remove", "/bin/tool",
                       "write", "/bin/tool", "42", "config")
    img = flashimg.Image.load(image)
    py_env = img.env()
    assert py_env == env
    assert py_env["IPA"] == "10.0.0.2" and py_env["PHONE_ID"] == "" and py_env["LONG"] == long_value
    assert py_env["HOSTNAME"] == "aom-1" and "GONE" not in py_env
    assert py_env["gwconfig"] == "/etc/gwconf"
    py_files = img.files()
    assert py_files == files
    assert py_files["/etc/blob"] == b"\x00\xff\x10" and py_files["/bin/tool"] == b"B"
    assert len(py_files["/etc/gwconf"]) == 31284 and py_files["/etc/gwconf"][:2] == b"\x03\x00"
    # Record and entry bytes as the tables give them.
    recs = {r.key: r for r in flashimg.parse_env(img.section("ENV")) if r.live}
    assert (recs["IPA"].id, recs["IPA"].flags, recs["IPA"].units) == (11, 0xFF, 1)
    assert (recs["NETWORK_MODE"].id, recs["NETWORK_MODE"].flags, recs["NETWORK_MODE"].units) == (0, 0xFD, 2)
    root = [e for e in flashimg.parse_ffs(img.section("FFS")) if e.parent == 0]
    assert [(e.name, e.mode, e.date, e.time) for e in root] == [
        (b"etc", 0x83FF, 0x3ADA, 0x1234), (b"bin", 0x83FF, 0x3ADA, 0x1234), (b"ttyS", 0x83FF, 0x3ADA, 0x1234)]
    gw = [e for e in flashimg.parse_ffs(img.section("FFS")) if e.name == b"gwconf" and e.live]
    assert len(gw) == 1 and gw[0].mode == 0x81FF and gw[0].attr == -1


def test_module_reads_what_python_wrote(image):
    img = flashimg.Image()
    pairs = [("CPUFREQ", "125000000"), ("IPA", "192.0.2.7"), ("SUBNET_MASK", "255.255.255.0"),
             ("NETWORK_MODE", "STATIC"), ("PHONE_ID", ""), ("8021X_ENABLE", "1"), ("ZZ", "y" * 1000)]
    img.put_section("ENV", flashimg.build_env(pairs, deleted=[("IPA", "10.0.0.1"), ("OLD", "gone")]))
    record = bytearray(31284)
    record[0:2] = b"\x03\x00"
    record[3] = 5
    img.put_section("FFS", flashimg.build_ffs(0x30000, files=[(1, "gwconf", bytes(record)), (2, "x.bin", b"\x01\x02")],
                                              deleted=[(1, "gwconf", b"stale")]))
    img.save(image)
    env, files = probe(image)
    assert env == dict(pairs)
    assert files == {"/etc/gwconf": bytes(record), "/bin/x.bin": b"\x01\x02"}
    # The module changes it; Python reads the result.
    probe(image, "set", "IPA", "192.0.2.8", "set", "NEW", "n", "defragenv", "remove", "/bin/x.bin", "defragffs")
    img = flashimg.Image.load(image)
    assert img.env() == dict(pairs, IPA="192.0.2.8", NEW="n")
    assert all(r.live for r in flashimg.parse_env(img.section("ENV"))), "compaction left no deleted record"
    assert img.files() == {"/etc/gwconf": bytes(record)}
    assert all(e.live for e in flashimg.parse_ffs(img.section("FFS"))), "compaction left no deleted entry"


def test_python_appends_and_module_keeps_newest(image):
    probe(image, "set", "PHONE_ID", "1", "write", "/etc/a", "01")
    img = flashimg.Image.load(image)
    img.setenv("PHONE_ID", "2")
    img.put_file(1, "a", b"\x02")
    img.save(image)
    env, files = probe(image)
    assert env["PHONE_ID"] == "2" and files["/etc/a"] == b"\x02"


def test_restart_keeps_every_setting(image):
    first_env, first_files = probe(image, "set", "SYSTEM_IP", "192.0.2.1", "set", "AOM_PORT", "1f", "config")
    again_env, again_files = probe(image)
    assert again_env == first_env and again_files == first_files
    assert again_env["SYSTEM_IP"] == "192.0.2.1"


def test_damaged_image_is_read_within_its_sections(image):
    img = flashimg.Image()
    block = flashimg.build_env([("IPA", "192.0.2.9")])
    block[32:48] = bytes([0, 0xFD, 0xFF, 0xFF, 0xFF]) + b"k" * 11  # claims past the section
    img.put_section("ENV", block)
    sec = flashimg.build_ffs(0x30000)
    huge = flashimg.ffs_entry(1, "h", b"")
    huge = huge[:11] + b"\xff\xff\xff" + huge[14:]
    end = flashimg.ffs_end(sec)
    sec[end:end + len(huge)] = huge
    img.put_section("FFS", sec)
    img.save(image)
    assert img.env() == {"IPA": "192.0.2.9"}
    env, files = probe(image)
    assert env == {"IPA": "192.0.2.9"} and files == {}
