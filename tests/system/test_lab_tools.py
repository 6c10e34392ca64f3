"""The lab's tools as a person uses them: one cable state whichever way it
was pulled, a second launcher refused on a control socket that answers, the
launcher's and the clients' words for a bad role, a lab that does not run, a
watch that ends with a reset, the simulator started outside the lab, a peer's
VLAN sub-interface, and the help of each tool."""
import subprocess
import sys

import pytest

from lab_fixtures import PYTHON, TOOLS, lab, wait_for  # noqa: F401

sys.path.insert(0, str(TOOLS))
from aomctl import Control  # noqa: E402
from labkit.lab import Lab  # noqa: E402


def tool(*argv, **kw):
    return subprocess.run([PYTHON, *[str(a) for a in argv]], capture_output=True, text=True, timeout=60, **kw)


def carrier(s, role="lan"):
    return "LOWER_UP" in s.run(role, ["ip", "-o", "link", "show", "eth0"]).stdout


def test_one_cable_state_whichever_way_it_was_pulled(lab):
    s = lab()
    name = s.lab.name
    with Control(str(s.state_dir / "control.sock")) as ctl:
        assert ctl.command("cables") == "lan in pc in"
        r = tool(TOOLS / "lab.py", "cable", name, "lan", "out")
        assert r.returncode == 0 and "at the module" in r.stdout, r.stdout + r.stderr
        assert ctl.command("cables") == "lan out pc in"
        wait_for(lambda: not carrier(s), what="the LAN wire to go down")
        ctl.plug("lan")
        wait_for(lambda: carrier(s), what="the LAN wire to come back")
        ctl.pull("pc")
        r = tool(TOOLS / "lab.py", "cable", name, "pc", "in")
        assert r.returncode == 0, r.stderr
        assert ctl.command("cables") == "lan in pc in"
        wait_for(lambda: carrier(s, "pc"), what="the PC wire to come back")


def test_a_second_launcher_on_a_serving_control_socket_is_refused(lab, tmp_path):
    s = lab()
    control = s.state_dir / "control.sock"
    r = tool(TOOLS / "lab.py", "--flash", tmp_path / "other.img", "--control", control, "--state-dir",
             tmp_path / "other")
    assert r.returncode == 2, r.stderr
    assert "already serves the control socket" in r.stderr, r.stderr
    with Control(str(control)) as ctl:
        assert ctl.command("cables") == "lan in pc in", "the first module still has its socket"


def test_the_launchers_words_for_bad_roles_and_labs_that_do_not_run(lab):
    s = lab()
    r = tool(TOOLS / "lab.py", "exec", s.lab.name, "office", "true")
    assert r.returncode != 0 and "no role 'office' (roles: module, lan, pc)" in r.stderr, r.stderr
    r = tool(TOOLS / "lab.py", "exec", "no-such-lab", "lan", "true")
    assert "no running lab named 'no-such-lab' (running: " in r.stderr and s.lab.name in r.stderr, r.stderr
    r = tool(TOOLS / "lab.py", "list")
    assert s.lab.name in r.stdout and str(s.state_dir) in r.stdout, r.stdout
    r = tool(TOOLS / "lab.py", "--help")
    assert "state directory" in r.stdout and "cssim.log" in r.stdout, r.stdout


def test_a_watch_says_that_the_module_was_reset(lab):
    s = lab()
    watch = subprocess.Popen([PYTHON, str(TOOLS / "aomctl.py"), "-s", str(s.state_dir / "control.sock"), "watch"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert watch.stdout.readline().startswith("OK ")
        s.child.sendline("tnetv1050_sys_reset 1")
        _, err = watch.communicate(timeout=30)
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
    assert watch.returncode == 2
    assert "watch ended: the module was reset (chip reset)" in err, err


def test_the_simulator_outside_the_lab_says_where_it_runs():
    r = tool(TOOLS / "cssim", "--slot", "192.0.2.1")
    assert r.returncode == 2
    assert "Traceback" not in r.stderr
    assert "runs inside the lab" in r.stderr and "tools/lab.py --peer cssim" in r.stderr, r.stderr


def test_a_vlan_sub_interface_speaks_tagged_also_inside_the_subnet_of_eth0(tmp_path):
    pcap = tmp_path / "lan.pcap"

    def icmp(least):
        """The ICMP frames captured so far once there are at least least of them."""
        lines = subprocess.run(["tcpdump", "-r", str(pcap), "-e", "-nn", "icmp or (vlan and icmp)"],
                               capture_output=True, text=True, timeout=30).stdout.splitlines()
        return lines if len(lines) >= least else None

    # a bridge in place of the module joins the two wires
    with Lab(bridge=True, state_dir=str(tmp_path / "state")) as lab:
        assert lab.vlan(20, "192.168.1.5/23") == "eth0.20"
        lab.vlan(20, "192.168.1.25/23", role="pc")
        lab.pcap(pcap)
        for argv in (["-I", "192.168.1.5", "192.168.1.25"], ["192.168.1.20"]):
            r = lab.run("lan", ["ping", "-c", "1", "-W", "2", *argv])
            assert r.returncode == 0, (argv, r.stdout + r.stderr)
        lines = wait_for(lambda: icmp(4), what="the four echoes in the capture")
    tagged = [l for l in lines if "vlan 20, p 0" in l]
    untagged = [l for l in lines if "802.1Q" not in l]
    assert [("192.168.1.5 > 192.168.1.25" in l, "192.168.1.25 > 192.168.1.5" in l) for l in tagged] == \
        [(True, False), (False, True)], lines
    assert len(untagged) == 2 and "192.168.1.1 > 192.168.1.20" in untagged[0], lines


@pytest.mark.parametrize("argv,words", [
    (["aomctl.py", "--help"], ["tap KEY MS", "bootkeys", "cables", "watch", "build/aom-control.sock"]),
    (["cssim", "--help"], ["inside the lab", "cssim.sock", "table MODULE", "echo on|off", "--echo-keys"]),
])
def test_help_lists_the_commands(argv, words):
    r = tool(TOOLS / argv[0], *argv[1:])
    assert r.returncode == 0
    for w in words:
        assert w in r.stdout, (w, r.stdout)
