"""Firmware files and upgrade sets for the upgrade's lab tests, written from
the format tables (a 25-byte vendor wrapper, nine big-endian header words,
the code) independently of the firmware's own reader."""
import os
import random
import struct

from flashimg_fixtures import flashimg
from lab_fixtures import TOOLS  # noqa: F401 (puts the tools on the path)
import flashimg as fi  # noqa: E402

VENDOR = b"TAVIRON"


def code(size, seed):
    return random.Random(seed).randbytes(size)


def firmware(body, options, version="0123", date="2024-05-06", vendor=VENDOR, offset=36,
             dest=0x94000000, exec_addr=0x94000400, code_sum=None, header_sum=None):
    """The whole file: wrapper, header and body."""
    wrapper = vendor.ljust(7, b"\0")[:7] + b"\0" + version.encode().ljust(4, b"\0")[:4] + b"\0" + \
        date.encode().ljust(10, b"\0")[:10] + b"\0\0"
    length = len(body)
    hsum = (length + offset + dest + exec_addr) & 0xFFFFFFFF if header_sum is None else header_sum
    csum = sum(body) & 0xFFFFFFFF if code_sum is None else code_sum
    header = struct.pack(">9I", 0x4D534F50, length, offset, dest, exec_addr, hsum, csum, 0, options)
    return wrapper + header + body


APP = 0x2
DSP = 0x4
BOOT = 0x8


def write(root, path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(full, 0o644)


def upgrade_set(root, parts, project="proj", updir="up1", under=""):
    """The three set files and the images under root[/under]: parts maps
    "MAINAPP", "DSP", "BOOTROM" to (file name, file bytes)."""
    base = os.path.join(root, under) if under else root
    write(base, "loadrun.ini", "# the project of this module\r\n[COMPANY]=lab\r\n[VRAm3817]=%s\r\n" % project)
    write(base, f"{project}/qvppath.ini", "[VRAm3817] = %s\r\n" % updir)
    lines = ["[PROGRAM]=" + ",".join(parts)]
    for key, (name, data) in parts.items():
        lines.append("[%s]=%s" % (key, name))
        write(base, f"{project}/{updir}/{name}", data)
    write(base, f"{project}/{updir}/qvpfile.ini", "\r\n".join(lines) + "\r\n")


def lab_files(tmp_path, bank1, settings):
    """The servers' root (tmp_path/srv) and the flash image of the first lab
    session (tmp_path/lab0/flash.img) with bank1 in IMG1 and the settings."""
    root = tmp_path / "srv"
    root.mkdir(exist_ok=True)
    workdir = tmp_path / "lab0"
    workdir.mkdir(exist_ok=True)
    flash = workdir / "flash.img"
    img = fi.Image()
    img.put_section("IMG1", bank1)
    img.save(str(flash))
    for k, v in settings.items():
        flashimg(str(flash), "setenv", k, v)
    return root, flash
