#!/usr/bin/python3
"""The frame path through the module's switch model, in real time, each
against its reference on the same wires in the same run (printed as ratios,
not asserted). Traffic stays inside the lab's namespaces; each measurement
is bounded in count and time.

- ping from "pc" to "lan" through the switch model, median round trip,
  against the floor of a user-space forwarder (bench_fwd_floor: one thread
  per direction sleeping in its receive, sending each frame on), and
  against a Linux bridge joining the same wires;
- ping from "lan" to the module's own address, against the ping through the
  switch model;
- iperf3 TCP from "pc" to "lan" through the switch model, against the
  Linux bridge.

    bench/net_switch_bench.py [--aom build/default/aom/aom]
        [--floor build/default/bench/bench_fwd_floor] [--seconds 3] [--pings 300]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))

from labkit.lab import LAN_WIRE, PC_WIRE, Lab  # noqa: E402
from lab_bench import iperf, wait_path  # noqa: E402
from rows import row  # noqa: E402

LAN = "192.168.1.1"
MODULE = "192.168.1.3"


def ping_median(lab, role, addr, count):
    """Median round trip in microseconds of count pings 5 ms apart."""
    r = lab.run(role, ["ping", "-c", str(count), "-i", "0.005", "-W", "1", addr], timeout=120)
    times = [float(t) for t in re.findall(r"time=([\d.]+) ms", r.stdout)]
    if len(times) < count // 2:
        raise SystemExit(f"ping {role} -> {addr}: {len(times)} of {count} answered: {r.stderr}")
    return statistics.median(times) * 1000


def wait_ping(lab, role, addr):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if lab.run(role, ["ping", "-c", "1", "-W", "1", addr]).returncode == 0:
            return
    raise SystemExit(f"no answer from {addr} in {role}")


def main():
    ap = argparse.ArgumentParser()
    root = os.path.dirname(HERE)
    ap.add_argument("--aom", default=os.path.join(root, "build/default/aom/aom"))
    ap.add_argument("--floor", default=os.path.join(root, "build/default/bench/bench_fwd_floor"))
    ap.add_argument("--seconds", type=int, default=3)
    ap.add_argument("--pings", type=int, default=300)
    args = ap.parse_args()

    with Lab(bridge=True) as lab:
        wait_path(lab, LAN)
        bridge_rtt = ping_median(lab, "pc", LAN, args.pings)
        bridge_bps = iperf(lab, LAN, args.seconds)

    with Lab() as lab:
        lab.popen("module", [args.floor, LAN_WIRE, PC_WIRE])
        for wire in (LAN_WIRE, PC_WIRE):
            lab.check("module", ["ip", "link", "set", wire, "up"])
        wait_path(lab, LAN)
        floor_rtt = ping_median(lab, "pc", LAN, args.pings)

    work = tempfile.mkdtemp(prefix="aom-bench-net-")
    try:
        with Lab() as lab, open(os.path.join(work, "console.log"), "wb") as log:
            argv = lab.module_argv(args.aom, os.path.join(work, "flash.img"),
                                   os.path.join(work, "control.sock"))
            module = lab.popen("module", argv, stdin=subprocess.PIPE, stdout=log,
                               stderr=subprocess.STDOUT)
            module.stdin.write(f'netLabUp 0, "{MODULE}", 0xfffffe00\n'.encode())
            module.stdin.flush()
            wait_path(lab, LAN)
            wait_ping(lab, "lan", MODULE)
            rtt = ping_median(lab, "pc", LAN, args.pings)
            own_rtt = ping_median(lab, "lan", MODULE, args.pings)
            bps = iperf(lab, LAN, args.seconds)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"ping pc->lan, median round trip: switch model {rtt:.0f} us, minimal forwarder "
          f"{floor_rtt:.0f} us, Linux bridge {bridge_rtt:.0f} us; ratios {rtt / floor_rtt:.2f} "
          f"(model / forwarder), {rtt / bridge_rtt:.2f} (model / bridge)")
    print(f"ping lan->module's own address, median round trip: {own_rtt:.0f} us, "
          f"ratio {own_rtt / rtt:.2f} (own address / through the switch model)")
    print(f"iperf3 pc->lan TCP: switch model {bps / 1e6:.0f} Mbit/s, Linux bridge "
          f"{bridge_bps / 1e6:.0f} Mbit/s, ratio {bps / bridge_bps:.3f} (model / bridge)")
    row("ping pc -> lan through the switch model", f"{rtt:.0f} us",
        f"minimal forwarder {floor_rtt:.0f} us (bridge {bridge_rtt:.0f} us)", rtt / floor_rtt, "<= 1.1")
    row("ping lan -> the module's own address", f"{own_rtt:.0f} us",
        f"ping through the switch model {rtt:.0f} us", own_rtt / rtt, "<= 1.5")
    row("iperf3 TCP pc -> lan through the switch model", f"{bps / 1e6:.0f} Mbit/s",
        f"Linux bridge {bridge_bps / 1e6:.0f} Mbit/s", bps / bridge_bps, ">= 0.8")


if __name__ == "__main__":
    main()
