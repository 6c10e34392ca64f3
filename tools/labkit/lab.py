"""The lab: the module's network namespace, the peers' namespaces "lan" and
"pc", the wires between them, and what runs inside.

    lan ns  eth0 ──veth── lanwire  module ns  pcwire ──veth── eth0  pc ns

The module's ends of the wires are handed to the module (--lan-wire,
--pc-wire); its own interfaces towards its IP stack ("esw3", "cpmac0",
"cpmac1") are made by the module itself inside its namespace. Peers get
their addresses on eth0 (and on VLAN sub-interfaces of it, `vlan`). With bridge=True a Linux bridge joins the two
wires in place of the module (the reference of the benchmarks).

A lab's state (holder pids) is kept in a small file so that other
processes (tests, `lab.py exec`) can run commands inside a running lab.
"""
import ipaddress
import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import time

from . import ns

ROLES = ("module", "lan", "pc")
LAN_WIRE = "lanwire"
PC_WIRE = "pcwire"
PEER_IF = "eth0"
DEFAULT_LAN_ADDR = "192.168.1.1/23"
DEFAULT_PC_ADDR = "192.168.1.20/23"
DEFAULT_MODULE_ADDR = "192.168.1.3"
PYTHON = "/usr/bin/python3"
TOOLS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def state_root():
    base = os.environ.get("XDG_RUNTIME_DIR")
    if base and os.access(base, os.W_OK):
        return os.path.join(base, "aom-lab")
    return f"/tmp/aom-lab-{os.geteuid()}"


def unique_name():
    return f"aom-{os.getpid()}-{secrets.token_hex(2)}"


class LabError(RuntimeError):
    pass


