"""What the lab benchmarks share: the path from "pc" to "lan" and an iperf3
TCP run over it."""
import json
import subprocess
import time


def wait_path(lab, addr):
    """Pings addr from "pc" until it answers (20 s at most)."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if lab.run("pc", ["ping", "-c", "1", "-W", "1", addr]).returncode == 0:
            return
    raise SystemExit("no path from pc to lan")


def iperf(lab, addr, seconds, client="pc"):
    """iperf3 TCP from client (a role) to a server on addr in "lan": bits per second received."""
    server = lab.popen("lan", ["iperf3", "-s", "-1", "-B", addr], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    r = lab.run(client, ["iperf3", "-c", addr, "-t", str(seconds), "-J"], timeout=seconds + 60)
    server.wait(timeout=10)
    lab.forget(server)
    try:
        return json.loads(r.stdout)["end"]["sum_received"]["bits_per_second"]
    except (ValueError, KeyError) as e:
        raise SystemExit(f"iperf3 failed: {e}: {r.stdout[-400:]} {r.stderr}") from None
