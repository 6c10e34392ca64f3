"""The plug-and-play boot profile in the lab, in scaled time: dnsmasq in
"lan" names the provisioning location in option 43, the module fetches
"tvr_boot.xml" from it by TFTP (tftpd-hpa) or, when TFTP has nothing, by
HTTP (nginx-light), takes the upgrade server from the profile, runs the
upgrade set there when the version differs, restarts into the new image
and then registers by multicast with the call-server simulator; a missing
or bad profile, or a set that writes nothing, lets registration go on
without a restart."""
import pytest

from conftest import needs_subsystem
from cs_fixtures import cssim
from dhcp_fixtures import SERVER, DhcpModule, hex_option
from lab_fixtures import lab, wait_for  # noqa: F401
import upgrade_fixtures as uf
import flashimg as fi  # noqa: E402 (the tools are on the path now)

pytestmark = [needs_subsystem("boot_profile"), needs_subsystem("dhcp"), needs_subsystem("driver_hooks"),
              needs_subsystem("upgrade")]

OPTION_43 = "tvr,tftp://%s/cfg" % SERVER  # no VLAN: the peers stay on the LAN as it is
UPGRADE_SERVER = "192.168.1.6"  # a second address of "lan", named only by the profile
SETTINGS = {"PNP_ENABLE": "TRUE", "SYSTEM_IP": "0.0.0.0", "IMAGE_INDEX": "1", "IMAGE1_VER": "0100"}
OLD_IMAGE = uf.code(64 * 1024, 99)


def profile(version, server=UPGRADE_SERVER, kind="tftp"):
    """A profile for a module on the private side (the provisioning host is
    its private address); the public entries must not be used."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<tvr_boot>\n'
            f'  <server_info><info private="{SERVER}" public="192.168.1.77"/></server_info>\n'
            '  <version_info><firmware model="VRA-m3817x" main_ver="V09.99"/>'
            f'<firmware model="VRA-m3817" main_ver="{version}"/></version_info>\n'
            f'  <upgrade_server><info model="VRA-m3817" ip="{server}" type="{kind}" dir="fw"/></upgrade_server>\n'
            '  <upgrade_server_pub><info model="VRA-m3817" ip="192.168.1.78" dir="pub"/></upgrade_server_pub>\n'
            '</tvr_boot>\n')


class Pnp:
    """The module in DHCP plug-and-play mode with dnsmasq, the simulator
    answering by multicast, and the profile's servers in "lan"."""

    def __init__(self, lab, tmp_path, tftp=True, http=False):
        self.root, self.flash = uf.lab_files(tmp_path, OLD_IMAGE, SETTINGS)
        self.m = DhcpModule(lab, tmp_path, "switch", dns_extra=hex_option(43, OPTION_43))
        s = self.m.session
        s.lab.check("lan", ["ip", "addr", "add", UPGRADE_SERVER + "/24", "dev", "eth0"], quiet=True)
        if tftp:
            s.peer("tftpd", root=str(self.root))
        if http:
            s.peer("nginx", root=str(self.root))
        s.peer("cssim", slots=SERVER, mcast="1", args="--period 5")
        sock = s.state_dir / "cssim.sock"
        wait_for(sock.exists, timeout=10, what="the simulator's control socket")
        self.sim = cssim.SimClient(str(sock))

    def serve(self, text):
        uf.write(str(self.root), "cfg/tvr_boot.xml", text)

    def expect(self, text, timeout=60):
        self.m.expect(text, timeout=timeout)

    def registered(self, since=0, timeout=90):
        ev = self.sim.wait_for(lambda e: e["kind"] == "registered", timeout, since)
        assert ev is not None, self.sim.events()
        return ev

    def close(self):
        self.sim.close()


@pytest.fixture
def pnp(lab, tmp_path):
    made = []

    def make(**kw):
        p = Pnp(lab, tmp_path, **kw)
        made.append(p)
        return p

    yield make
    for p in made:
        p.close()


def test_a_newer_version_is_fetched_from_the_profiles_server_and_the_module_registers_after_its_restart(pnp):
    app = uf.firmware(uf.code(200 * 1024, 31), uf.APP, version="0205")
    p = pnp()
    p.serve(profile("V02.05"))
    uf.upgrade_set(str(p.root), {"MAINAPP": ("app.bin", app)}, under="fw")
    for line in ["[get_boot_profile] server ip = %s, file_name = /cfg/tvr_boot.xml" % SERVER,
                 "private[%s], public[192.168.1.77] !!" % SERVER,
                 "ver[V02.05] !!",
                 "upgrade serv[%s], type[tftp], dir[fw] !!" % UPGRADE_SERVER,
                 "prov_location : LOCAL, function not processed !!",
                 "Current_Version = V01.00, Received Version = V02.05",
                 "gUpg_serv = %s, gUpg_type = tftp, gUpg_dir = fw" % UPGRADE_SERVER,
                 "tftp_ip = %s, tftp_filename = fw/proj/up1/app.bin" % UPGRADE_SERVER,
                 "## MAIN : SUCCESS",
                 "module run 1 ended: whole-chip reset"]:
        p.expect(line, timeout=120)
    mark = p.sim.mark()
    # the new image runs: the same profile asks for nothing more
    p.expect("Current_Version = V02.05, Received Version = V02.05")
    p.registered(since=mark)
    p.m.session.stop()
    img = fi.Image.load(str(p.flash))
    assert bytes(img.section("IMG2")[:len(app) - 61]) == app[61:]
    assert (img.env()["IMAGE_INDEX"], img.env()["IMAGE2_VER"]) == ("2", "0205")


CASES = {
    # served by, profile text (None: not served), what the module says
    "the same version, by HTTP": ("http", profile("V01.00"), "HTTP get Success !!"),
    "no profile": ("tftp", None, "Fail to get boot profile [/cfg/tvr_boot.xml] !!"),
    "not XML": ("tftp", "<tvr_boot><version_info>", "Get Xml Parent Failed !!"),
    "an empty version": ("tftp", profile(""), "Current_Version = V01.00, Received Version = \n"),
    "a server with no set": ("tftp", profile("V02.05"), "Upgrade Failed, registration goes on !!"),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_registration_goes_on_without_a_restart(pnp, case):
    by, text, says = CASES[case]
    p = pnp(tftp=by == "tftp", http=by == "http")
    if text is not None:
        p.serve(text)
    p.expect(says.rstrip("\n"), timeout=120)
    p.registered()
    assert "whole-chip reset" not in p.m.console_text()
