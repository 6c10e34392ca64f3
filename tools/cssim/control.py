"""The control socket: the simulator's command lines over a Unix socket,
one JSON answer line per command, for tests that run outside the lab's
namespaces (a Unix socket crosses network namespaces)."""
import json
import socket
import time

from labkit import simctl

from . import commands


class ControlServer(simctl.ControlServer):
    def __init__(self, sim, path):
        super().__init__(lambda line: commands.run(sim, line), path, name="cssim-control")


class SimError(Exception):
    """The simulator refused a command."""


class SimClient:
    """A running simulator reached through its control socket."""

    def __init__(self, path, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(timeout)
        self.f = self.sock.makefile("rwb")

    def close(self):
        self.f.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def command(self, line):
        """Runs a command line; gives its data (or text). Raises SimError."""
        self.f.write(line.encode() + b"\n")
        self.f.flush()
        answer = json.loads(self.f.readline())
        if not answer["ok"]:
            raise SimError(answer["text"])
        return answer["data"] if answer["data"] is not None else answer["text"]

    def events(self, since=0):
        return self.command("events %d" % since)

    def modules(self):
        return self.command("modules")

    def wait_for(self, pred, timeout=10.0, since=0, poll=0.05):
        """The first event from number since on for which pred holds, or None."""
        deadline = time.monotonic() + timeout
        while True:
            for ev in self.events(since):
                if pred(ev):
                    return ev
                since = ev["n"] + 1
            if time.monotonic() > deadline:
                return None
            time.sleep(poll)

    def mark(self):
        return self.command("mark")
