"""Command line of the access-concentrator simulator.

    python3 tools/acsim --iface eth0 --auth chap --secret s3cret --dns 10.64.0.53

Run it where the module's WAN port is wired (the lab's "lan": `tools/lab.py
peers`). Every frame and event is logged on the standard output (or --log
FILE), never a password. On a terminal, commands are read from the keyboard
("help" lists them); --control PATH takes the same commands from programs
(tools/acsim/control.py). Needs the rights of the namespace's root (raw
sockets, an interface per session).
"""
import argparse
import os
import signal
import sys
import threading

if not __package__:
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "acsim"  # pylint: disable=redefined-builtin

from acsim import commands  # noqa: E402
from acsim import proto as P  # noqa: E402
from acsim.control import ControlServer  # noqa: E402
from acsim.server import Concentrator  # noqa: E402
from labkit import simctl  # noqa: E402


def main(argv):
    ap = argparse.ArgumentParser(prog="acsim", description="PPPoE access-concentrator simulator.")
    ap.add_argument("--iface", default="eth0", help="the Ethernet interface (default eth0)")
    ap.add_argument("--ac-name", default="acsim", help="the concentrator's name")
    ap.add_argument("--service", default="", help="the service offered (default: any)")
    ap.add_argument("--auth", default="chap", type=commands.auth_list,
                    help="what modules prove themselves with, in order: chap, pap, mschap, eap or none "
                         "(default chap; mschap,pap asks a CHAP the module refuses, then PAP)")
    ap.add_argument("--user", help="the account name a module must give (default: any)")
    ap.add_argument("--secret", required=True, help="the account's secret (never logged)")
    ap.add_argument("--local", default="10.64.0.1", help="the concentrator's own address")
    ap.add_argument("--address", default="10.64.0.2", help="the address given to the module")
    ap.add_argument("--no-own-address", action="store_true",
                    help="do not name the concentrator's own address in IPCP")
    ap.add_argument("--dns", action="append", default=[], metavar="ADDR",
                    help="a name server given (up to two; none: the options are refused)")
    ap.add_argument("--mru", type=int, default=1492, help="the MRU asked for (default 1492)")
    ap.add_argument("--no-echo", action="store_true", help="leave the module's Echo-Requests unanswered")
    ap.add_argument("--control", metavar="PATH", help="Unix socket for commands from programs")
    ap.add_argument("--log", metavar="FILE", help="log file (default: standard output)")
    ap.add_argument("--stdin", action="store_true", help="read commands from standard input even if no terminal")
    args = ap.parse_args(argv)
    for a in [args.local, args.address] + args.dns:
        try:
            P.address(a)
        except ValueError as e:
            ap.error(str(e))
    if len(args.dns) > 2:
        ap.error("at most two --dns")
    out = open(args.log, "a", buffering=1, encoding="utf-8") if args.log else sys.stdout
    lock = threading.Lock()

    def log(line):
        with lock:
            out.write(line + "\n")
            out.flush()

    ac = Concentrator(iface=args.iface, ac_name=args.ac_name, service=args.service, auth=args.auth,
                      user=args.user, secret=args.secret.encode(), local=args.local, peer=args.address,
                      own_address=not args.no_own_address, dns=args.dns, mru=args.mru,
                      echo=not args.no_echo, log=log)
    try:
        ac.start()
    except OSError as e:
        print("acsim: cannot open %s: %s" % (args.iface, e), file=sys.stderr)
        return 1
    log("acsim: serving on %s (%s), auth %s, address %s, dns %s" % (
        args.iface, P.mac_text(ac.mac), ",".join(args.auth) or "none", args.address,
        " ".join(args.dns) or "none"))
    ctl = ControlServer(ac, args.control) if args.control else None
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    if sys.stdin.isatty() or args.stdin:
        simctl.terminal(lambda line: commands.run(ac, line), log, done)
    done.wait()
    if ctl is not None:
        ctl.close()
    ac.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
