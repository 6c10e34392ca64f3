"""The application core on the whole module in its lab, with the LAN cable in:
the static start-up configures the network, writes the address back and
starts the client and the link monitor; pulling and plugging the cable each
give one link event to the main task; in NAT mode the PC side comes up and
"ROOT" starts NAT first."""
import re
import time

from app_fixtures import expect_lines, flashimg
from chip_fixtures import Control, wait_for
from lab_fixtures import lab  # noqa: F401


SCALED = ("--clock", "scaled", "--scale", "10")
# the call-server client shows a lost WAN link on LEDs 36 to 39
WAN_LEDS = range(36, 40)
# the client has started and tries its first server (none is configured)
CLIENT_STARTED = "no valid server address"


def wan_leds(session):
    path = session.state_dir / "control.sock"
    wait_for(path.exists, timeout=30, what="the control socket")
    with Control(str(path)) as ctl:
        leds = ctl.leds()
    return [leds[n] for n in WAN_LEDS]


def expect_link(session, up):
    wanted = [0, 0, 0, 0] if up else [1, 1, 1, 1]
    wait_for(lambda: wan_leds(session) == wanted, timeout=20,
             what="the WAN LEDs to show the link " + ("up" if up else "down"))


def test_static_start_up_and_link_events(lab):
    s = lab(*SCALED)
    expect_lines(s.console, [
        "[BOOTMSG] ZIZ environment is created.",
        "[BOOTMSG] led_task: Success",
        "[BOOTMSG] IPV6: Success initalized(SWTICH Mode).",
        "[BOOTMSG] Operation mode is Static",
        "### TRY: NETWORK CONNECT ###",
        "[BOOTMSG] Shell priority set to low !!!",
        CLIENT_STARTED,
    ])
    out = s.command("sh_printenv")
    assert re.search(r"^IPA\s+192\.168\.1\.3$", out, re.M), out
    time.sleep(0.5)  # the link monitor's first reading
    for port_state in (False, True):
        s.cable("lan", port_state)
        expect_link(s, port_state)
    out = s.command("i")
    assert "tMVX_LINK" in out and "tMVX_TM" in out, out


def test_nat_mode_start_up(lab, tmp_path):
    workdir = tmp_path / "lab0"  # where the fixture keeps the first session's flash
    workdir.mkdir()
    flashimg(str(workdir / "flash.img"), "setenv", "NET_NAT_MODE", "TRUE")
    s = lab(*SCALED, lab_args=["--pc-addr", "192.168.100.2/24"])
    expect_lines(s.console, [
        "[BOOTMSG] led_task: Success",
        "[BOOTMSG] DHCPS: DHCP Server Enabled and Initialized",
        "[BOOTMSG] DHCPS: Activated",
        "[BOOTMSG] IPV6: Success initalized(NAT Mode).",
        "[BOOTMSG] Operation mode is Static",
        "### TRY: NETWORK CONNECT ###",
        "[BOOTMSG] NAT: Success initalized.",
        CLIENT_STARTED,
    ])
    assert s.run("pc", ["ping", "-c", "1", "-W", "2", "192.168.100.1"]).returncode == 0
    time.sleep(0.5)
    s.cable("lan", False)
    expect_link(s, False)
    s.cable("lan", True)
    expect_link(s, True)
