#!/usr/bin/python3
"""What an idle module registered with a call server costs its host, in real
time, side by side in one run with the floor: a bare host loop that wakes on
the module's own timers (bench_idle_floor: the receive task's 2-tick poll,
the 10 ms key scan, the 100 ms feed; about 300 wake-ups a second). Printed,
not asserted:

- one registered module: CPU (% of a core) and host context switches a
  second, against the floor's, as ratios (goal: 1.2 at most);
- N labs at once (default 20), each with a registered module, for the same
  time: CPU per module against N floors at once, as the same ratio.

    bench/module_idle_bench.py [--aom build/default/aom/aom]
        [--floor build/default/bench/bench_idle_floor] [--seconds 60] [--labs 20]
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from cs_lab_bench import SERVER, Run, cpu_seconds  # noqa: E402
from rows import row  # noqa: E402


def switches(pid):
    """Voluntary and forced context switches of every thread of a process."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/status", encoding="ascii") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def sample(pids):
    return [(cpu_seconds(p), switches(p)) for p in pids]


def measure(pids, seconds):
    """CPU (% of a core) and switches a second of each process over the time."""
    t0, before = time.monotonic(), sample(pids)
    time.sleep(seconds)
    after, spent = sample(pids), time.monotonic() - t0
    return [((c1 - c0) / spent * 100, (s1 - s0) / spent) for (c0, s0), (c1, s1) in zip(before, after)]


def floors(binary, count, seconds):
    return [subprocess.Popen([binary, str(seconds + 5)]) for _ in range(count)]


def mean(values):
    return sum(values) / len(values) if values else 0.0


def report(what, modules, refs):
    cpu, sw = mean([m[0] for m in modules]), mean([m[1] for m in modules])
    rcpu, rsw = mean([r[0] for r in refs]), mean([r[1] for r in refs])
    print(f"{what}: module {cpu:.2f} % of a core, {sw:.0f} switches/s; "
          f"floor {rcpu:.2f} %, {rsw:.0f} switches/s; "
          f"ratios CPU {cpu / rcpu if rcpu else float('inf'):.2f}, "
          f"switches {sw / rsw if rsw else float('inf'):.2f} (goal 1.2 at most)")
    if rcpu:
        row(f"idle CPU, {what}", f"{cpu:.2f} % of a core", f"timer floor {rcpu:.2f} %", cpu / rcpu, "<= 1.2")
    if rsw:
        row(f"idle context switches, {what}", f"{sw:.0f}/s", f"timer floor {rsw:.0f}/s", sw / rsw, "<= 1.2")


def run_side_by_side(args, labs):
    runs = []
    try:
        for _ in range(labs):
            runs.append(Run(args.aom, SERVER))
        for r in runs:
            r.registered()
        time.sleep(5)  # past the start-up's own work
        refs = floors(args.floor, labs, args.seconds)
        time.sleep(0.5)
        got = measure([r.pid for r in runs] + [p.pid for p in refs], args.seconds)
        for p in refs:
            p.kill()
            p.wait()
        return got[:labs], got[labs:]
    finally:
        for r in runs:
            r.close()
            shutil.rmtree(r.work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    root = os.path.dirname(HERE)
    ap.add_argument("--aom", default=os.path.join(root, "build/default/aom/aom"))
    ap.add_argument("--floor", default=os.path.join(root, "build/default/bench/bench_idle_floor"))
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--labs", type=int, default=20)
    args = ap.parse_args()
    modules, refs = run_side_by_side(args, 1)
    report(f"one registered module over {args.seconds} s", modules, refs)
    if args.labs > 1:
        modules, refs = run_side_by_side(args, args.labs)
        report(f"{args.labs} labs at once over {args.seconds} s (per module)", modules, refs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
