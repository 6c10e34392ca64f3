#!/usr/bin/python3
"""The call-server client on the whole module in its lab, against the
call-server simulator in "lan", in real time (printed, not asserted):

- key release at the matrix (control socket) to the event datagram at the
  server, p50 and p99, against the key scan's own floor of 30 ms (three
  10 ms scans without the key);
- LED order datagram to the LED's change (control socket's LED stream),
  p50 and p99: a plug-and-play order against the receive task's 4 ms poll,
  a KP LED table of 64 entries against its own 64 ticks (128 ms) of pauses;
- CPU of the idle registered module over a while, against the same module
  with no server to talk to.

    bench/cs_lab_bench.py [--aom build/default/aom/aom] [--keys 50] [--leds 50] [--seconds 20]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)

from aomctl import Control  # noqa: E402
from cssim import SimClient  # noqa: E402
from labkit import peers  # noqa: E402
from labkit.lab import Lab, wait_for  # noqa: E402
from rows import row  # noqa: E402

SERVER = "192.168.1.1"
TICK_MS = 2.0


def flashimg(image, *args):
    subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "flashimg.py"), image, *args], check=True,
                   capture_output=True)


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def module_pid(marker):
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"/aom") and marker.encode() in b" ".join(argv):
            return int(d)
    return None


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Run:
    """The module in a fresh lab, with the simulator when a server is set."""

    def __init__(self, aom, server):
        self.work = tempfile.mkdtemp(prefix="aom-bench-cs-")
        self.flash = os.path.join(self.work, "flash.img")
        flashimg(self.flash, "setenv", "SYSTEM_IP", server or "")
        self.lab = Lab(state_dir=os.path.join(self.work, "state")).start()
        self.log = open(os.path.join(self.work, "console.log"), "wb")
        self.sim = None
        if server:
            peers.start(self.lab, "cssim", slots=server + ":kp", log=os.path.join(self.work, "cssim.log"))
            sock = os.path.join(self.lab.state_dir, "cssim.sock")
            wait_for(lambda: os.path.exists(sock), timeout=10, what="the simulator")
            self.sim = SimClient(sock)
        self.control = os.path.join(self.work, "control.sock")
        argv = self.lab.module_argv(aom, self.flash, self.control)
        self.module = self.lab.popen("module", argv, stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(self.control), timeout=30, what="the control socket")
        self.ctl = Control(self.control)
        self.pid = wait_for(lambda: module_pid(self.flash), timeout=10, what="the module's process")

    def registered(self, timeout=60):
        ev = self.sim.wait_for(lambda e: e["kind"] == "registered", timeout)
        if ev is None:
            raise SystemExit(f"the module did not register; see {self.work}")
        # the module counts itself registered after its success display
        self.sim.wait_for(lambda e: e.get("name") == "WIDE_LINK_TEST", 10, ev["n"])

    def close(self):
        self.ctl.close()
        if self.sim is not None:
            self.sim.close()
        self.lab.stop()
        self.log.close()


def keys(run, count):
    ms = []
    for n in range(count):
        row, col = n % 8, (n // 8) % 8
        run.ctl.press(row, col)
        time.sleep(0.2)
        mark = run.sim.mark()
        t0 = time.monotonic()
        run.ctl.release(row, col)
        ev = run.sim.wait_for(lambda e: e["kind"] == "key", 2, mark)
        if ev is not None:
            ms.append((ev["mono"] - t0) * 1000)
        time.sleep(0.05)
    return ms


def leds(run, count):
    stream = Control(run.control)
    stream.watch()
    single, table = [], []
    try:
        changes = stream.changes()
        for n in range(count):
            led = n % 64
            t0 = time.monotonic()
            run.sim.command("aomled - %d 1" % led)
            for lit_led, lit, _tick in changes:
                if lit_led == led and lit:
                    single.append((time.monotonic() - t0) * 1000)
                    break
            run.sim.command("aomled - %d 0" % led)
            for lit_led, lit, _tick in changes:
                if lit_led == led and not lit:
                    break
        for n in range(max(3, count // 10)):
            state = 7 if n % 2 == 0 else 0
            t0 = time.monotonic()
            run.sim.command("table - " + " ".join("%d=%d" % (i, state) for i in range(64)))
            seen = set()
            for lit_led, lit, _tick in changes:
                if lit == (state == 7):
                    seen.add(lit_led)
                if len(seen) == 64:
                    table.append((time.monotonic() - t0) * 1000)
                    break
    finally:
        stream.close()
    return single, table


def idle_cpu(run, seconds):
    c0, t0 = cpu_seconds(run.pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(run.pid) - c0) / (time.monotonic() - t0) * 100


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--aom", default=os.path.join(os.path.dirname(HERE), "build/default/aom/aom"))
    ap.add_argument("--keys", type=int, default=50)
    ap.add_argument("--leds", type=int, default=50)
    ap.add_argument("--seconds", type=int, default=20)
    args = ap.parse_args()
    nm = subprocess.run(["nm", "--defined-only", args.aom], capture_output=True, text=True).stdout
    if "_Z14kp_msg_rx_taskv" not in nm:
        print("the module is built without the call-server client: nothing to measure")
        return 0

    run = Run(args.aom, SERVER)
    try:
        run.registered()
        key_ms = keys(run, args.keys)
        single, table = leds(run, args.leds)
        busy = idle_cpu(run, args.seconds)
    finally:
        run.close()
    quiet = Run(args.aom, None)
    try:
        time.sleep(2)
        alone = idle_cpu(quiet, args.seconds)
    finally:
        quiet.close()

    floor = 30.0
    p50, p99 = pct(key_ms, 50), pct(key_ms, 99)
    print(f"key release to event datagram ({len(key_ms)} of {args.keys}): p50 {p50:.1f} ms, p99 {p99:.1f} ms; "
          f"against the scan's floor of {floor:.0f} ms: ratios {p50 / floor:.2f}, {p99 / floor:.2f}")
    row("key release -> event datagram p99", f"{p99:.1f} ms", f"scan floor {floor:.0f} ms", p99 / floor,
        "<= 1.05")
    poll = 2 * TICK_MS
    s50, s99 = pct(single, 50), pct(single, 99)
    print(f"plug-and-play LED order to LED change ({len(single)}): p50 {s50:.1f} ms, p99 {s99:.1f} ms; "
          f"against the {poll:.0f} ms receive poll: ratios {s50 / poll:.2f}, {s99 / poll:.2f}")
    row("LED order -> LED change p99", f"{s99:.1f} ms", f"receive poll {poll:.0f} ms", s99 / poll)
    pauses = 64 * TICK_MS
    t50, t99 = pct(table, 50), pct(table, 99)
    print(f"KP LED table to its 64th LED change ({len(table)}): p50 {t50:.1f} ms, p99 {t99:.1f} ms; "
          f"against its own {pauses:.0f} ms of pauses: ratios {t50 / pauses:.2f}, {t99 / pauses:.2f}")
    row("KP LED table -> 64th LED p99", f"{t99:.1f} ms", f"its pauses {pauses:.0f} ms", t99 / pauses)
    print(f"idle CPU over {args.seconds} s: registered {busy:.2f} % of a core, without a server {alone:.2f} %, "
          f"ratio {busy / alone if alone else float('inf'):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
