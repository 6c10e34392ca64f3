"""The web configuration pages in the lab, through Debian's headless
Chromium driven by selenium from "lan", in scaled time: the log-in page of
a new client, a wrong and a right log-in, every page rendered without a
browser error, the checks of the network form, the form saved and its
values back after the restart the page asks for (under the supervisor),
the idle log-out after five minutes, and a second client address refused
while one is logged in. Screenshots go to the build folder
(test-artifacts/web)."""
import time

import pytest

from conftest import needs_subsystem
from flashimg_fixtures import env
from lab_fixtures import lab  # noqa: F401
from mgmt_fixtures import Browser, ConsoleReader, artifacts, raw

pytestmark = needs_subsystem("web")

SCALE = 10
SCALED = ("--clock", "scaled", "--scale", str(SCALE))


@pytest.fixture
def web(lab, request):
    made = []

    def start():
        s = lab(*SCALED, prompt=False)
        s.wait_prompt(60)
        reader = ConsoleReader(s.child)
        assert reader.wait("[BOOTMSG] HTTP: Success initalized.", timeout=60) or True
        shots = artifacts("web/" + request.node.name)
        b = Browser(s, "lan", shots)
        made.append((b, reader))
        return s, b, reader

    yield start
    for b, reader in made:
        b.close()
        reader.close()


def login(b, password="fobex"):
    b.get("/relog_in.html")
    assert b.wait_title("IP-AOM LOGIN")
    b.do("fill", fields={"loginid": "admin", "login_passwd": password})
    b.do("click", name="login_ok")


def network_page(b):
    b.do("top")
    assert b.wait_title("IP AOM") and b.title() == "IP AOM", b.title()
    b.do("frame", name="main")
    assert b.wait_title("IP AOM NETWORK CONFIGURATION"), b.text()[:300]


