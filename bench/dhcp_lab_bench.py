#!/usr/bin/python3
"""Start-to-bound time of the module's DHCP client against busybox udhcpc,
on the same wire and the same dnsmasq (--no-ping) in "lan", in real time
(printed, not asserted):

- start to bound: the module's process start to its lease callback, less
  the fixed waits the start-up makes before it starts the client (0.5 s
  in appCreate, the 1 s LED test, 2 s before the link check, 1 s before
  the client in a normal boot); udhcpc's process start to its exit with
  the lease (-q);
- the exchange alone on the wire (capture): DISCOVER to the ACK the
  client takes, for both.

udhcpc runs in "pc" with a Linux bridge joining the wires in place of the
module, so its frames cross the same veths to the same server.

    bench/dhcp_lab_bench.py [--aom build/default/aom/aom] [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))

from labkit import peers  # noqa: E402
from labkit.lab import Lab, wait_for  # noqa: E402
from dhcp_fixtures import dhcp_messages, dnsmasq_args  # noqa: E402
from rows import row  # noqa: E402

START_UP_WAITS = 0.5 + 1.0 + 2.0 + 1.0
UDHCPC_TIMEOUT = 30


def flashimg(image, *args):
    subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "flashimg.py"), image, *args], check=True,
                   capture_output=True)


def exchange(pcap, since, client=None):
    """Seconds from the first DISCOVER after since to the first ACK after it."""
    msgs = [m for m in dhcp_messages(pcap, client) if m.t >= since]
    discover = next((m for m in msgs if m.type == "DISCOVER"), None)
    ack = next((m for m in msgs if discover is not None and m.type == "ACK" and m.t > discover.t), None)
    if discover is None or ack is None:
        raise SystemExit(f"no complete exchange in the capture: {msgs}")
    return ack.t - discover.t


def reference(runs, work):
    totals, wires = [], []
    with Lab(bridge=True, pc_addr="none") as lab:
        pcap = os.path.join(work, "bridge.pcap")
        lab.pcap(pcap)
        peers.start(lab, "dnsmasq", args=dnsmasq_args(), log=os.path.join(work, "dnsmasq-ref.log"))
        time.sleep(1)
        for _ in range(runs):
            since = time.time()
            t0 = time.monotonic()
            r = lab.run("pc", ["busybox", "udhcpc", "-i", "eth0", "-f", "-q", "-n", "-s", "/bin/true",
                               "-T", "3", "-t", "5"], timeout=UDHCPC_TIMEOUT)
            totals.append(time.monotonic() - t0)
            if r.returncode != 0:
                raise SystemExit(f"udhcpc got no lease: {r.stdout} {r.stderr}")
            time.sleep(0.2)  # the capture writes the last frames
            wires.append(exchange(pcap, since))
    return totals, wires


class Console:
    """The module's console lines with the host's monotonic time of each."""

    def __init__(self, proc):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(proc,), daemon=True).start()

    def _read(self, proc):
        for raw in proc.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\r\n")))

    def when(self, text):
        with self.lock:
            return next((t for t, line in self.lines if text in line), None)


def module(aom, runs, work):
    totals, clients, wires = [], [], []
    with Lab() as lab:
        pcap = os.path.join(work, "lan.pcap")
        lab.pcap(pcap)
        peers.start(lab, "dnsmasq", args=dnsmasq_args(), log=os.path.join(work, "dnsmasq.log"))
        time.sleep(1)
        for n in range(runs):
            flash = os.path.join(work, f"flash{n}.img")
            flashimg(flash, "setenv", "NETWORK_MODE", "DHCP")
            argv = lab.module_argv(aom, flash, os.path.join(work, f"control{n}.sock"))
            since = time.time()
            t0 = time.monotonic()
            proc = lab.popen("module", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
            console = Console(proc)
            try:
                bound = wait_for(lambda: console.when("[onDhcpcEvConfig]"), timeout=60, what="the lease")
                started = console.when("[BOOTMSG] DHCPC: DHCP Client Enabled and Initialized")
            finally:
                proc.kill()
                proc.wait()
                lab.forget(proc)
            totals.append(bound - t0 - START_UP_WAITS)
            clients.append(bound - started)
            time.sleep(0.2)
            wires.append(exchange(pcap, since))
    return totals, clients, wires


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--aom", default=os.path.join(ROOT, "build/default/aom/aom"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="aom-bench-dhcp-")
    ref_total, ref_wire = reference(args.runs, work)
    mod_total, mod_client, mod_wire = module(args.aom, args.runs, work)
    med = statistics.median
    print(f"start to bound (median of {args.runs}): module {med(mod_total) * 1000:.0f} ms "
          f"(less {START_UP_WAITS:.1f} s of start-up waits; {med(mod_client) * 1000:.0f} ms from the client's start), "
          f"udhcpc {med(ref_total) * 1000:.0f} ms, ratio {med(mod_total) / med(ref_total):.2f} (module / udhcpc)")
    print(f"DISCOVER to ACK on the wire: module {med(mod_wire) * 1000:.1f} ms, udhcpc {med(ref_wire) * 1000:.1f} ms, "
          f"ratio {med(mod_wire) / med(ref_wire):.2f} (module / udhcpc)")
    row("DHCP client start to bound (median)", f"{med(mod_total) * 1000:.0f} ms",
        f"udhcpc {med(ref_total) * 1000:.0f} ms", med(mod_total) / med(ref_total))
    row("DHCP DISCOVER -> ACK on the wire (median)", f"{med(mod_wire) * 1000:.1f} ms",
        f"udhcpc {med(ref_wire) * 1000:.1f} ms", med(mod_wire) / med(ref_wire))
    print(f"logs and captures in {work}")


if __name__ == "__main__":
    main()
