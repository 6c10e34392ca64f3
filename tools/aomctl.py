#!/usr/bin/python3
"""Client of the module's hardware control socket (the aom option --control PATH).

    aomctl.py -s PATH press 0x53          hold key 0x53 (or: press ROW COL)
    aomctl.py -s PATH tap 3 2 200         press row 3, column 2 for 200 ms
    aomctl.py -s PATH leds                the 64 LEDs, LED 0 first
    aomctl.py -s PATH watch               stream LED changes until interrupted
    aomctl.py -s PATH                     one command per line from standard input

The socket may also come from the environment variable AOM_CONTROL. The exit
status is 1 when the module answered ERR, 2 when it could not be reached.
Tests import the Control class.
"""
import argparse
import os
import socket
import sys


class ControlError(Exception):
    """The module answered ERR."""


class Control:
    """One connection to the control socket; one reply line per command."""

    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buf = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def line(self):
        """The next line the module sent, without its end."""
        while b"\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                raise ConnectionError("control socket closed")
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()

    def command(self, text):
        """Sends one command; gives the reply after "OK" (raises ControlError on ERR)."""
        self.sock.sendall(text.encode() + b"\n")
        reply = self.line()
        if reply.startswith("ERR"):
            raise ControlError(reply[4:])
        return reply[3:]

    # The commands, for tests and scripts.
    def press(self, *key):
        return self.command("press " + " ".join(str(k) for k in key))

    def release(self, *key):
        return self.command("release " + " ".join(str(k) for k in key))

    def tap(self, *key_and_ms):
        return self.command("tap " + " ".join(str(k) for k in key_and_ms))

    def hook(self, on_hook):
        return self.command("hook " + ("on" if on_hook else "off"))

    def bootkeys(self, ids):
        return self.command("bootkeys " + (",".join(hex(i) for i in ids) if ids else "none"))

    def pull(self, port):
        return self.command("pull " + port)

    def plug(self, port):
        return self.command("plug " + port)

    def leds(self):
        """The 64 LEDs as a list of 0 and 1, LED 0 first."""
        return [int(c) for c in self.command("leds")]

    def gpio(self, pin=None):
        if pin is None:
            return [int(c) for c in self.command("gpio")]
        return self.command("gpio %d" % pin)

    def tick(self):
        return int(self.command("tick"))

    def watch(self):
        """Turns the connection into the LED stream: gives the LEDs now, then
        use changes() for (led, lit, tick) tuples."""
        return [int(c) for c in self.command("watch")]

    def changes(self):
        while True:
            words = self.line().split()
            if words[0] == "led":
                yield int(words[1]), words[2] == "on", int(words[3])


COMMANDS = """\
commands (KEY: a key id 0x40-0x7f, 64-127, or ROW COL, 0-7 each):
  press KEY, release KEY     hold / let go of a key
  release all                let go of every key
  tap KEY MS                 press now, let go after MS ms (1-60000)
  keys                       the held keys
  hook [on|off]              handset on the hook or lifted; alone: the state
  bootkeys [LIST|none]       keys held at the next start (ids joined by commas)
  pull lan|pc, plug lan|pc   pull or plug a port's cable
  cables                     cable state
  leds                       the 64 LEDs, LED 0 first, 1 lit
  watch                      the LEDs, then a line per change until Ctrl-C
  gpio [PIN]                 levels of pins 0-51, or one pin's use and level
  tick                       the module's tick count (500 per second)
  help                       the commands, as the module knows them

The module serves the socket when started with --control PATH; in the lab of
scripts/run-module.sh it is build/aom-control.sock. Times are module time.
"""


def why_closed(path):
    """Why the module closed its control socket: the reset cause it left next
    to the socket, if any."""
    try:
        with open(path + ".reset", encoding="utf-8") as f:
            cause = f.read().strip()
    except OSError:
        cause = ""
    if cause:
        return "the module was reset (%s); it serves the socket again when it has started" % cause
    return "the module closed its control socket (it ended, or was reset)"


def main(argv):
    parser = argparse.ArgumentParser(description="Drive the module's keys, hook, cables; read its LEDs and pins.",
                                     epilog=COMMANDS, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-s", "--socket", default=os.environ.get("AOM_CONTROL"),
                        help="control socket path (default: $AOM_CONTROL)")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="command and its arguments; none: read stdin")
    args = parser.parse_args(argv)
    if not args.socket:
        parser.error("no control socket: give -s PATH or set AOM_CONTROL")
    try:
        ctl = Control(args.socket, timeout=None)
    except OSError as e:
        hint = " (no module serves it: is the module running with --control %s?)" % args.socket \
            if isinstance(e, (FileNotFoundError, ConnectionRefusedError)) else ""
        print("aomctl: %s: %s%s" % (args.socket, e.strerror or e, hint), file=sys.stderr)
        return 2
    status = 0
    with ctl:
        lines = [" ".join(args.command)] if args.command else (l.strip() for l in sys.stdin)
        for text in lines:
            if not text:
                continue
            try:
                ctl.sock.sendall(text.encode() + b"\n")
                reply = ctl.line()
            except (ConnectionError, BrokenPipeError):
                print("aomctl: %s" % why_closed(args.socket), file=sys.stderr)
                return 2
            print(reply, flush=True)
            if reply.startswith("ERR"):
                status = 1
            elif text.split()[0] == "watch":
                try:
                    while True:
                        print(ctl.line(), flush=True)
                except KeyboardInterrupt:
                    return status
                except ConnectionError:
                    print("aomctl: watch ended: %s" % why_closed(args.socket), file=sys.stderr)
                    return 2
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
