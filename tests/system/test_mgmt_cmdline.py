"""The "show" and "set" commands on the console of the running module, in
the "ZIZ>" shell as an operator types them: their texts, the length
limits, "set" in DHCP mode refusing the static address, masked passwords,
and the settings found again after a restart."""
import re

from conftest import needs_subsystem
from flashimg_fixtures import env

pytestmark = needs_subsystem("cmdline")


def ziz(c, line):
    """One line at the ZIZ> prompt; what it printed."""
    c.child.sendline(line)
    c.child.expect_exact("ZIZ>", timeout=20)
    out = c.child.before.replace("\r\n", "\n")
    # the record's store lists its file on the console
    return re.sub(r"\n +rwxrwxrwx [^\n]*?gwconf", "", out)


def test_operator_shows_and_sets_the_settings(console, tmp_path):
    c = console("--clock", "scaled", "--scale", "20")
    c.child.sendline("dbgcmd")
    c.child.expect_exact("ZIZ>")
    assert "[Set Command]\n set net     \n set sys     \n set coding  \n set kp      \n" in ziz(c, "set")
    assert "show coding type           :  G711_Ulaw\n" in ziz(c, "show coding")
    out = ziz(c, "set net mode dhcp")
    assert "OK\nOK\n" in out
    out = ziz(c, "set net ip 192.168.1.9")
    assert " This Command must append to static lan mode\nOK\n" in out
    assert "OK\nOK\n" in ziz(c, "set net mode static")
    out = ziz(c, "set net ip 192.168.1.9")
    assert " Boot lines wait for ip, netmask and gateway\n" in out
    assert "This change must be required rebooting!!!\nOK\nOK\n" in out
    assert "OK\nOK\n" in ziz(c, "set net netmask 255.255.254.0")
    out = ziz(c, "set net gateway 192.168.1.1")
    assert "Boot lines wait" not in out and "This change must be required rebooting!!!\nOK\nOK\n" in out
    assert "show net    ip             :  192.168.1.9\n" in ziz(c, "show net")
    out = ziz(c, "set net ip 192.168.1.300")
    assert " set net    ip             [x.x.x.x]         (only static mode)\nOK\n" in out
    # length limits
    assert "(KP phone user password)\nOK\n" in ziz(c, "set kp phone_pass 123456789")
    assert "OK\nOK\n" in ziz(c, "set kp phone_pass 12345678")
    assert "(WEB Admin Password)\nOK\n" in ziz(c, "set net web_admin_pw " + "p" * 20)
    assert "OK\nOK\n" in ziz(c, "set net web_admin_pw " + "p" * 19)
    assert "OK\nOK\n" in ziz(c, "set net adsl_pass dslsecret")
    out = ziz(c, "show kp")
    assert "show kp     phone_pass     :  ********\n" in out and "12345678" not in out
    out = ziz(c, "show net")
    assert "show net    web_admin_pw   :  ********\n" in out
    assert "show net    adsl_pass      :  ********\n" in out
    assert "dslsecret" not in out and "p" * 19 not in out
    assert "OK\nOK\n" in ziz(c, "set kp ring_vol 3")
    assert "show kp     ring_vol       :  3\n" in ziz(c, "show kp")
    c.child.sendline("dbgexit")
    c.child.expect_exact("-> ")
    c.close()
    stored = env(tmp_path / "flash.img")
    assert stored["IPA"] == "192.168.1.9" and stored["NETWORK_MODE"] == "STATIC"
    assert stored["BLINE_ESWITCH"] == "esw(3,0)host:file e=192.168.1.9:fffffe00 g=192.168.1.1"
    assert stored["PHONE_PASS"] == "12345678"
    # the settings are there after a restart; the RAM-only volume is not
    c2 = console("--clock", "scaled", "--scale", "20")
    c2.child.sendline("dbgcmd")
    c2.child.expect_exact("ZIZ>")
    out = ziz(c2, "show kp")
    assert "show kp     ring_vol       :  3\n" not in out
    assert "show net    ip             :  192.168.1.9\n" in ziz(c2, "show net")
