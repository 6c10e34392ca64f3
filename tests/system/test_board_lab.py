"""The board in its lab, as a person would use it: each network mode attaches
its interfaces with the boot line's address, a reset from the target shell
comes back on the same flash under the supervisor, a kill in the middle of a
settings write is followed by a clean start, and boot keys, keys, LEDs and
cables through the control socket."""
import os
import pathlib
import re
import signal

import pytest

from app_fixtures import env, expect_lines, flashimg
from chip_fixtures import Control, wait_for
from lab_fixtures import lab  # noqa: F401


SCALED = ("--clock", "scaled", "--scale", "10")
RESTARTED = "whole-chip reset (exit 64); starting it again"
KEY_DOWN = "[KEYPAD]Down(row:%d, col:%d)"
STACK_UP = "[BOOTMSG] IPV6: Success initalized(SWTICH Mode)."
SWITCH_LINE = "esw(3,0)host:file h=192.168.1.2 e=192.168.1.77:fffffe00 g=192.168.1.1"
NAT_LINES = {"BLINE_MAC0": "cpmac(0,0)host:file e=192.168.1.78:ffffff00 g=192.168.1.1",
             "BLINE_MAC1": "cpmac(1,0)host:file e=192.168.100.9:ffffff00"}


def flash_of(tmp_path, n=0, settings=()):
    """The flash file of the fixture's n-th session, with settings written by
    the independent writer before the module ever sees it."""
    workdir = tmp_path / f"lab{n}"
    workdir.mkdir(exist_ok=True)
    image = workdir / "flash.img"
    for key, value in settings:
        flashimg(str(image), "setenv", key, value)
    return image


def addresses(session):
    """interface -> IPv4 address/prefix in the module's namespace."""
    out = session.run("module", ["ip", "-4", "-o", "addr"]).stdout
    return dict(re.findall(r"^\d+: (\S+)\s+inet (\S+)", out, re.M))


def control(session):
    path = session.state_dir / "control.sock"
    wait_for(path.exists, timeout=30, what="the control socket")
    return Control(str(path))


