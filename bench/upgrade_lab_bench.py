#!/usr/bin/python3
"""A 1.7 MB firmware file fetched by the whole module in its lab, in real
time, over TFTP (tftpd-hpa) and over HTTP (nginx-light) in "lan", each
against curl fetching the same file from the same server inside the
module's namespace, printed as ratios (not asserted). The module's time is
from its start line to its "Download Success!" line.

    bench/upgrade_lab_bench.py [--aom build/default/aom/aom] [--runs 3]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "system"))

from cssim import SimClient  # noqa: E402
from labkit import peers  # noqa: E402
from labkit.lab import Lab, wait_for  # noqa: E402
from rows import row  # noqa: E402
import upgrade_fixtures as uf  # noqa: E402

SERVER = "192.168.1.1"
SIZE = 1700 * 1024


def flashimg(image, *args):
    subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "flashimg.py"), image, *args], check=True,
                   capture_output=True)


def wait_line(log, text, start, timeout=120):
    """Host time at which text first shows in the log after offset start."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(log, "rb") as f:
            f.seek(start)
            if text.encode() in f.read():
                return time.monotonic()
        time.sleep(0.002)
    raise SystemExit(f"no {text!r} in {log}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--aom", default=os.path.join(os.path.dirname(HERE), "build/default/aom/aom"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="aom-bench-upg-")
    root = os.path.join(work, "srv")
    os.makedirs(root)
    image = uf.firmware(random.Random(1).randbytes(SIZE), uf.APP)
    uf.upgrade_set(root, {"MAINAPP": ("app.bin", image)})
    flash = os.path.join(work, "flash.img")
    flashimg(flash, "setenv", "SYSTEM_IP", SERVER)
    flashimg(flash, "setenv", "IMAGE_INDEX", "1")
    lab = Lab(state_dir=os.path.join(work, "state")).start()
    try:
        peers.start(lab, "cssim", slots=SERVER + ":kp", log=os.path.join(work, "cssim.log"))
        peers.start(lab, "tftpd", root=root, log=os.path.join(work, "tftpd.log"))
        peers.start(lab, "nginx", root=root, address=SERVER, log=os.path.join(work, "nginx.log"))
        sock = os.path.join(lab.state_dir, "cssim.sock")
        wait_for(lambda: os.path.exists(sock), timeout=10, what="the simulator")
        sim = SimClient(sock)
        log = os.path.join(work, "console.log")
        out = open(log, "wb")
        module = lab.popen("module", lab.module_argv(args.aom, flash, os.path.join(work, "control.sock")),
                           stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        if sim.wait_for(lambda e: e["kind"] == "registered", 60) is None:
            raise SystemExit(f"the module did not register; see {work}")
        results = {}
        for proto, line, url in (
                ("TFTP", 'kp_upgrade_by_tftp "%s"\n' % SERVER, "tftp://%s/proj/up1/app.bin" % SERVER),
                ("HTTP", 'kp_upgrade_by_http "%s", ""\n' % SERVER, "http://%s/proj/up1/app.bin" % SERVER)):
            mod, ref = [], []
            for _ in range(args.runs):
                start = os.path.getsize(log)
                module.stdin.write(line.encode())
                module.stdin.flush()
                t0 = wait_line(log, "[UPGRADE]Start Upgrade(", start)
                t1 = wait_line(log, "[UPGRADE]Download Success!", start)
                wait_line(log, "value = ", start)
                mod.append(t1 - t0)
                r = lab.run("module", ["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", url], check=True)
                ref.append(float(r.stdout.strip()))
            results[proto] = (min(mod), min(ref))
        module.stdin.close()
        module.terminate()
        module.wait(10)
        sim.close()
    finally:
        lab.stop()
    print(f"a firmware file of {len(image)} bytes, fetched in the lab (best of {args.runs}):")
    for proto, (m, r) in results.items():
        print(f"  {proto}: module {m:.3f} s, curl {r:.3f} s: ratio {m / r:.2f}")
        row(f"firmware file over {proto} (best)", f"{m:.3f} s", f"curl {r:.3f} s", m / r)


if __name__ == "__main__":
    main()
