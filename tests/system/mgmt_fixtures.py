"""Helpers of the web page tests: the browser in a lab namespace
(web_browser.py), the module's console read in the background, and
requests from a plain socket."""
import json
import os
import pathlib
import socket
import subprocess
import threading
import time

import pexpect

SOURCE = pathlib.Path(os.environ.get("AOM_SOURCE") or pathlib.Path(__file__).resolve().parents[2])
BUILD = pathlib.Path(os.environ.get("AOM_BUILD") or SOURCE / "build/default")
PYTHON = "/usr/bin/python3"
MODULE = "192.168.1.3"
BASE = f"http://{MODULE}:8080"


def artifacts(name):
    """Where a test keeps its screenshots: under the build folder."""
    d = BUILD / "test-artifacts" / name
    d.mkdir(parents=True, exist_ok=True)
    return d


class Browser:
    """Chromium with selenium inside role's namespace of the lab session."""

    def __init__(self, session, role="lan", shots=None):
        self.shots = shots
        self.proc = session.popen(role, [PYTHON, str(SOURCE / "tests/system/web_browser.py")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        first = self.proc.stdout.readline()
        if not first:
            raise RuntimeError("the browser did not start")
        assert json.loads(first).get("ready"), first

    def do(self, op, **args):
        self.proc.stdin.write(json.dumps({"op": op, **args}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the browser ended during {op}")
        answer = json.loads(line)
        if not answer["ok"]:
            raise AssertionError(f"{op} {args}: {answer['error']}")
        return answer

    def get(self, path):
        self.do("get", url=BASE + path)

    def text(self):
        return self.do("text")["text"]

    def title(self):
        return self.do("title")["title"]

    def wait_text(self, part, seconds=30):
        return self.do("wait_text", part=part, seconds=seconds)["found"]

    def wait_title(self, part, seconds=30):
        return self.do("wait_title", part=part, seconds=seconds)["found"]

    def shot(self, name):
        if self.shots is not None:
            self.do("shot", path=str(self.shots / f"{name}.png"))

    def errors(self):
        # the browser asks for a favicon the module does not have
        return [e for e in self.do("errors")["errors"] if "favicon" not in e]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class ConsoleReader:
    """Reads a session's console in the background (a console nobody reads
    stalls the module) and keeps what it printed."""

    def __init__(self, child):
        self.child = child
        self.text = ""
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            try:
                data = self.child.read_nonblocking(65536, timeout=0.2)
            except pexpect.TIMEOUT:
                continue
            except (pexpect.EOF, OSError, ValueError):
                return
            with self.lock:
                self.text += data

    def mark(self):
        with self.lock:
            return len(self.text)

    def since(self, mark):
        with self.lock:
            return self.text[mark:].replace("\r\n", "\n")

    def wait(self, part, since=0, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if part in self.since(since):
                return True
            time.sleep(0.1)
        return False

    def command(self, line, timeout=20):
        """A target-shell line; gives what came after it until the next prompt."""
        m = self.mark()
        self.child.sendline(line)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = self.since(m)
            if "value = " in out:
                return out
            time.sleep(0.1)
        raise AssertionError(f"no answer to {line!r}: {self.since(m)[-500:]!r}")

    def close(self):
        self.stop = True
        self.thread.join(5)


def raw(session, role, request, timeout=20):
    """One request from a plain client inside role's namespace: the reply."""
    code = ("import socket,sys\n"
            f"s=socket.create_connection(('{MODULE}',8080),timeout={timeout})\n"
            "s.sendall(sys.stdin.buffer.read())\n"
            "b=b''\n"
            "while True:\n"
            "    d=s.recv(65536)\n"
            "    if not d: break\n"
            "    b+=d\n"
            "sys.stdout.buffer.write(b)\n")
    r = session.run(role, [PYTHON, "-c", code], input=request, timeout=timeout + 10)
    return r.stdout
