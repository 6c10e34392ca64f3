#!/usr/bin/python3
"""Ping round trip and iperf3 throughput from "pc" to "lan" through the
module's switch model, against the same through a Linux bridge joining the
same wires, as ratios (printed, not asserted). Traffic stays inside the
lab's namespaces; each measurement is bounded in count and time.

    bench/net_switch_bench.py [--aom build/default/aom/aom] [--seconds 3] [--pings 200]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))

from labkit.lab import Lab  # noqa: E402
from lab_bench import iperf, wait_path  # noqa: E402

LAN = "192.168.1.1"


def measure(lab, pings, seconds):
    wait_path(lab, LAN)
    r = lab.run("pc", ["ping", "-q", "-c", str(pings), "-i", "0.005", "-W", "1", LAN], timeout=120)
    m = re.search(r"= [\d.]+/([\d.]+)/", r.stdout)
    if not m:
        raise SystemExit(f"ping gave no round trip: {r.stdout} {r.stderr}")
    rtt = float(m.group(1))
    bps = iperf(lab, LAN, seconds)
    return rtt, bps


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--aom", default=os.path.join(os.path.dirname(HERE), "build/default/aom/aom"))
    ap.add_argument("--seconds", type=int, default=3)
    ap.add_argument("--pings", type=int, default=200)
    args = ap.parse_args()

    with Lab(bridge=True) as lab:
        ref_rtt, ref_bps = measure(lab, args.pings, args.seconds)

    work = tempfile.mkdtemp(prefix="aom-bench-net-")
    with Lab() as lab, open(os.path.join(work, "console.log"), "wb") as log:
        argv = lab.module_argv(args.aom, os.path.join(work, "flash.img"),
                               os.path.join(work, "control.sock"))
        module = lab.popen("module", argv, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        module.stdin.write(b'netLabUp 0, "192.168.1.3", 0xfffffe00\n')
        module.stdin.flush()
        rtt, bps = measure(lab, args.pings, args.seconds)

    print(f"ping pc->lan round trip: switch model {rtt * 1000:.0f} us, Linux bridge {ref_rtt * 1000:.0f} us, "
          f"ratio {rtt / ref_rtt:.2f} (model / bridge)")
    print(f"iperf3 pc->lan TCP: switch model {bps / 1e6:.0f} Mbit/s, Linux bridge {ref_bps / 1e6:.0f} Mbit/s, "
          f"ratio {bps / ref_bps:.3f} (model / bridge)")


if __name__ == "__main__":
    main()
