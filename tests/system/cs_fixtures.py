"""Helpers of the call-server tests: the simulator's package on the path,
loopback addresses of our own for each run, and a bare UDP peer."""
import os
import pathlib
import random
import socket
import sys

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


__all__ = ["cssim", "loopback_net", "UdpPeer", "SOURCE"]
