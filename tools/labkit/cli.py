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
EPILOG = f"""\
where things are:
  Each lab has a state directory (--state-dir; by default {labmod.state_root()}/NAME):
  lab.json (what `exec`, `cable` and `list` read), the module's control socket
  control.sock (unless --control names another), and each peer's log NAME.log
  and sockets (cssim.log, cssim.sock). The launcher prints them as it starts.
  Roles: module (the module's namespace), lan (the office LAN, eth0 {labmod.DEFAULT_LAN_ADDR}),
  pc (the PC, eth0 {labmod.DEFAULT_PC_ADDR}). `cable` goes through the module's control
  socket when the module runs, so its `cables` agrees; else it pulls the far end.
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
    ap = argparse.ArgumentParser(prog="lab.py", usage=USAGE, epilog=EPILOG,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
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

    control = os.path.abspath(args.control) if args.control else None
    if control and labmod.control_answers(control):
        log(f"lab: a module already serves the control socket {control} (another lab: tools/lab.py list); "
            "stop it first, or give another --control")
        return 2

    def stop(signum, _frame):
        raise KeyboardInterrupt(signum)

    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stop)
    lab = labmod.Lab(name=args.name, lan_addr=args.lan_addr, pc_addr=args.pc_addr,
                     module_addr=args.module_addr, bridge=args.bridge, state_dir=args.state_dir,
                     log=log)
    if not no_module:
        lab.control = control or os.path.join(lab.state_dir, "control.sock")
    rc = 0
    try:
        lab.start()
        log(f"[lab] {lab.name}: namespaces module/lan/pc up{' (user namespace)' if lab.userns else ''}; "
            f"state and peer logs in {lab.state_dir}")
        if args.pcap:
            lab.pcap(args.pcap)
            log(f"[lab] capturing the LAN wire into {args.pcap}")
        for host_port, addr, port in forwards:
            try:
                lab.forward(host_port, addr, port)
            except OSError as e:
                # the lab is still of use without it (another lab, or a server
                # of this host, may hold the port)
                log(f"[lab] 127.0.0.1:{host_port} not forwarded: {e.strerror}")
                continue
            log(f"[lab] 127.0.0.1:{host_port} -> {addr}:{port}")
        for name, opts in peer_specs:
            p = peers.start(lab, name, **opts)
            files = getattr(p, "files", {})
            log(f"[lab] peer {name} started" +
                ("".join(f"; {k} {v}" for k, v in files.items()) if files else ""))
        if no_module:
            log("[lab] ready; Ctrl-C ends the lab")
            while True:
                signal.pause()
        log(f"[lab] module {args.aom}, flash {os.path.abspath(args.flash)}, control socket {lab.control}")
        rc = supervise(lab.module_command(args.aom, args.flash, lab.control, args.module_args), log)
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


def running_labs():
    """(name, state file, launcher alive) of every lab with a state file."""
    labs = []
    for path in sorted(glob.glob(os.path.join(labmod.state_root(), "*", "lab.json"))):
        try:
            with open(path, encoding="utf-8") as f:
                st = json.load(f)
        except (OSError, ValueError):
            continue
        labs.append((st["name"], path, st, os.path.exists(f"/proc/{st['launcher']}")))
    return labs


def find_state(name):
    path = os.path.join(labmod.state_root(), name, "lab.json")
    if os.path.exists(path):
        return path
    alive = [n for n, _p, _st, up in running_labs() if up]
    if alive:
        raise SystemExit(f"lab: no running lab named {name!r} (running: {', '.join(alive)}; see tools/lab.py list)")
    raise SystemExit(f"lab: no running lab named {name!r}: no lab runs for this user "
                     f"(state files in {labmod.state_root()}); start one with tools/lab.py or scripts/run-module.sh")


def cmd_exec(argv):
    if len(argv) < 3:
        raise SystemExit("lab: exec needs NAME ROLE COMMAND...\n" + USAGE)
    name, role, command = argv[0], argv[1], argv[2:]
    if command and command[0] == "--":
        command = command[1:]
    if role not in labmod.ROLES:
        raise SystemExit(f"lab: no role {role!r} (roles: {', '.join(labmod.ROLES)})")
    if not command:
        raise SystemExit("lab: exec needs a command after the role\n" + USAGE)
    lab = labmod.Lab.attach(find_state(name))
    cmd = lab.cmd(role, command)
    os.execvp(cmd[0], cmd)


def cmd_cable(argv):
    if len(argv) != 3 or argv[1] not in ("lan", "pc") or argv[2] not in ("in", "out"):
        raise SystemExit("lab: cable needs NAME lan|pc in|out\n" + USAGE)
    lab = labmod.Lab.attach(find_state(argv[0]))
    where = lab.cable(argv[1], argv[2] == "in")
    how = "at the module (its control socket)" if where == "module" else "at the far end (no module answers)"
    print(f"{argv[1]} cable {'plugged' if argv[2] == 'in' else 'pulled'} {how}")
    return 0


def cmd_list(_argv):
    labs = running_labs()
    if not labs:
        print(f"no lab runs (state files in {labmod.state_root()})", file=sys.stderr)
        return 0
    for name, path, st, alive in labs:
        print(f"{name}  launcher {st['launcher']}{'' if alive else ' (gone)'}  state {os.path.dirname(path)}"
              + (f"  control {st['control']}" if st.get("control") else ""))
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
