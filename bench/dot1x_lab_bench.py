#!/usr/bin/python3
"""802.1X Start-to-Success time: from the supplicant's EAPOL-Start to the
authenticator's EAP-Success on the LAN wire, with the same hostapd (driver
wired, its own EAP server, an MD5 user) answering the module and, as the
reference, wpa_supplicant (driver wired) on the same wire. Printed as a
ratio, never asserted. Each round is started by a new EAPOL-Start
(usrDot1xSuppStart on the module's shell, wpa_cli reauthenticate); the
module's own authorised state, which waits for authWhile after the
Success, is shown apart. Everything stays inside the lab's namespaces.

    bench/dot1x_lab_bench.py [--aom build/default/aom/aom] [--rounds 20]
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tools"))

from labkit import peers  # noqa: E402
from labkit.lab import LAN_WIRE, Lab, wait_for  # noqa: E402
from rows import row  # noqa: E402

IDENTITY = "bench"
PASSWORD = "bench-Md5-pw"


def eapol(pcap):
    """(time, source MAC bytes, EAPOL type, first body byte) of each EAPOL frame."""
    data = open(pcap, "rb").read()
    out, at = [], 24
    while at + 16 <= len(data):
        sec, usec, incl, _ = struct.unpack_from("=IIII", data, at)
        f = data[at + 16:at + 16 + incl]
        at += 16 + incl
        if len(f) >= 18 and f[12:14] == b"\x88\x8e":
            out.append((sec + usec / 1e6, f[6:12], f[15], f[18] if len(f) > 18 else None))
    return out


def rounds(pcap, supplicant_mac):
    """Start-to-Success of each round: a Start from the supplicant, the next EAP-Success to it."""
    times, start = [], None
    for t, src, kind, code in eapol(pcap):
        if src == supplicant_mac and kind == 1:
            start = t
        elif src != supplicant_mac and kind == 0 and code == 3 and start is not None:
            times.append(t - start)
            start = None
    return times


def successes(pcap, supplicant_mac):
    return len(rounds(pcap, supplicant_mac))


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def run_module(args, work):
    flash = os.path.join(work, "flash.img")
    for k, v in (("8021X_ENABLE", "1"), ("8021X_ID", IDENTITY), ("8021X_PWD", PASSWORD)):
        subprocess.run(["/usr/bin/python3", os.path.join(REPO, "tools", "flashimg.py"), flash, "setenv", k, v],
                       check=True, capture_output=True)
    pcap = os.path.join(work, "module.pcap")
    with Lab(state_dir=os.path.join(work, "module-lab")) as lab, \
            open(os.path.join(work, "console.log"), "wb") as log:
        peers.start(lab, "hostapd", user=IDENTITY, password=PASSWORD, log=os.path.join(work, "hostapd-m.log"))
        lab.pcap(pcap)
        module = lab.popen("module", lab.module_argv(args.aom, flash, os.path.join(work, "control.sock")),
                           stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        mac = mac_bytes("00:e0:a6:66:46:a2")
        wait_for(lambda: successes(pcap, mac) >= 1, timeout=60, what="the module's first success")
        t0 = time.monotonic()
        wait_for(lambda: b"Supp Authenticated:6" in open(os.path.join(work, "console.log"), "rb").read(),
                 timeout=60, what="the module's authorised state")
        authorised_after = time.monotonic() - t0
        for n in range(args.rounds):
            module.stdin.write(b"usrDot1xSuppStart\n")
            module.stdin.flush()
            wait_for(lambda n=n: successes(pcap, mac) >= n + 2, timeout=20, what="a module round")
        return rounds(pcap, mac)[1:], authorised_after


def run_reference(args, work):
    pcap = os.path.join(work, "wpa.pcap")
    ctrl = os.path.join(work, "wpa-ctrl")
    conf = os.path.join(work, "wpa.conf")
    with open(conf, "w", encoding="utf-8") as f:
        f.write(f'ctrl_interface={ctrl}\nap_scan=0\nnetwork={{\n key_mgmt=IEEE8021X\n eap=MD5\n'
                f' identity="{IDENTITY}"\n password="{PASSWORD}"\n eapol_flags=0\n}}\n')
    os.chmod(conf, 0o600)
    with Lab(state_dir=os.path.join(work, "wpa-lab")) as lab:
        peers.start(lab, "hostapd", user=IDENTITY, password=PASSWORD, log=os.path.join(work, "hostapd-w.log"))
        lab.pcap(pcap)
        lab.check("module", ["ip", "link", "set", LAN_WIRE, "up"])
        out = lab.run("module", ["cat", f"/sys/class/net/{LAN_WIRE}/address"]).stdout.strip()
        mac = mac_bytes(out)
        lab.popen("module", ["wpa_supplicant", "-D", "wired", "-i", LAN_WIRE, "-c", conf],
                  what="wpa_supplicant", stdout=open(os.path.join(work, "wpa.log"), "wb"),
                  stderr=subprocess.STDOUT)
        wait_for(lambda: successes(pcap, mac) >= 1, timeout=60, what="wpa_supplicant's first success")
        for n in range(args.rounds):
            lab.check("module", ["wpa_cli", "-p", ctrl, "reauthenticate"])
            wait_for(lambda n=n: successes(pcap, mac) >= n + 2, timeout=20, what="a wpa_supplicant round")
        return rounds(pcap, mac)[1:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--aom", default=os.path.join(REPO, "build/default/aom/aom"))
    ap.add_argument("--rounds", type=int, default=20)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="aom-bench-dot1x-")
    ref = run_reference(args, work)
    mod, authorised_after = run_module(args, work)
    r, m = statistics.median(ref), statistics.median(mod)
    print(f"802.1X Start-to-Success over {len(mod)} rounds (median): module {m * 1000:.2f} ms, "
          f"wpa_supplicant {r * 1000:.2f} ms, ratio {m / r:.2f} (module / wpa_supplicant)")
    row("802.1X EAPOL-Start -> EAP-Success (median)", f"{m * 1000:.2f} ms",
        f"wpa_supplicant {r * 1000:.2f} ms", m / r)
    print(f"module authorised {authorised_after:.1f} s after its first EAP-Success "
          f"(it waits for authWhile, 30 s, after the Success)")
    print(f"logs and captures in {work}")


if __name__ == "__main__":
    main()
