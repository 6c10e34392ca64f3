"""The control surface of the lab's simulators: their command lines over a
Unix socket, one JSON answer line per command (a Unix socket crosses the
lab's network namespaces), and the same lines typed at a terminal.
run(line) gives (text, data) or raises one of the errors."""
import json
import os
import socket
import sys
import threading

ERRORS = (ValueError, KeyError, RuntimeError, OSError, IndexError)


class ControlServer:
    def __init__(self, run, path, name="simulator-control"):
        self.run = run
        self.path = path
        if os.path.exists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(4)
        threading.Thread(target=self._accept, name=name, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn, conn.makefile("rwb") as f:
            for raw in f:
                try:
                    text, data = self.run(raw.decode(errors="replace").strip())
                    answer = {"ok": True, "text": text, "data": data}
                except ERRORS as e:
                    answer = {"ok": False, "text": str(e), "data": None}
                f.write(json.dumps(answer).encode() + b"\n")
                f.flush()

    def close(self):
        self.sock.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass


def terminal(run, log, done):
    """Runs the lines typed at the terminal until "quit", then sets done."""
    def repl():
        for line in sys.stdin:
            line = line.strip()
            if line in ("quit", "exit"):
                break
            try:
                text, _ = run(line)
            except ERRORS as e:
                text = "error: %s" % e
            if text:
                log(text)
        done.set()
    threading.Thread(target=repl, daemon=True).start()