class Lab:
    def __init__(self, name=None, lan_addr=DEFAULT_LAN_ADDR, pc_addr=DEFAULT_PC_ADDR,
                 module_addr=DEFAULT_MODULE_ADDR, bridge=False, state_dir=None, log=None):
        self.name = name or unique_name()
        self.lan_addr = lan_addr
        self.pc_addr = pc_addr
        self.module_addr = module_addr
        self.bridge = bridge
        self.state_dir = state_dir or os.path.join(state_root(), self.name)
        self.holders = {}
        self.userns = ns.need_userns()
        self.procs = []  # (what, Popen) started in the lab, stopped at the end
        self.listeners = []
        self.log = log or (lambda text: print(text, file=sys.stderr, flush=True))
        self.attached = False
        self.control = None  # the module's control socket, once the launcher names it

    # ---- life ---------------------------------------------------------------

    def start(self):
        try:
            self._make_namespaces()
            self._wire()
            self._write_state()
        except Exception:
            self.stop()
            raise
        return self

    def _make_namespaces(self):
        first = ns.spawn_holder("module", make_userns=self.userns)
        self.holders["module"] = first
        owner = first.userns_pid
        for role in ("lan", "pc"):
            self.holders[role] = ns.spawn_holder(role, userns_pid=owner)

    def _wire(self):
        # The module's namespace keeps quiet on the wires: no IPv6 of its own there.
        self.check("module", ["sh", "-c", "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6"])
        for wire, role in ((LAN_WIRE, "lan"), (PC_WIRE, "pc")):
            peer = self.holders[role].pid
            self.check("module", ["ip", "link", "add", wire, "type", "veth", "peer", "name", PEER_IF,
                                  "netns", str(peer)], pid_ns=False, mount_ns=False)
            # Whole frames with their checksums, as on a real wire.
            self.check(role, ["ethtool", "-K", PEER_IF, "tx", "off"], quiet=True)
            self.check(role, ["ip", "link", "set", PEER_IF, "up"])
        for role, addr in (("lan", self.lan_addr), ("pc", self.pc_addr)):
            if addr and addr != "none":
                self.check(role, ["ip", "addr", "add", addr, "dev", PEER_IF])
        if self.bridge:
            for cmd in (["ip", "link", "add", "br0", "type", "bridge"],
                        ["ip", "link", "set", LAN_WIRE, "master", "br0"],
                        ["ip", "link", "set", PC_WIRE, "master", "br0"],
                        ["ip", "link", "set", LAN_WIRE, "up"],
                        ["ip", "link", "set", PC_WIRE, "up"],
                        ["ip", "link", "set", "br0", "up"]):
                self.check("module", cmd)

    def _write_state(self):
        os.makedirs(self.state_dir, exist_ok=True)
        state = {
            "name": self.name,
            "launcher": os.getpid(),
            "userns": self.holders["module"].userns_pid if self.userns else None,
            "pids": {r: h.pid for r, h in self.holders.items()},
            "wires": {"lan": LAN_WIRE, "pc": PC_WIRE},
            "module_addr": self.module_addr,
            "control": self.control,
        }
        tmp = os.path.join(self.state_dir, "lab.json.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(state, f)
        os.replace(tmp, self.state_file())
        # A state directory elsewhere is found by name through a link.
        link = self._name_link()
        if link is not None:
            os.makedirs(os.path.dirname(link), exist_ok=True)
            if os.path.islink(link):
                os.unlink(link)
            if not os.path.exists(link):
                os.symlink(os.path.abspath(self.state_dir), link)

    def _name_link(self):
        by_name = os.path.join(state_root(), self.name)
        return None if os.path.abspath(self.state_dir) == os.path.abspath(by_name) else by_name

    def state_file(self):
        return os.path.join(self.state_dir, "lab.json")

    @classmethod
    def attach(cls, state_file):
        """A handle on a running lab (made by another process) from its state file."""
        with open(state_file, encoding="utf-8") as f:
            st = json.load(f)
        lab = cls(name=st["name"], module_addr=st["module_addr"],
                  state_dir=os.path.dirname(state_file))
        lab.attached = True
        lab.userns = st["userns"] is not None
        lab.control = st.get("control")
        for role, pid in st["pids"].items():
            lab.holders[role] = ns.Holder(role, pid, None, None, st["userns"])
        return lab

    def stop(self):
        """Stops what runs in the lab, then the namespaces; waits for all of it."""
        for what, p in reversed(self.procs):
            _stop(p, what)
        self.procs.clear()
        for s in self.listeners:
            s.close()
        self.listeners.clear()
        if not self.attached:
            for h in self.holders.values():
                h.close()
            self.holders.clear()
            link = self._name_link()
            for path in (self.state_file(), link if link and os.path.islink(link) else None):
                try:
                    if path is not None:
                        os.unlink(path)
                except OSError:
                    pass
            try:
                os.rmdir(self.state_dir)
            except OSError:
                pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- commands inside ------------------------------------------------------------

    def cmd(self, role, argv, pid_ns=True, mount_ns=True):
        h = self.holders[role]
        return ns.enter(h.pid, h.userns_pid, argv, pid_ns=pid_ns, mount_ns=mount_ns)

    def run(self, role, argv, check=False, timeout=60, **kw):
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        return subprocess.run(self.cmd(role, argv), check=check, timeout=timeout, **kw)

    def check(self, role, argv, quiet=False, **kw):
        r = subprocess.run(self.cmd(role, argv, **kw), capture_output=True, text=True, timeout=60)
        if r.returncode != 0 and not quiet:
            raise LabError(f"{role}: {ns.describe(argv)}: {r.stderr.strip()}")
        return r

    def popen(self, role, argv, what=None, **kw):
        """Starts a process inside; the lab stops it at the end."""
        kw.setdefault("start_new_session", True)
        p = subprocess.Popen(self.cmd(role, argv), **kw)
        self.procs.append((what or argv[0], p))
        return p

    def forget(self, p):
        self.procs = [(w, q) for w, q in self.procs if q is not p]

    # ---- the wires ------------------------------------------------------------------

    def cable(self, port, plugged, at="module"):
        """Pulls or plugs the cable of the module's LAN or PC port. At the
        module (the default, when its control socket answers) the module's
        own cable state changes and its end of the wire follows, so the
        control socket's `cables` tells the same; at "far-end" (or with no
        module answering) the peer's end goes down, and the module's end
        loses carrier. Gives where it was done: "module" or "far-end"."""
        role = {"lan": "lan", "pc": "pc"}[port]
        if at == "module" and self.control:
            try:
                reply = control_command(self.control, ("plug " if plugged else "pull ") + port)
            except OSError:
                reply = None
            if reply is not None:
                if not reply.startswith("OK"):
                    raise LabError(f"the module refused the cable: {reply}")
                return "module"
        self.check(role, ["ip", "link", "set", PEER_IF, "up" if plugged else "down"])
        return "far-end"

    def pcap(self, path, role="lan", iface=PEER_IF):
        """Writes a capture of a wire as seen from the peer's end (tcpdump -r reads it)."""
        p = self.popen(role, [PYTHON, os.path.join(TOOLS_DIR, "labkit", "capture.py"),
                              "--iface", iface, "--out", os.path.abspath(path)],
                       what="capture", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = p.stderr.readline().decode(errors="replace")
        if "listening" not in line:
            raise LabError(f"the capture did not start: {line.strip()}")
        return p

    def vlan(self, vid, addr=None, role="lan", iface=PEER_IF):
        """A VLAN sub-interface iface.vid of a peer's wire (labkit/vlan.py):
        VLAN vid's frames arrive on it untagged and leave through it tagged.
        addr ("a.b.c.d/n") is given to it with a routing table of its own for
        what is sent from that address, so that it leaves in the VLAN also
        where iface holds the same subnet. Gives the interface's name."""
        name = f"{iface}.{vid}"
        p = self.popen(role, [PYTHON, os.path.join(TOOLS_DIR, "labkit", "vlan.py"), "--parent", iface,
                              "--vid", str(vid), "--name", name],
                       what="vlan", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = p.stderr.readline().decode(errors="replace")
        if "relaying" not in line:
            raise LabError(f"the VLAN {name} did not start: {line.strip()}")
        if addr:
            own = addr.split("/")[0]
            table = str(1000 + vid)
            net = ipaddress.ip_interface(addr).network
            self.check(role, ["ip", "addr", "add", addr, "dev", name, "noprefixroute"])
            self.check(role, ["ip", "route", "add", str(net), "dev", name, "src", own, "table", table])
            self.check(role, ["ip", "rule", "add", "from", own, "table", table])
        return name

    def forward(self, host_port, addr=None, port=None, role="lan"):
        """A port of the host's loopback (127.0.0.1:host_port) forwarded to
        addr:port as reached from inside the lab (from "lan" by default)."""
        addr = addr or self.module_addr
        port = port or host_port
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", host_port))
        s.listen(16)
        self.listeners.append(s)
        fd = s.fileno()
        self.popen(role, [PYTHON, os.path.join(TOOLS_DIR, "labkit", "forward.py"), "--fd", str(fd),
                          "--to", f"{addr}:{port}"],
                   what="forward", pass_fds=(fd,), stdout=subprocess.DEVNULL)
        return s.getsockname()[1]

    # ---- the module -------------------------------------------------------------------

    def module_argv(self, aom, flash, control=None, extra=()):
        """The module's command line inside its namespace: its flash, control socket and wires."""
        argv = [os.path.abspath(aom), "--flash", os.path.abspath(flash),
                "--lan-wire", LAN_WIRE, "--pc-wire", PC_WIRE]
        if control:
            argv += ["--control", os.path.abspath(control)]
        return argv + list(extra)

    def module_command(self, aom, flash, control=None, extra=()):
        return self.cmd("module", self.module_argv(aom, flash, control, extra))


def control_command(path, line, timeout=5.0):
    """One command on a module's control socket: its reply line. Raises
    OSError when nothing answers there."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(line.encode() + b"\n")
        data = b""
        while b"\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                raise ConnectionError(f"{path} closed without a reply")
            data += chunk
        return data.split(b"\n", 1)[0].decode(errors="replace")


def control_answers(path):
    """True when a module serves the control socket at path."""
    try:
        return control_command(path, "tick", timeout=2.0).startswith("OK")
    except OSError:
        return False


def _stop(p, what, timeout=5):
    if p.poll() is not None:
        return
    try:
        os.killpg(p.pid, signal.SIGTERM)
    except OSError:
        p.terminate()
    try:
        p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            p.kill()
        p.wait()


def wait_for(predicate, timeout=10, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = predicate()
        if v:
            return v
        time.sleep(interval)
    raise LabError(f"timed out waiting for {what}")
