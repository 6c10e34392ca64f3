"""The lab command line."""
import argparse
import glob
import json
import os
import signal
import sys

from . import lab as labmod
from . import peers
from .supervisor import supervise

REPO = os.path.dirname(labmod.TOOLS_DIR)
USAGE = """\
lab.py [options] [-- module options]   build a lab, run the module in it (console here)
lab.py exec NAME ROLE [--] COMMAND...    run a command in a running lab (ROLE module, lan, pc)
lab.py cable NAME lan|pc in|out         plug or pull a cable of a running lab
lab.py list                             the labs running now
lab.py peers                            the named peers --peer can start
"""


def log(text):
    print(text, file=sys.stderr, flush=True)


def parse_forward(spec, module_addr):
    parts = spec.split(":")
    try:
        if len(parts) == 1:
            return int(parts[0]), module_addr, int(parts[0])
        if len(parts) == 2:
            return int(parts[0]), module_addr, int(parts[1])
        if len(parts) == 3:
            return int(parts[0]), parts[1], int(parts[2])
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"bad --forward {spec!r}: HOSTPORT[[:ADDR]:PORT]")


def parse_peer(spec):
    name, _, rest = spec.partition(":")
    opts = {}
    for item in filter(None, rest.split(",")):
        k, eq, v = item.partition("=")
        if not eq:
            raise argparse.ArgumentTypeError(f"bad --peer option {item!r}: key=value")
        opts[k] = v
    return name, opts


def run_parser():
    ap = argparse.ArgumentParser(prog="lab.py", usage=USAGE)
    ap.add_argument("--aom", default=os.environ.get("AOM_BIN", os.path.join(REPO, "build/default/aom/aom")),
                    help="the module's executable")
    ap.add_argument("--flash", default="aom-flash.img", help="flash image (kept across resets)")
    ap.add_argument("--control", help="hardware control socket (default: in the lab's state dir)")
    ap.add_argument("--name", help="lab name (default: unique per run)")
    ap.add_argument("--state-dir", help="where the lab's state file and peer logs go")
    ap.add_argument("--lan-addr", default=labmod.DEFAULT_LAN_ADDR, help="address of lan's eth0")
    ap.add_argument("--pc-addr", default=labmod.DEFAULT_PC_ADDR, help="address of pc's eth0, or none")
    ap.add_argument("--module-addr", default=labmod.DEFAULT_MODULE_ADDR,
                    help="the module's address, target of --forward")
    ap.add_argument("--forward", action="append", default=[], metavar="HOSTPORT[[:ADDR]:PORT]",
                    help="127.0.0.1:HOSTPORT on this host to the module (repeatable)")
    ap.add_argument("--pcap", help="write a capture of the LAN wire")
    ap.add_argument("--peer", action="append", default=[], metavar="NAME[:k=v,...]",
                    help="start a named peer (repeatable; see: lab.py peers)")
    ap.add_argument("--no-module", action="store_true", help="only the lab; Ctrl-C ends it")
    ap.add_argument("--bridge", action="store_true",
                    help="a Linux bridge joins the wires instead of the module (implies --no-module)")
    ap.add_argument("module_args", nargs="*", help=argparse.SUPPRESS)
    return ap


def cmd_run(argv):
    args = run_parser().parse_args(argv)
    forwards = [parse_forward(f, args.module_addr) for f in args.forward]
    peer_specs = [parse_peer(p) for p in args.peer]
    no_module = args.no_module or args.bridge
    if not no_module and not os.access(args.aom, os.X_OK):
        log(f"lab: no module executable at {args.aom} (build it, or give --aom)")
        return 2

    def stop(signum, _frame):
        raise KeyboardInterrupt(signum)

    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stop)
    lab = labmod.Lab(name=args.name, lan_addr=args.lan_addr, pc_addr=args.pc_addr,
                     module_addr=args.module_addr, bridge=args.bridge, state_dir=args.state_dir,
                     log=log)
    rc = 0
    try:
        lab.start()
        log(f"[lab] {lab.name}: namespaces module/lan/pc up{' (user namespace)' if lab.userns else ''}; "
            f"state {lab.state_file()}")
        if args.pcap:
            lab.pcap(args.pcap)
            log(f"[lab] capturing the LAN wire into {args.pcap}")
        for host_port, addr, port in forwards:
            lab.forward(host_port, addr, port)
            log(f"[lab] 127.0.0.1:{host_port} -> {addr}:{port}")
        for name, opts in peer_specs:
            peers.start(lab, name, **opts)
            log(f"[lab] peer {name} started")
        if no_module:
            log("[lab] ready; Ctrl-C ends the lab")
            while True:
                signal.pause()
        control = args.control or os.path.join(lab.state_dir, "control.sock")
        rc = supervise(lab.module_command(args.aom, args.flash, control, args.module_args), log)
    except KeyboardInterrupt:
        rc = 130
    except (labmod.LabError, RuntimeError, KeyError, OSError) as e:
        log(f"lab: {e}")
        rc = 1
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second Ctrl-C must not cut the tear-down
        lab.stop()
        log(f"[lab] {lab.name}: torn down")
    return rc


def find_state(name):
    path = os.path.join(labmod.state_root(), name, "lab.json")
    if not os.path.exists(path):
        raise SystemExit(f"lab: no running lab named {name!r}")
    return path


def cmd_exec(argv):
    if len(argv) < 3:
        raise SystemExit(USAGE)
    name, role, command = argv[0], argv[1], argv[2:]
    if command and command[0] == "--":
        command = command[1:]
    if role not in labmod.ROLES or not command:
        raise SystemExit(USAGE)
    lab = labmod.Lab.attach(find_state(name))
    cmd = lab.cmd(role, command)
    os.execvp(cmd[0], cmd)


def cmd_cable(argv):
    if len(argv) != 3 or argv[1] not in ("lan", "pc") or argv[2] not in ("in", "out"):
        raise SystemExit(USAGE)
    labmod.Lab.attach(find_state(argv[0])).cable(argv[1], argv[2] == "in")
    return 0


def cmd_list(_argv):
    for path in sorted(glob.glob(os.path.join(labmod.state_root(), "*", "lab.json"))):
        with open(path, encoding="utf-8") as f:
            st = json.load(f)
        alive = os.path.exists(f"/proc/{st['launcher']}")
        print(f"{st['name']}  launcher {st['launcher']}{'' if alive else ' (gone)'}")
    return 0


def cmd_peers(_argv):
    for name, (_fn, text) in sorted(peers.REGISTRY.items()):
        print(f"{name:10} {text}")
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    commands = {"exec": cmd_exec, "cable": cmd_cable, "list": cmd_list, "peers": cmd_peers}
    if argv and argv[0] in commands:
        return commands[argv[0]](argv[1:])
    return cmd_run(argv)
