#!/usr/bin/python3
"""NAT mode in the lab, in real time (printed, not asserted):

- iperf3 TCP from "pc" to "lan" through the module in NAT mode, against plain
  Linux masquerade between the same namespaces (the module's namespace
  routing between the two wires itself), as a ratio;
- DISCOVER to OFFER on the PC side: the module's DHCP server against dnsmasq
  serving the same PC from the module's namespace, p50 and p99, as a ratio.
  The module answers only PCs its PC side saw broadcasting, so its numbers
  need the driver's receive hooks.

Traffic stays inside the lab's namespaces; each measurement is bounded in
count and time.

    bench/nat_lab_bench.py [--aom build/default/aom/aom] [--seconds 3] [--discovers 50]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)

from lab_bench import iperf, wait_path  # noqa: E402
from labkit.lab import Lab, LabError, wait_for  # noqa: E402
from rows import row  # noqa: E402

LAN = "192.168.1.1"
WAN = "192.168.1.78"
PC_SIDE = "192.168.100.1"
PC = "192.168.100.2"
PYTHON = "/usr/bin/python3"

MASQUERADE = textwrap.dedent("""\
    table ip bench_nat {
      chain post { type nat hook postrouting priority srcnat; policy accept;
        iifname "pcwire" oifname "lanwire" masquerade
      }
    }
    """)

# DISCOVERs from the PC (a broadcast from its own address, answered by a
# broadcast to port 68): the time to the OFFER of each, in ms.
CLIENT = textwrap.dedent("""\
    import socket, struct, sys, time
    count, mac = int(sys.argv[1]), bytes.fromhex(sys.argv[2])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"eth0")
    s.bind(("0.0.0.0", 68))
    s.settimeout(2)
    for n in range(count):
        xid = 0x5000 + n
        head = struct.pack(">BBBBIHH16x16s192x", 1, 1, 6, 0, xid, 0, 0x8000, mac + bytes(10))
        msg = (head + bytes([99, 130, 83, 99, 53, 1, 1, 255])).ljust(300, b"\\0")
        t0 = time.monotonic()
        s.sendto(msg, ("255.255.255.255", 67))
        try:
            while True:
                data, _ = s.recvfrom(2048)
                if len(data) > 240 and data[4:8] == xid.to_bytes(4, "big") and data[0] == 2:
                    print("%.3f" % ((time.monotonic() - t0) * 1000), flush=True)
                    break
        except socket.timeout:
            print("none", flush=True)
        time.sleep(0.05)
    """)


def flashimg(image, *args):
    subprocess.run([PYTHON, os.path.join(TOOLS, "flashimg.py"), image, *args], check=True,
                   capture_output=True)


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def pc_up(lab):
    lab.check("pc", ["ip", "route", "add", "default", "via", PC_SIDE])
    wait_path(lab, LAN)


def discovers(lab, count):
    mac = lab.run("pc", ["cat", "/sys/class/net/eth0/address"]).stdout.strip().replace(":", "")
    r = lab.run("pc", [PYTHON, "-c", CLIENT, str(count), mac], timeout=count * 3 + 30)
    times = [float(x) for x in r.stdout.split() if x != "none"]
    return times, r.stdout.split().count("none")


def linux_reference(seconds, count):
    """The module's namespace as a Linux router: masquerade, and dnsmasq on the PC side."""
    with Lab(pc_addr=f"{PC}/24") as lab:
        for cmd in (["ip", "addr", "add", f"{WAN}/24", "dev", "lanwire"],
                    ["ip", "addr", "add", f"{PC_SIDE}/24", "dev", "pcwire"],
                    ["ip", "link", "set", "lanwire", "up"], ["ip", "link", "set", "pcwire", "up"],
                    ["sysctl", "-qw", "net.ipv4.ip_forward=1"], ["nft", "-f", "-"]):
            r = lab.run("module", cmd, input=MASQUERADE if cmd[0] == "nft" else None)
            if r.returncode != 0:
                raise SystemExit(f"reference: {' '.join(cmd)}: {r.stderr}")
        pc_up(lab)
        bps = iperf(lab, LAN, seconds)
        lab.popen("module", ["dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--port=0",
                             "--user=root", "--group=root", "--pid-file=", "--no-ping",
                             "--dhcp-leasefile=" + os.path.join(lab.state_dir, "leases"),
                             "--interface=pcwire", "--bind-interfaces",
                             "--dhcp-range=192.168.100.2,192.168.100.200,255.255.255.0,72h"],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        times, lost = discovers(lab, count)
    return bps, times, lost


def module_run(aom, seconds, count):
    work = tempfile.mkdtemp(prefix="aom-bench-nat-")
    flash = os.path.join(work, "flash.img")
    for key, value in (("NET_NAT_MODE", "TRUE"), ("NETWORK_MODE", "STATIC"),
                       ("BLINE_MAC0", f"cpmac(0,0)host:file e={WAN}:ffffff00 g={LAN}")):
        flashimg(flash, "setenv", key, value)
    log_path = os.path.join(work, "console.log")
    with Lab(pc_addr=f"{PC}/24", state_dir=os.path.join(work, "state")) as lab, \
            open(log_path, "wb") as log:
        argv = lab.module_argv(aom, flash, os.path.join(work, "control.sock"))
        lab.popen("module", argv, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)

        def nat_up():
            with open(log_path, "rb") as f:
                return b"NAT: Success initalized" in f.read()
        try:
            wait_for(nat_up, timeout=60, what="NAT mode")
        except LabError:
            raise SystemExit(f"the module did not set NAT up; see {log_path}") from None
        pc_up(lab)
        bps = iperf(lab, LAN, seconds)
        times, lost = discovers(lab, count)
    return bps, times, lost


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--aom", default=os.path.join(os.path.dirname(HERE), "build/default/aom/aom"))
    ap.add_argument("--seconds", type=int, default=3)
    ap.add_argument("--discovers", type=int, default=50)
    args = ap.parse_args()

    ref_bps, ref_times, ref_lost = linux_reference(args.seconds, args.discovers)
    bps, times, lost = module_run(args.aom, args.seconds, args.discovers)

    print(f"iperf3 pc->lan TCP: module NAT {bps / 1e6:.0f} Mbit/s, Linux masquerade {ref_bps / 1e6:.0f} "
          f"Mbit/s, ratio {bps / ref_bps:.3f} (module / Linux)")
    row("iperf3 TCP pc -> lan in NAT mode", f"{bps / 1e6:.0f} Mbit/s",
        f"Linux masquerade {ref_bps / 1e6:.0f} Mbit/s", bps / ref_bps)
    if not ref_times:
        print("DISCOVER->OFFER: dnsmasq gave no OFFER")
    elif not times:
        print(f"DISCOVER->OFFER: the module gave no OFFER ({lost} unanswered; it serves only PCs its "
              f"PC side saw broadcasting); dnsmasq p50 {pct(ref_times, 50):.2f} ms")
    else:
        print(f"DISCOVER->OFFER p50: module {pct(times, 50):.2f} ms, dnsmasq {pct(ref_times, 50):.2f} ms, "
              f"ratio {pct(times, 50) / pct(ref_times, 50):.2f} (module / dnsmasq)")
        row("PC-side DISCOVER -> OFFER p50", f"{pct(times, 50):.2f} ms",
            f"dnsmasq {pct(ref_times, 50):.2f} ms", pct(times, 50) / pct(ref_times, 50))
        print(f"DISCOVER->OFFER p99: module {pct(times, 99):.2f} ms, dnsmasq {pct(ref_times, 99):.2f} ms, "
              f"ratio {pct(times, 99) / pct(ref_times, 99):.2f}; unanswered: module {lost}, dnsmasq "
              f"{ref_lost}")


if __name__ == "__main__":
    main()
