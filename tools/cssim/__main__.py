"""Command line of the call-server simulator.

    python3 tools/cssim --slot 10.0.0.2 --slot 10.0.0.3:iap --control /tmp/cssim.sock

Each --slot is ADDRESS[:FLAVOUR[:PASSWORD]] (flavour kp or iap, default kp);
up to four, in slot order. Every datagram is logged in decoded form on the
standard output (or --log FILE). On a terminal, commands are read from the
keyboard ("help" lists them); --control PATH takes the same commands from
programs (tools/cssim/control.py, SimClient).
"""
import argparse
import json
import os
import signal
import sys
import threading

if not __package__:
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "cssim"  # pylint: disable=redefined-builtin

from cssim import commands  # noqa: E402
from cssim.control import ControlServer, SimClient  # noqa: E402
from cssim.server import Simulator, Slot  # noqa: E402
from labkit import simctl  # noqa: E402


def parse_slot(n, text):
    parts = text.split(":")
    flavour = parts[1] if len(parts) > 1 and parts[1] else "kp"
    password = parts[2] if len(parts) > 2 else None
    return Slot(n, parts[0], flavour, password)


EPILOG = """\
where it runs:
  inside the lab, where its slot addresses exist: started as a peer of the
  launcher (tools/lab.py --peer cssim, or scripts/run-module.sh, which does
  so by default), it serves lan's own address 192.168.1.1, logs to
  cssim.log and takes commands on cssim.sock in the lab's state directory.

commands (on a terminal; from a shell: cssim --to SOCKET COMMAND...; or one a
line on the control socket, each answered with one JSON line {"ok", "text",
"data"}); MODULE is a module's address or "-" for the module registered last:
""" + "\n".join("  " + line for line in commands.HELP.splitlines())


def open_failure(args, error):
    """The one line a person gets when the slots cannot be served."""
    where = ", ".join(s.split(":")[0] for s in args.slot)
    return ("cssim: cannot serve %s (%s): the simulator runs inside the lab, where its addresses "
            "exist; start it with tools/lab.py --peer cssim (see tools/lab.py peers)" % (where, error.strerror or error))


def tell(path, line):
    """One command to a running simulator: its answer text on standard output."""
    try:
        client = SimClient(path, timeout=2.0)
    except OSError as e:
        print("cssim: %s: %s (no simulator serves it)" % (path, e.strerror or e), file=sys.stderr)
        return 2
    with client:
        client.f.write((line or "help").encode() + b"\n")
        client.f.flush()
        answer = json.loads(client.f.readline() or "{}")
    if not answer.get("ok"):
        print("cssim: %s" % answer.get("text", "no answer"), file=sys.stderr)
        return 1
    print(answer["text"])
    return 0


def main(argv):
    ap = argparse.ArgumentParser(prog="cssim", description="Call-server simulator for the add-on module.",
                                 epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--slot", action="append", metavar="ADDRESS[:FLAVOUR[:PASSWORD]]",
                    help="a server slot (one to four, in slot order)")
    ap.add_argument("--to", metavar="PATH",
                    help="run the command given after the options on the simulator serving PATH, print its answer")
    ap.add_argument("command", nargs="*", help=argparse.SUPPRESS)
    ap.add_argument("--period", type=int, default=5, help="link-test period given to modules (s)")
    ap.add_argument("--limit", type=int, default=2, help="link-test failure limit given to KP modules (default 2)")
    ap.add_argument("--mcast", action="store_true", help="join the plug-and-play multicast group")
    ap.add_argument("--mcast-iface", help="interface address for the group (default: the first slot)")
    ap.add_argument("--mcast-listen", metavar="ADDRESS",
                    help="take the multicast requests on ADDRESS:8384 instead of the group (loopback tests)")
    ap.add_argument("--no-allow", action="store_true", help="do not answer multicast requests")
    ap.add_argument("--allow-server", help="server named in registration permissions (default: slot 1)")
    ap.add_argument("--control", metavar="PATH", help="Unix socket for commands from programs")
    ap.add_argument("--log", metavar="FILE", help="log file (default: standard output)")
    ap.add_argument("--stdin", action="store_true", help="read commands from standard input even if no terminal")
    ap.add_argument("--echo-keys", action="store_true",
                    help="answer each key released at a registered module with its LED lit or cleared")
    ap.add_argument("--say", action="store_true",
                    help="one line on standard error for each registration, key and echoed LED")
    args = ap.parse_args(argv)
    if args.to:
        return tell(args.to, " ".join(args.command))
    if args.command:
        ap.error("a command needs --to PATH (the simulator's control socket)")
    if not args.slot or not 1 <= len(args.slot) <= 4:
        ap.error("one to four --slot options")
    slots = [parse_slot(n, s) for n, s in enumerate(args.slot, 1)]
    for s in slots:
        s.link_period, s.link_limit = args.period, args.limit
    out = open(args.log, "a", buffering=1, encoding="utf-8") if args.log else sys.stdout
    lock = threading.Lock()

    def log(line):
        with lock:
            out.write(line + "\n")
            out.flush()

    sim = Simulator(slots, mcast=args.mcast, mcast_iface=args.mcast_iface, auto_allow=not args.no_allow,
                    allow_server=args.allow_server, log=log,
                    mcast_unicast=args.mcast_listen, echo_keys=args.echo_keys)
    if args.say:
        def say(text):
            sys.stderr.write("[cssim] " + text + "\n")
            sys.stderr.flush()
        sim.say = say
    try:
        sim.start()
    except OSError as e:
        for s in slots:
            s.close()
        print(open_failure(args, e), file=sys.stderr)
        return 2
    log("cssim: serving " + ", ".join("slot %d %s (%s)" % (s.number, s.address, s.flavour) for s in slots) +
        (", multicast group" if args.mcast else ""))
    try:
        ctl = ControlServer(sim, args.control) if args.control else None
    except OSError as e:
        sim.stop()
        print("cssim: cannot serve the control socket %s (%s)" % (args.control, e.strerror or e), file=sys.stderr)
        return 2
    if ctl is not None:
        log("cssim: commands on the control socket " + args.control)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    if sys.stdin.isatty() or args.stdin:
        simctl.terminal(lambda line: commands.run(sim, line), log, done)
    done.wait()
    if ctl is not None:
        ctl.close()
    sim.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
