"""Helpers of the call-server tests: the simulator's package on the path,
loopback addresses of our own for each run, and a bare UDP peer."""
import os
import pathlib
import random
import socket
import subprocess
import sys
import threading
import time

SOURCE = pathlib.Path(os.environ.get("AOM_SOURCE") or pathlib.Path(__file__).resolve().parents[2])
sys.path.insert(0, str(SOURCE / "tools"))

import cssim  # noqa: E402  pylint: disable=wrong-import-position


def loopback_net():
    """A 127.x.y.0/24 of this run, so parallel runs do not share ports."""
    rnd = random.Random(os.getpid() ^ int.from_bytes(os.urandom(4), "little"))
    return "127.%d.%d." % (rnd.randrange(1, 255), rnd.randrange(1, 255))


class UdpPeer:
    """A UDP socket bound to address:port that collects what it gets."""

    def __init__(self, address, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.settimeout(5)

    def recv(self, timeout=5):
        self.sock.settimeout(timeout)
        return self.sock.recvfrom(4096)

    def send(self, data, to):
        self.sock.sendto(data, to)

    def close(self):
        self.sock.close()




BUILD = pathlib.Path(os.environ.get("AOM_BUILD") or SOURCE / "build/default")


def probe_bin():
    return BUILD / "tests/unit/callserver/cs_probe"


class Probe:
    """The call-server client alone (tests/unit/callserver/cs_probe) on the
    scaled clock: settings as KEY=VALUE, commands on its input, its console
    (with LED, KEYLED, RESET lines) collected."""

    def __init__(self, flash, settings, scale=10, pnp_server=False, mcast_to=None, log=None):
        argv = [str(probe_bin()), "--flash", str(flash), "--scale", str(scale)]
        if pnp_server:
            argv.append("--pnp-server")
        if mcast_to:
            argv += ["--mcast-to", mcast_to]
        argv += ["%s=%s" % kv for kv in settings.items()]
        self.scale = scale
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []
        self.log = log
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self.wait_line(lambda l: l == "PROBE READY", 20):
            raise RuntimeError("cs_probe did not start: %s" % "\n".join(self.lines[-20:]))

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if self.log is not None:
                self.log.write(line + "\n")
                self.log.flush()
            with self._cv:
                self.lines.append(line)
                self._cv.notify_all()
        with self._cv:
            self._cv.notify_all()

    def mark(self):
        with self._cv:
            return len(self.lines)

    def wait_line(self, pred, timeout=10.0, since=0):
        """The first console line from number since on that pred accepts, or None."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for line in self.lines[since:]:
                    if pred(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return None
                self._cv.wait(left)

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid, encoding="ascii") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)
        return self.proc.returncode


__all__ = ["cssim", "loopback_net", "UdpPeer", "SOURCE", "Probe", "probe_bin"]