def module_pid(session):
    """The module process itself (not the nsenter in front of it), in our PID namespace."""
    flash = str(session.dir / "flash.img").encode()
    for d in pathlib.Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            argv = (d / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if argv[0].endswith(b"/aom") and flash in argv:
            return int(d.name)
    raise AssertionError("no module process")


@pytest.mark.parametrize("settings, wanted", [
    ([("BLINE_ESWITCH", SWITCH_LINE)], {"esw3": "192.168.1.77/23"}),
    ([("NET_NAT_MODE", "TRUE"), *NAT_LINES.items()],
     {"cpmac0": "192.168.1.78/24", "cpmac1": "192.168.100.9/24"}),
], ids=["switch", "nat"])
def test_each_mode_attaches_its_interfaces_with_the_boot_line_address(lab, tmp_path, settings, wanted):
    flash_of(tmp_path, settings=settings)
    s = lab(*SCALED, lab_args=["--pc-addr", "192.168.100.2/24"])
    s.child.expect_exact("### TRY: NETWORK CONNECT ###")
    got = addresses(s)
    got.pop("lo", None)
    assert got == wanted
    # the start-up writes the WAN side's address back
    wan = next(iter(wanted.values())).split("/")[0]
    assert re.search(r"^IPA\s+%s$" % re.escape(wan), s.command("sh_printenv"), re.M)
    s.stop()
    assert env(str(s.dir / "flash.img"))["IPA"] == wan


@pytest.mark.parametrize("reset", ["app_hw_reset", "tnetv1050_sys_reset 1"])
def test_reset_from_the_shell_comes_back_on_the_same_flash(lab, tmp_path, reset):
    flash_of(tmp_path, settings=[("BLINE_ESWITCH", SWITCH_LINE)])
    s = lab(*SCALED)
    s.child.expect_exact("### TRY: NETWORK CONNECT ###")
    before = env(str(s.dir / "flash.img"))
    s.child.sendline(reset)
    s.child.expect_exact("module run 1 ended: " + RESTARTED, timeout=30)
    restart = s.child.expect_exact(["[BOOTMSG] No Parameter : ", "### TRY: NETWORK CONNECT ###"])
    assert restart == 1, "the restart lost the settings of the run before"
    assert s.spaces == {r: os.readlink(f"/proc/{p}/ns/net") for r, p in s.pids.items()}
    assert addresses(s).get("esw3") == "192.168.1.77/23"
    s.stop()
    after = env(str(s.dir / "flash.img"))
    assert {k: after.get(k) for k in before} == before


FACTORY = {"SYSTEM_IP": "10.0.0.2", "PHONE_PASS": "0917", "NETWORK_MODE": "DHCP"}
OWN = [("SYSTEM_IP", "192.168.1.50"), ("PHONE_PASS", "4321"), ("LAB_MARK", "kept"),
       ("BLINE_ESWITCH", SWITCH_LINE)]


def into_factory_reset(s):
    """The set-up menu's factory reset, by its keys; gives when it starts writing."""
    expect_lines(s.console, ["[BOOTMSG] BOOT MENU RUNNING !!!!!", STACK_UP])
    with control(s) as ctl:
        ctl.tap("0x50", 200)  # the menu's first event
        expect_lines(s.console, ["uiu_menu_api... aom setup menu"])
        pid = module_pid(s)
        ctl.tap("0x47", 200)
        s.child.expect_exact("## FACTORY RESET ##")
    return pid


@pytest.fixture(scope="module")
def factory_settings(tmp_path_factory):
    """The settings a complete factory reset leaves on a flash prepared with OWN."""
    return {}


def test_kill_in_the_middle_of_a_settings_write_then_a_clean_start(lab, tmp_path, factory_settings):
    if not factory_settings:
        # a reference run: the whole factory reset on the same prepared settings
        flash_of(tmp_path, settings=OWN)
        ref = lab(*SCALED, "--boot-keys", "0x44")
        into_factory_reset(ref)
        ref.child.expect_exact("## AUTO REBOOT ##")
        ref.child.expect_exact("module run 1 ended: " + RESTARTED, timeout=30)
        ref.stop()
        factory_settings.update(env(str(ref.dir / "flash.img")))
        for key, value in FACTORY.items():
            assert factory_settings[key] == value, key
    n = 1 if (tmp_path / "lab0").exists() else 0
    image = flash_of(tmp_path, n, settings=OWN)
    old = env(str(image))
    s = lab(*SCALED, "--boot-keys", "0x44")
    # the whole reset takes well under a millisecond: killed at once, or it is over
    os.kill(into_factory_reset(s), signal.SIGKILL)
    s.child.expect_exact(f"module run 1 ended: killed by signal {signal.SIGKILL}; stopping", timeout=30)
    assert s.stop() == 128 + signal.SIGKILL

    # started again on the same flash file, as after a power cut
    again = tmp_path / f"lab{n + 1}"
    again.mkdir()
    (again / "flash.img").symlink_to(image)
    s2 = lab(*SCALED)
    s2.child.expect_exact(STACK_UP)
    out = s2.command("sh_printenv")
    s2.stop()
    assert "Invalid" not in out
    after = env(str(image))
    assert after["LAB_MARK"] == "kept"
    for key, value in old.items():
        assert after.get(key) in (value, factory_settings.get(key)), (key, value, after.get(key))


PULL_AT = [
    pytest.param(lambda s, ctl, plugged: s.cable("lan", plugged, at="far-end"), id="far-end"),
    pytest.param(lambda s, ctl, plugged: ctl.plug("lan") if plugged else ctl.pull("lan"), id="control-socket"),
]


@pytest.mark.parametrize("cable", PULL_AT)
def test_pulled_lan_cable_clears_the_link_bit(lab, cable):
    s = lab(*SCALED)
    expect_lines(s.console, ["### TRY: NETWORK CONNECT ###"])
    with control(s) as ctl:
        wait_for(lambda: s.value("app_get_link_status") == 1, timeout=20, what="the link")
        cable(s, ctl, False)
        wait_for(lambda: s.value("app_get_link_status") == 0, what="the link to go")
        cable(s, ctl, True)
        wait_for(lambda: s.value("app_get_link_status") == 1, what="the link to come back")


def test_boot_key_keys_and_leds_through_the_control_socket(lab):
    s = lab(*SCALED)
    expect_lines(s.console, ["### TRY: NETWORK CONNECT ###"])
    with control(s) as ctl:
        # the start-up's LED test lights every LED, then lets them go
        wait_for(lambda: ctl.leds()[:64] == [0] * 64, timeout=20, what="the LED test to end")
        s.command("key_led_all 1")
        assert ctl.leds()[:64] == [1] * 64
        s.command("key_led_all 0")
        assert ctl.leds()[:64] == [0] * 64

        # keys held for the next start pick the set-up menu
        assert ctl.bootkeys([0x44]) == "0x44"
    s.child.sendline("tnetv1050_sys_reset 1")
    s.child.expect_exact("module run 1 ended: " + RESTARTED, timeout=30)
    expect_lines(s.console, ["[BOOTMSG] BOOT MENU RUNNING !!!!!", STACK_UP])
    with control(s) as ctl:
        for key, row, col, reply in [(0x50, 0, 2, "uiu_menu_api... aom setup menu"),
                                     (0x7F, 7, 7, "Pressed reboot key by user")]:
            ctl.tap(row, col, 200)
            expect_lines(s.console, [KEY_DOWN % (row, col), reply])
    # the menu's reboot key: a reset, and a normal start after it
    s.child.expect_exact("module run 2 ended: " + RESTARTED, timeout=30)
    restart = s.child.expect_exact(["[BOOTMSG] BOOT MENU RUNNING !!!!!", "######## VRA-m3817 ########"])
    assert restart == 1
