"""The application core on the whole module started alone (no lab, so no
cable): its start-up lines in order, the LED test seen through the control
socket, the cable wait, key presses reaching the main task, and the boot-key
menu's self test and factory reset, which end in a reset."""
from app_fixtures import early_module, env, expect_lines, flashimg  # noqa: F401
from chip_fixtures import module  # noqa: F401


OS_EXIT_RESET = 64

# after the first prompt (the shell starts while the last step waits)
STARTUP = [
    "[BOOTMSG] ZIZ environment is created.",
    "[VLAN] (app_initialize_main) LAN2VIRT ==> ENABLE(0), ID(2), PRI(0)",
    "[VLAN] (app_initialize_main) LAN2PC    ==> ENABLE(0), ID(2), PRI(0)",
    "[VLAN] VLAN_ENABLE ==> LAN2VIRT(0), LAN2PC(0)",
    "[BOOTMSG] led_task: Success",
    "[BOOTMSG] HTTP: Success initalized.",
    "[BOOTMSG] IPV6: Success initalized(SWTICH Mode).",
    "Check Lan Cable !!!",
]


def test_startup_led_test_and_cable_wait(early_module):
    # at the clock's own pace, so the stream is there before the LED test
    m = early_module().start_early("--clock", "real")
    with m.control() as watch:
        assert watch.watch() == [0] * 64
        expect_lines(m.console, STARTUP)
        changes = watch.changes()
        on = [next(changes) for _ in range(64)]
        off = [next(changes) for _ in range(64)]
        assert [(l, lit) for l, lit, _ in on] == [(l, True) for l in range(64)]
        assert [(l, lit) for l, lit, _ in off] == [(l, False) for l in range(64)]
        # each sweep is one loop of register writes; on a loaded host a tick
        # boundary may pass inside it, so the stamps may differ by a little
        spread = lambda seq: max(t for _, _, t in seq) - min(t for _, _, t in seq)
        assert spread(on) <= 5 and spread(off) <= 5, (on, off)
        assert abs(off[0][2] - on[0][2] - 500) <= 5  # one second of 500 ticks
        # no cable: LEDs 36 to 39 wait for it
        waiting = [next(changes) for _ in range(4)]
        assert [(l, lit) for l, lit, _ in waiting] == [(l, True) for l in range(36, 40)]


def test_key_press_reaches_the_main_task(module):
    m = module().start()
    expect_lines(m.console, STARTUP)
    with m.control() as ctl:
        for key, row, col in [(0x53, 3, 2), (0x7F, 7, 7), (0x40, 0, 0)]:
            ctl.tap(row, col, 200)
            expect_lines(m.console, ["[KEYPAD]Down(row:%d, col:%d)" % (row, col),
                                     "[UIU_EVENT_KEY_UP] keyid = %d , led_data = 0 " % key])


def test_self_test_ends_in_a_reset(module):
    m = module("--boot-keys", "0x43").start()
    # no cable, but in the menu the start-up does not ask for one
    expect_lines(m.console, ["### SELF TEST MODE: BOOT_DIAG ###", "[BOOTMSG] BOOT MENU RUNNING !!!!!",
                             "[BOOTMSG] IPV6: Success initalized(SWTICH Mode)."])
    with m.control() as ctl:
        for line in ["Self Test Start!!!", "### LED & KEYPAD TEST ", "### LINK TEST ", "## REBOOT ##"]:
            ctl.tap("0x43", 200)
            expect_lines(m.console, [line])
        assert m.wait_exit() == OS_EXIT_RESET


def test_factory_reset_leaves_the_factory_settings_after_the_restart(module):
    m = module()
    m.start()
    expect_lines(m.console, ["Check Lan Cable !!!"])
    m.console.close()
    flashimg(m.flash, "setenv", "SYSTEM_IP", "192.168.1.50")
    m.start("--boot-keys", "0x44")
    expect_lines(m.console, ["[BOOTMSG] BOOT MENU RUNNING !!!!!", "[BOOTMSG] IPV6: Success initalized(SWTICH Mode)."])
    with m.control() as ctl:
        ctl.tap("0x50", 200)  # the menu's first event: static mode and its LEDs
        expect_lines(m.console, ["uiu_menu_api... aom setup menu"])
        ctl.tap("0x47", 200)
        expect_lines(m.console, ["## FACTORY RESET ##", "## AUTO REBOOT ##"])
    assert m.wait_exit() == OS_EXIT_RESET
    settings = env(m.flash)
    assert settings["SYSTEM_IP"] == "10.0.0.2"
    assert settings["PHONE_PASS"] == "0917"
    assert settings["NETWORK_MODE"] == "DHCP"
    # the restart in normal mode on the factory settings
    m.start()
    expect_lines(m.console, ["[BOOTMSG] ZIZ environment is created.", "Check Lan Cable !!!"])
