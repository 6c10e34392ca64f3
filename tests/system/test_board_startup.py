"""The board's start-up as seen on the console and in the flash: missing keys
created with their defaults, bad network settings repaired, the network type,
and the return to the boot loader when the switch cannot be attached."""

import pytest

from chip_fixtures import module  # noqa: F401
from conftest import Console
from flashimg_fixtures import env, flashimg


DEFAULTS = [("SYSTEM_IP", "0.0.0.0"), ("PHONE_ID", "0"), ("PHONE_PASS", ""), ("NETWORK_MODE", "STATIC"),
            ("NET_NAT_MODE", "FALSE"), ("ADSL_ID", "Anonymous"), ("ADSL_PASS", "brindle"), ("DNS1", "0.0.0.0"),
            ("DNS2", "0.0.0.0"), ("VLAN_ENABLE", "FALSE"), ("VLAN_ID", "0"), ("VLAN_PRI", "0"),
            ("TOS_ENABLE", "FALSE"), ("TOS_ID", "0"), ("TRAP_IP", "0.0.0.0")]




def lines(text):
    return text.replace("\r\n", "\n").split("\n")


def test_missing_keys_created_once_with_their_defaults(module):
    m = module().start()
    got = [l for l in lines(m.boot) if l.startswith("[BOOTMSG] No Parameter : ")]
    assert got == ["[BOOTMSG] No Parameter : " + k for k, _ in DEFAULTS]
    boot = lines(m.boot)
    for text in ["keypad_scan_TRUE", "watchdog_timer create success[ret=0]", "######## VRA-m3817 ########",
                 "   USER_APPLICATION: Start !! "]:
        assert text in boot, text
    m.console.close()
    settings = env(m.flash)
    for key, value in DEFAULTS:
        assert settings.get(key) == value, key
    m.start()
    assert "No Parameter" not in m.boot


@pytest.mark.parametrize("key,value,message,after", [
    ("NETWORK_MODE", "pppd", "[BOOTMSG] Invalid Parameter : NETWORK_MODE", "STATIC"),
    ("NETWORK_MODE", "PPPD", None, "PPPD"),
    ("NET_NAT_MODE", "true", "[BOOTMSG] Invalid Parameter : NET_NAT_MODE", "FALSE"),
])
def test_network_settings_checked(module, key, value, message, after):
    m = module().start()
    m.console.close()
    flashimg(m.flash, "setenv", key, value)
    m.start()
    if message:
        assert message in lines(m.boot)
    else:
        assert "Invalid Parameter" not in m.boot
    m.console.close()
    assert env(m.flash)[key] == after


def test_nat_mode_loads_both_macs(module):
    m = module().start()
    m.console.close()
    flashimg(m.flash, "setenv", "NET_NAT_MODE", "TRUE")
    m.start()
    boot = lines(m.boot)
    assert "CPMAC0" in boot and "CPMAC1" in boot and "ESWITCH" not in boot
    out = m.command("psp_build_info")
    assert "\t\t- CPMAC(Unit 0)" in out and "\t\t- CPMAC(Unit 1)" in out
    assert "Ethernet Switch Driver" not in out


def test_switch_that_cannot_attach_returns_to_the_boot_loader(module):
    m = module().start()
    m.console.close()
    flashimg(m.flash, "setenv", "BOOTCFG", "1")
    flashimg(m.flash, "setenv", "BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.300:ff000000")
    # this start never reaches the shell prompt
    m.console = Console(["--flash", m.flash, "--clock", "scaled", "--scale", "10"], m.log)
    m.expect(r"\[BOOTMSG\] sysNetInit\(\) Error !+")
    assert m.wait_exit() == 65
    assert "BOOTCFG" not in env(m.flash)
