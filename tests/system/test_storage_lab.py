"""Damaged flash in the whole module, in its lab with the call-server
simulator: one damaged byte of the settings block, or a damaged header of
the file system, is reported at the start and left in place; nothing that
was written is erased or rewritten, every other setting keeps its value, and
the module still registers with its call server."""
import shutil
import struct
import sys

import pytest

from app_fixtures import flashimg
from cs_fixtures import cssim
from lab_fixtures import TOOLS, lab, wait_for  # noqa: F401

sys.path.insert(0, str(TOOLS))
import flashimg as fi  # noqa: E402


SCALED = ("--clock", "scaled", "--scale", "10")
# LAB_FIRST is the block's first record, LAB_MIDDLE one in the middle; the
# call server's keys come between them.
SETTINGS = [("LAB_FIRST", "first"), ("SYSTEM_IP", "192.168.1.1"), ("PHONE_ID", "2001"), ("PHONE_PASS", "0917"),
            ("LAB_MIDDLE", "a value in the middle"), ("HWA_0", "02:00:a0:0e:00:01"), ("LAB_LAST", "last")]


def run(lab, tmp_path, n, image):
    """Session n on a copy of image; gives it once registered, with its settings as the module prints them."""
    workdir = tmp_path / f"lab{n}"
    workdir.mkdir(exist_ok=True)
    shutil.copy(image, workdir / "flash.img")
    s = lab(*SCALED, prompt=False)
    s.peer("cssim", slots="192.168.1.1", args="--period 5")
    sock = s.state_dir / "cssim.sock"
    wait_for(sock.exists, timeout=10, what="the simulator's control socket")
    s.wait_prompt(60)
    with cssim.SimClient(str(sock)) as sim:
        assert sim.wait_for(lambda e: e["kind"] == "registered", 60) is not None, "registered"
    return s, printenv(s)


def printenv(s):
    out = s.command("sh_printenv")
    pairs = {}
    for line in out.replace("\r", "").split("\n"):
        key, sep, value = line.partition("\t")
        if sep:
            pairs[key.strip()] = value
    return pairs


def written_bytes_kept(before, after):
    """Every byte that was programmed before is as it was (appends into erased space are allowed)."""
    return [i for i, (b, a) in enumerate(zip(before, after)) if b != 0xFF and a != b]


@pytest.fixture
def first_run(lab, tmp_path):
    """A module that ran once on a provisioned image: the image and the settings it printed."""
    image = tmp_path / "provisioned.img"
    for key, value in SETTINGS:
        flashimg(str(image), "setenv", key, value)
    s, settings = run(lab, tmp_path, 0, image)
    s.stop()
    shutil.copy(s.dir / "flash.img", image)
    return image, settings


def env_record(img, key):
    return next(r for r in fi.parse_env(img.section("ENV")) if r.key == key and r.live)


def damage_env_first_id(img):
    off = env_record(img, "LAB_FIRST").offset
    return "ENV", off, b"\xff", "LAB_FIRST"


def damage_env_length(img):
    rec = env_record(img, "LAB_MIDDLE")
    return "ENV", rec.offset + 4, bytes([rec.units ^ 0x04]), "LAB_MIDDLE"


@pytest.mark.parametrize("damage", [damage_env_first_id, damage_env_length], ids=["first-id-byte", "length-bit"])
def test_a_damaged_settings_byte_costs_only_its_own_record(lab, tmp_path, first_run, damage):
    image, before = first_run
    img = fi.Image.load(str(image))
    section, off, data, lost = damage(img)
    base = img.sections[section][0] - fi.FLASH_BASE
    img.data[base + off:base + off + len(data)] = data
    img.save(str(image))
    old_env = bytes(img.section("ENV"))
    s, after = run(lab, tmp_path, 1, image)
    s.child.sendline("")
    s.wait_prompt()
    log = (tmp_path / "console.log").read_text(errors="replace")
    assert "Env: damaged record at offset 0x" in log
    for key, value in before.items():
        if key != lost:
            assert after.get(key) == value, (key, value, after.get(key))
    s.stop()
    new_env = fi.Image.load(str(s.dir / "flash.img")).section("ENV")
    assert written_bytes_kept(old_env, new_env) == [], "nothing written is erased or rewritten"


def damage_ffs_size(img):
    return 4, struct.pack("<I", 0x100)


def damage_ffs_root_parent(img):
    return fi.parse_ffs(img.section("FFS"))[0].offset, b"\xff\xff"


def damage_ffs_unrelated_size(img):
    img.put_file(2, "tool", b"\x01" * 100)
    tool = [e for e in fi.parse_ffs(img.section("FFS")) if e.name == b"tool"][0]
    return tool.offset + 11, b"\xff\xff\x7f"


@pytest.mark.parametrize("damage,record_found", [
    (damage_ffs_size, True), (damage_ffs_unrelated_size, True), (damage_ffs_root_parent, False)],
    ids=["size-word", "unrelated-entry-size", "root-directory-parent"])
def test_damaged_file_system_headers_erase_nothing(lab, tmp_path, first_run, damage, record_found):
    image, before = first_run
    img = fi.Image.load(str(image))
    off, data = damage(img)
    base = img.sections["FFS"][0] - fi.FLASH_BASE
    img.data[base + off:base + off + len(data)] = data
    img.save(str(image))
    old_ffs = bytes(img.section("FFS"))
    s, after = run(lab, tmp_path, 1, image)
    log = (tmp_path / "console.log").read_text(errors="replace")
    session = log[log.rindex("[lab] module "):]
    assert "Formating Flash Disk" not in session
    assert ("gw config file does not exist" not in session) == record_found, session[-3000:]
    assert after == before, "every setting kept"
    s.stop()
    new_ffs = fi.Image.load(str(s.dir / "flash.img")).section("FFS")
    assert written_bytes_kept(old_ffs, new_ffs) == [], "nothing written is erased or rewritten"
