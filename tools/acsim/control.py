"""The control socket: the simulator's command lines over a Unix socket,
one JSON answer line per command (a Unix socket crosses the lab's network
namespaces). The client is the call-server simulator's, which speaks the
same lines."""
import json
import os
import socket
import threading

from . import commands

from cssim.control import SimClient  # noqa: F401  pylint: disable=unused-import


class ControlServer:
    def __init__(self, ac, path):
        self.ac = ac
        self.path = path
        if os.path.exists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(4)
        threading.Thread(target=self._accept, name="acsim-control", daemon=True).start()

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
                    text, data = commands.run(self.ac, raw.decode(errors="replace").strip())
                    answer = {"ok": True, "text": text, "data": data}
                except (ValueError, KeyError, OSError) as e:
                    answer = {"ok": False, "text": str(e), "data": None}
                f.write(json.dumps(answer).encode() + b"\n")
                f.flush()

    def close(self):
        self.sock.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass
