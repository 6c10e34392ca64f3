#!/usr/bin/python3
"""The web server of the whole module in its lab, in real time, against
busybox httpd serving the same bytes on the same machine (printed as
ratios, not asserted): requests per second and latency (p50, p99) with wrk
at 1 and 4 connections for the network page (logged in) and the image.
Both servers are reached from "lan": the module over its wire, busybox on
lan's own loopback.

    bench/web_bench.py [--aom build/default/aom/aom] [--seconds 10]
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)

from labkit.lab import Lab, wait_for  # noqa: E402
from rows import row  # noqa: E402

MODULE = "192.168.1.3"
PYTHON = "/usr/bin/python3"
PAGES = {"page": "/setnetwork.html", "image": "/images/top.jpg"}

FETCH = """
import socket, sys
def ask(req):
    s = socket.create_connection(("%s", 8080), timeout=20)
    s.sendall(req.encode())
    b = b""
    while True:
        d = s.recv(65536)
        if not d:
            return b
        b += d
ask("GET / HTTP/1.0\\r\\n\\r\\n")
body = "loginid=admin&login_passwd=fobex"
ask("POST /index.html HTTP/1.0\\r\\nHost: %s:8080\\r\\nReferer: http://%s:8080/log_in.html\\r\\n"
    "Content-Length: %%d\\r\\n\\r\\n%%s" %% (len(body), body))
reply = ask("GET " + sys.argv[1] + " HTTP/1.0\\r\\n\\r\\n")
sys.stdout.buffer.write(reply.split(b"\\r\\n\\r\\n", 1)[1])
""" % (MODULE, MODULE, MODULE)


def wrk(lab, url, conns, seconds):
    r = lab.run("lan", ["wrk", "-t", str(min(conns, 2)), "-c", str(conns), "-d", f"{seconds}s",
                        "--latency", url], timeout=seconds + 60)
    out = r.stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)", out)
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)

    def ms(m):
        if not m:
            return float("nan")
        return float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]

    return (float(rps.group(1)) if rps else 0.0), ms(p50), ms(p99), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--aom", default=os.path.join(os.path.dirname(HERE), "build/default/aom/aom"))
    ap.add_argument("--seconds", type=int, default=10)
    args = ap.parse_args()
    for tool in ("wrk", "busybox"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is missing: run scripts/install-deps.sh")
    work = tempfile.mkdtemp(prefix="aom-bench-web-")
    lab = Lab(state_dir=os.path.join(work, "state")).start()
    log = open(os.path.join(work, "console.log"), "wb")
    try:
        argv = lab.module_argv(args.aom, os.path.join(work, "flash.img"), os.path.join(work, "control.sock"))
        lab.popen("module", argv, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        wait_for(lambda: lab.run("lan", [PYTHON, "-c", "import socket;socket.create_connection(('%s',8080),2)"
                                         % MODULE]).returncode == 0, timeout=60, what="the web server")
        www = os.path.join(work, "www")
        os.makedirs(os.path.join(www, "images"))
        for path in PAGES.values():
            data = lab.run("lan", [PYTHON, "-c", FETCH, path], text=False).stdout
            with open(www + path, "wb") as f:
                f.write(data)
        lab.popen("lan", ["busybox", "httpd", "-f", "-p", "127.0.0.1:8081", "-h", www], what="busybox")
        time.sleep(0.5)
        print(f"{'what':8} {'conns':>5} {'module req/s':>13} {'busybox req/s':>14} {'ratio':>7} "
              f"{'module p50/p99 ms':>18} {'busybox p50/p99 ms':>19}")
        for name, path in PAGES.items():
            for conns in (1, 4):
                m = wrk(lab, f"http://{MODULE}:8080{path}", conns, args.seconds)
                b = wrk(lab, f"http://127.0.0.1:8081{path}", conns, args.seconds)
                ratio = m[0] / b[0] if b[0] else float("nan")
                row(f"web {name} page, {conns} connection(s), requests/s", f"{m[0]:.1f}/s",
                    f"busybox httpd {b[0]:.1f}/s", ratio)
                print(f"{name:8} {conns:5d} {m[0]:13.1f} {b[0]:14.1f} {ratio:7.3f} "
                      f"{m[1]:8.2f}/{m[2]:<9.2f} {b[1]:8.2f}/{b[2]:<9.2f}", flush=True)
    finally:
        lab.stop()
        log.close()
        print(f"(console and lab state in {work})")


if __name__ == "__main__":
    main()
