"""The hardware as a person drives it through the control socket: keys, the
hook switch, LEDs, pins, cables, boot keys for the next start, and the resets."""
import re

import pytest

from chip_fixtures import SCALE, ControlError, module, wait_for  # noqa: F401


KEY_DOWN = r"\[KEYPAD\]\s*[Dd]own\s*\(row:?\s*%d,\s*col:?\s*%d\)"
KEY_UP = r"\[KEYPAD\]\s*(?i:up)\s*\(row:?\s*%d,\s*col:?\s*%d,\s*duration:?\s*200\)"


def start_scan(m):
    """The key and hook scan, as the application's start would start it."""
    m.command("kpad_drv_init 0xA8612200, 75000000, 37, 3")


def test_keys_by_id_and_position_reach_the_key_handlers(module):
    m = module().start()
    start_scan(m)
    with m.control() as ctl:
        assert ctl.press("0x53") == "0x53"
        m.expect(KEY_DOWN % (3, 2))
        assert ctl.command("keys") == "0x53"
        assert ctl.release(3, 2) == "0x53"
        m.expect(KEY_UP % (3, 2))
        ctl.tap(7, 7, 300)
        m.expect(KEY_DOWN % (7, 7))
        m.expect(KEY_UP % (7, 7))
        # a touch of 20 ms is no key press
        ctl.tap("0x40", 20)
        ctl.tap("0x41", 300)
        out = m.expect(KEY_UP % (1, 0))
        assert not re.search(KEY_DOWN % (0, 0), out), out
        with pytest.raises(ControlError, match="key"):
            ctl.press("0x80")


def test_hook_switch(module):
    m = module().start()
    start_scan(m)
    with m.control() as ctl:
        # the switch is GPIO 0: high on the hook, low off it
        assert ctl.gpio(0) == "0 gpio in 1"
        assert ctl.hook(False) == "off"
        assert ctl.command("hook") == "off"
        assert ctl.gpio(0) == "0 gpio in 0"
        assert "value = 0 = 0x0" in m.command("tnetv1050_gpio_in 0")
        ctl.hook(True)
        assert ctl.gpio(0) == "0 gpio in 1"
        assert "value = 1 = 0x1" in m.command("tnetv1050_gpio_in 0")


def test_leds_and_pins_read_and_stream(module):
    m = module().start()
    with m.control() as ctl, m.control() as watch:
        # the application's start lights every LED for a second first
        wait_for(lambda: ctl.leds()[52] == 0, what="the LED test to end")
        watch.watch()
        t0 = ctl.tick()
        m.command("tnetv1050_gpio_out 44, 0")  # LED 52 on its pin
        changes = watch.changes()
        led, lit, tick = next(changes)
        while led != 52:
            led, lit, tick = next(changes)
        assert lit and tick >= t0
        assert ctl.leds()[52] == 1
        assert ctl.gpio(44) == "44 gpio out 0"
        assert ctl.gpio(0) == "0 gpio in 1"  # the hook switch, on the hook
        # the watchdog feed toggles pin 51 every 100 ms of module time
        levels = set()
        wait_for(lambda: levels.add(ctl.gpio()[51]) or len(levels) == 2, what="pin 51 to change")


def test_cables_pull_and_plug(module):
    m = module().start()
    with m.control() as ctl:
        assert ctl.command("cables") == "lan out pc out"  # no wires given
        ctl.plug("lan")
        assert ctl.command("cables") == "lan in pc out"
        ctl.pull("lan")
        assert ctl.command("cables") == "lan out pc out"
        with pytest.raises(ControlError):
            ctl.pull("wan")


def test_boot_key_held_for_the_next_start(module):
    m = module().start()
    normal = m.boot
    assert "######## VRA-m3817 ########" in normal
    assert normal.count("keypad_scan_TRUE") == 2
    with m.control() as ctl:
        assert ctl.bootkeys([0x44]) == "0x44"
    assert m.state_file(".bootkeys") == "0x44"
    m.console.child.sendline("tnetv1050_sys_reset 1")
    assert m.wait_exit() == 64
    assert m.state_file(".reset") == "chip reset"

    m.start()  # the supervisor starts it again on the same files
    assert m.state_file(".bootkeys") is None
    assert m.state_file(".reset") is None
    assert "VRA-m3817" not in m.boot  # set-up menu mode
    assert m.boot.count("keypad_scan_TRUE") == 1
    with m.control() as ctl:
        assert ctl.command("keys") == "0x44"  # held through the start
        start_scan(m)
        assert ctl.command("keys") == ""  # let go once the controller took the matrix
    out = m.command("i")
    assert not re.search(KEY_DOWN % (4, 0), out)


def test_boot_keys_option(module):
    m = module("--boot-keys", "0x43").start()
    assert "VRA-m3817" not in m.boot
    assert m.boot.count("keypad_scan_TRUE") == 2


def test_reset_by_external_watchdog(module):
    m = module().start()
    m.console.child.sendline("Reset_by_EXWatchdog")
    m.expect(r"\[CHIP\] board reset: external watchdog", timeout=1.6 / SCALE + 10)
    assert m.wait_exit() == 64
    assert m.state_file(".reset") == "external watchdog"


def test_control_socket_refuses_bad_lines(module):
    m = module().start()
    with m.control() as ctl:
        for line in ["", "reboot", "press", "tap 0x40", "hook up", "gpio 52", "bootkeys 0x40,zz", "x" * 600]:
            with pytest.raises(ControlError):
                ctl.command(line)
        assert ctl.command("help").startswith("press")
