"""The production tests from the module's shell in its lab: the flash dump
to pyftpdlib on the LAN is the flash file with the bytes of each 16-bit word
swapped; the memory test leaves the settings sections byte-identical; the
call generator's digits reach the call-server simulator as digit events."""
import subprocess

from app_fixtures import expect_lines, flashimg
from conftest import needs_subsystem
from cs_fixtures import cssim
from lab_fixtures import PYTHON, lab, wait_for  # noqa: F401

from cssim.proto import matrix_to_kp_key  # noqa: E402

pytestmark = needs_subsystem("production_tests")

LAN = "192.168.1.1"
CLIENT_STARTED = "no valid server address"
FLASH_SIZE = 4 * 1024 * 1024

# Waits until something listens on the address and port (inside the lab).
LISTENING = """\
import socket, sys, time
for _ in range(100):
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
"""


def swapped(data):
    out = bytearray(len(data))
    out[0::2] = data[1::2]
    out[1::2] = data[0::2]
    return bytes(out)


def sections(image):
    """{name: (offset, size)} of the image's section map."""
    out = {}
    for line in flashimg(image, "sections").splitlines():
        name, base, size = line.split()
        out[name] = (int(base, 16) - 0xB0000000, int(size))
    return out


def settings_bytes(image):
    data = image.read_bytes()
    return {n: data[o:o + size] for n, (o, size) in sections(image).items() if n in ("ENV", "FFS")}


def test_flash_dump_to_ftp_and_the_memory_test(lab, tmp_path):
    s = lab("--clock", "real")
    expect_lines(s.console, ["[BOOTMSG] Operation mode is Static", CLIENT_STARTED])
    share = tmp_path / "share"
    share.mkdir()
    s.popen("lan", [PYTHON, "-m", "pyftpdlib", "-i", LAN, "-p", "21", "-w", "-d", str(share),
                    "-u", "lab", "-P", "dump-pw"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert s.run("lan", [PYTHON, "-c", LISTENING, LAN, "21"]).returncode == 0
    image = s.dir / "flash.img"

    assert s.value('Fread "flash.bin", "192.168.1.1", "lab", "dump-pw", 4', timeout=120) == 0
    dump = (share / "flash.bin").read_bytes()
    flash = image.read_bytes()
    assert len(dump) == FLASH_SIZE
    assert dump == swapped(flash)
    assert dump != flash  # the swap shows

    before = settings_bytes(image)
    env_before = flashimg(image, "env")
    out = s.command("qvp_autotest 1", timeout=120)
    assert "Memory Test Success...\n" in out, out
    assert out.count("Erase OK... Write OK... Verify OK... ") == 20, out
    assert settings_bytes(image) == before
    assert flashimg(image, "env") == env_before
    # and the settings are read as before after a restart
    s.stop()
    assert flashimg(image, "env") == env_before


def test_call_generator_digits_reach_the_call_server(lab, tmp_path):
    workdir = tmp_path / "lab0"
    workdir.mkdir()
    for key, value in (("SYSTEM_IP", LAN), ("PHONE_ID", "2001"), ("PHONE_PASS", "0917")):
        flashimg(workdir / "flash.img", "setenv", key, value)
    s = lab("--clock", "scaled", "--scale", "10", prompt=False)
    s.peer("cssim", slots=LAN, args="--period 5")
    sock = s.state_dir / "cssim.sock"
    wait_for(sock.exists, timeout=10, what="the simulator's control socket")
    sim = cssim.SimClient(str(sock))
    try:
        s.wait_prompt(60)
        assert sim.wait_for(lambda e: e["kind"] == "registered", 30, 0) is not None
        mark = sim.mark()
        # setup 3 s, talk 5 s: a try every 8 s of module time
        assert s.value('qvp_autotest 2, 1, "567", 0, 3000, 5000, 1000') == 0
        s.child.expect_exact("# Signal count = 0002", timeout=30)
        assert s.value("qvp_autotest 2, 0") == 0
        # the KP flavour renumbers the byte of every event, digits too
        sent = [(e["event"], e["sent_key"]) for e in sim.events(mark) if e["kind"] == "key"]
        assert sent[:6] == [("digit", matrix_to_kp_key(d)) for d in (5, 6, 7)] * 2, sent
    finally:
        sim.close()
