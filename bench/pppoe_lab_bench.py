#!/usr/bin/python3
"""PPPoE in the lab, against the access-concentrator simulator (tools/acsim)
in "lan", on the real clock:

- connect time: from the framework's creation (after the start-up's fixed
  pause and the tear-down) to "Opened PPP connection", against the same
  number of request/answer exchanges as ping round trips on a plain veth;
- throughput: iperf3 TCP from the module's namespace over the PPP link
  (the module's framework, PPPoE on its WAN port, the simulator's session)
  against the same over a plain veth between the same namespaces.

Printed as ratios, never asserted. Traffic stays inside the lab's namespaces.

    bench/pppoe_lab_bench.py [--aom build/default/aom/aom] [--seconds 3] [--runs 3]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)

from lab_bench import iperf  # noqa: E402
from labkit import peers  # noqa: E402
from labkit.lab import LAN_WIRE, Lab, wait_for  # noqa: E402
from rows import row  # noqa: E402

FLASHIMG = os.path.join(TOOLS, "flashimg.py")
SERVER = "10.65.0.1"   # behind the concentrator, on lan's loopback
VETH_MODULE = "192.168.1.3"
VETH_LAN = "192.168.1.1"


def rtt_ms(lab, addr, count):
    r = lab.run("lan", ["ping", "-q", "-c", str(count), "-i", "0.01", "-W", "1", addr], timeout=120)
    m = re.search(r"= [\d.]+/([\d.]+)/", r.stdout)
    if not m:
        raise SystemExit(f"ping gave no round trip: {r.stdout} {r.stderr}")
    return float(m.group(1))


def reference(seconds, pings):
    """A plain veth: the module's end of the LAN wire with an address, no module."""
    with Lab() as lab:
        lab.check("module", ["ip", "addr", "add", VETH_MODULE + "/23", "dev", LAN_WIRE])
        lab.check("module", ["ip", "link", "set", LAN_WIRE, "up"])
        wait_for(lambda: lab.run("lan", ["ping", "-c", "1", "-W", "1", VETH_MODULE]).returncode == 0,
                 timeout=20, what="the veth")
        rtt = rtt_ms(lab, VETH_MODULE, pings)
        bps = iperf(lab, VETH_LAN, seconds, client="module")
    return rtt, bps


def pppoe(aom, seconds):
    work = tempfile.mkdtemp(prefix="aom-bench-pppoe-")
    flash = os.path.join(work, "flash.img")
    for k, v in (("NETWORK_MODE", "PPPD"), ("ADSL_ID", "bench"), ("ADSL_PASS", "bench-secret")):
        subprocess.run(["/usr/bin/python3", FLASHIMG, flash, "setenv", k, v], check=True, capture_output=True)
    with Lab(state_dir=os.path.join(work, "state")) as lab, \
            open(os.path.join(work, "console.log"), "w", encoding="utf-8") as log:
        peers.start(lab, "acsim", secret="bench-secret", log=os.path.join(work, "acsim.log"))
        lab.check("lan", ["ip", "link", "set", "lo", "up"])
        lab.check("lan", ["ip", "addr", "add", SERVER + "/32", "dev", "lo"])
        wait_for(lambda: os.path.exists(os.path.join(lab.state_dir, "acsim.sock")), timeout=20,
                 what="the concentrator")
        module = lab.popen("module", lab.module_argv(aom, flash), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, bufsize=1)
        marks = {}
        deadline = time.monotonic() + 120
        for line in module.stdout:
            log.write(line)
            now = time.monotonic()
            if line.startswith("usrBasicPPPFrameworkInit"):
                marks["start"] = now
            elif line.startswith("Opened PPP connection"):
                marks["open"] = now
            elif "PPPoE environment is created" in line:
                break
            if now > deadline:
                raise SystemExit("no PPPoE connection; see " + work)
        with open(os.path.join(work, "acsim.log"), encoding="utf-8") as f:
            # frames the concentrator took from the module until IPCP came up
            exchanges = 0
            for line in f:
                if " up " in line:
                    break
                if re.search(r"\brx\b", line):
                    exchanges += 1
        wait_for(lambda: lab.run("lan", ["ping", "-c", "1", "-W", "1", "10.64.0.2"]).returncode == 0,
                 timeout=20, what="the PPP link")
        bps = iperf(lab, SERVER, seconds, client="module")
        module.stdin.close()
    return marks["open"] - marks["start"], exchanges, bps


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--aom", default=os.path.join(os.path.dirname(HERE), "build/default/aom/aom"))
    ap.add_argument("--seconds", type=int, default=3)
    ap.add_argument("--pings", type=int, default=100)
    args = ap.parse_args()
    ref_rtt, ref_bps = reference(args.seconds, args.pings)
    connect, exchanges, bps = pppoe(os.path.abspath(args.aom), args.seconds)
    ref_connect = exchanges * ref_rtt / 1000
    print(f"PPPoE connect (discovery, LCP, CHAP, IPCP; {exchanges} frames from the module): "
          f"{connect * 1000:.0f} ms, {exchanges} veth round trips {ref_connect * 1000:.1f} ms, "
          f"ratio {connect / ref_connect:.1f} (PPPoE / veth)")
    print(f"iperf3 module->lan TCP: over PPPoE {bps / 1e6:.0f} Mbit/s, plain veth {ref_bps / 1e6:.0f} Mbit/s, "
          f"ratio {bps / ref_bps:.3f} (PPPoE / veth)")
    row("PPPoE connect (discovery to IPCP)", f"{connect * 1000:.0f} ms",
        f"{exchanges} veth round trips {ref_connect * 1000:.1f} ms", connect / ref_connect)
    row("iperf3 TCP module -> lan over PPPoE", f"{bps / 1e6:.0f} Mbit/s",
        f"plain veth {ref_bps / 1e6:.0f} Mbit/s", bps / ref_bps)


if __name__ == "__main__":
    main()