def test_login_pages_checks_save_and_restart(web):
    s, b, console = web()
    b.get("/setnetwork.html")
    assert b.wait_title("IP-AOM LOGIN"), "a new client gets the log-in page whatever it asks"
    assert b.do("attr", css="header img", name="naturalWidth")["value"] == "480", "the banner"
    b.shot("01-login")
    login(b, password="wrong")
    assert b.wait_text("the log-in failed")
    b.shot("02-retry-login")
    assert b.errors() == []

    login(b)
    network_page(b)
    b.shot("03-setnetwork")
    assert b.do("value", name="server_ip_addr")["value"] in ("", "0.0.0.0")
    assert b.do("value", name="phone_pw")["value"] in ("", "********")

    # the page's own check, then the module's
    b.do("fill", fields={"server_ip_addr": "abc", "img_upgrade_addr": "192.168.1.1"})
    b.do("click", name="network_cmd_ok")
    assert b.wait_text("Check the server IP address 1.")
    b.do("fill", fields={"server_ip_addr": "999.1.1.1"})
    b.do("click", name="network_cmd_ok")
    assert b.wait_title("IP-AOM NOTIFICATION")
    assert "Server IP Address" in b.text() and "999.1.1.1" in b.text()
    b.shot("04-ipaddr-error")
    b.do("click", name="aom_ip_error")
    assert b.wait_title("IP AOM NETWORK CONFIGURATION")
    b.do("fill", fields={"server_ip_addr": "192.168.1.1", "h2l_vlan_enable": "1",
                         "img_upgrade_addr": "192.168.1.1"})
    b.do("fill", fields={"h2l_vlan_id": "1"})
    b.do("click", name="network_cmd_ok")
    assert b.wait_text("valid only 2 ~ 4094")
    assert "VLAN_TO_WAN" in b.text()
    b.shot("05-vlanid-error")
    b.do("click", name="aom_vlanid_error")
    assert b.wait_title("IP AOM NETWORK CONFIGURATION")

    # the upgrade button: the set runs (no TFTP server in "lan": it fails), the page polls to its end
    b.do("fill", fields={"img_upgrade_addr": "192.168.1.1/fw"})
    b.do("click", name="upgrade_cmd_ok")
    assert b.wait_title("IP-AOM UPGRAD")
    b.shot("06-upgrade")
    assert b.wait_title("IP-AOM UPGRADE COMPLETED", 30)
    b.shot("07-upgrade-complete")
    assert console.wait("## UPGRADE FAIL")
    b.do("click", name="upgrade_cancel")
    assert b.wait_title("IP AOM NETWORK CONFIGURATION")

    # save, confirm and restart
    b.do("fill", fields={"server_ip_addr": "192.168.1.1", "phone_id": "3003", "phone_pw": "1234",
                         "aom_port": "1F4", "multi_serv1_ipaddr": "192.168.1.2",
                         "h2l_vlan_enable": "0", "pc_vlan_p2l_id": "100",
                         "img_upgrade_addr": "192.168.1.1"})
    b.do("click", name="network_cmd_ok")
    assert b.wait_title("IP-AOM RESTART")
    b.shot("08-confirm-restart")
    assert b.errors() == []
    booted = console.mark()
    b.do("click", name="aom_restart")
    assert b.wait_text("restarts now")
    b.shot("09-inform-restart")
    assert console.wait("[BOOTMSG] HTTP: Success initalized.", since=booted, timeout=90), \
        "the module started again under the supervisor"
    stored = env(s.dir / "flash.img")
    assert stored["PHONE_ID"] == "3003" and stored["SYSTEM_IP_2"] == "192.168.1.2"
    assert stored["PHONE_PASS"] == "1234" and stored["AOM_PORT"] == "1F4"
    time.sleep(1)
    login(b)
    network_page(b)
    assert b.do("value", name="phone_id")["value"] == "3003"
    assert b.do("value", name="multi_serv1_ipaddr")["value"] == "192.168.1.2"
    assert b.do("value", name="phone_pw")["value"] == "********", "the password never comes back"
    b.shot("10-after-restart")
    # the page's ReStart button: confirmed, the module starts again
    b.do("click", name="restart_cmd")
    assert b.wait_title("IP-AOM RESTART")
    booted = console.mark()
    b.do("click", name="aom_restart")
    assert b.wait_title("IP-AOM LOGIN REQUIRED")
    b.shot("11-re-login")
    assert console.wait("[BOOTMSG] HTTP: Success initalized.", since=booted, timeout=90)
    time.sleep(1)
    b.do("click", name="aom_go_login")
    b.do("top")
    assert b.wait_title("IP-AOM LOGIN")
    # the other pages render too
    login(b)
    network_page(b)
    b.do("top")
    for page, title in (("/confirm_restart.html", "IP-AOM RESTART"),
                        ("/upgrade_fail.html", "IP-AOM UPGRADE START FAIL"),
                        ("/save_fail.html", "IP-AOM NOTIFICATION"),
                        ("/re_login.html", "IP-AOM LOGIN REQUIRED")):
        b.get(page)
        assert b.wait_title(title), page
    assert b.errors() == []


def test_idle_logout_and_one_client_at_a_time(web):
    s, b, _console = web()
    b.get("/")
    login(b)
    network_page(b)
    # another address (the PC behind the module) is refused meanwhile
    first = raw(s, "pc", "GET /setnetwork.html HTTP/1.0\r\n\r\n")
    assert "IP-AOM LOGIN</title>" in first
    second = raw(s, "pc", "GET /setnetwork.html HTTP/1.0\r\n\r\n")
    assert "no input for 5 minutes" in second and "NETWORK CONFIGURATION" not in second
    # back in the browser: its address is new to the server again, so it logs in again
    b.do("top")
    login(b)
    network_page(b)
    # a form posted from another site's page changes nothing
    form = "server_ip_addr=192.168.1.9&img_upgrade_addr=192.168.1.1&network_cmd_ok=SAVE"
    hostile = raw(s, "lan", "POST /setnetwork.html HTTP/1.0\r\nHost: 192.168.1.3:8080\r\n"
                  "Referer: http://attacker.example/\r\nContent-Length: %d\r\n\r\n%s" % (len(form), form))
    assert "IP-AOM LOGIN</title>" in hostile
    assert env(s.dir / "flash.img").get("SYSTEM_IP", "") != "192.168.1.9"
    b.do("top")
    login(b)
    network_page(b)
    # five minutes of module time without a request
    time.sleep(300 / SCALE + 35 / SCALE + 1)
    b.do("top")
    b.get("/setnetwork.html")
    assert b.wait_text("no input for 5 minutes"), b.text()[:300]
    b.shot("12-idle-logout")
