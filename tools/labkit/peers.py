"""Named peers a lab can start inside one of its namespaces. A small
registry: each entry is a function (lab, **options) -> Popen; other tools
add their own with @peer("name")."""
import os
import subprocess

REGISTRY = {}


def peer(name, help_text=""):
    def register(fn):
        REGISTRY[name] = (fn, help_text)
        return fn
    return register


def start(lab, name, **opts):
    if name not in REGISTRY:
        raise KeyError(f"no peer named {name!r} (known: {', '.join(sorted(REGISTRY))})")
    return REGISTRY[name][0](lab, **opts)


def _log(lab, name, opts):
    path = opts.pop("log", None) or os.path.join(lab.state_dir, f"{name}.log")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return open(path, "ab")


def _needs_root(lab, name):
    # These daemons set their groups at start, which a user namespace made
    # without subordinate ids refuses (setgroups is denied there).
    if lab.userns:
        raise RuntimeError(f"peer {name} cannot run in an ordinary user's lab (it changes its groups); "
                           "run the lab as root")


def _extra(opts):
    extra = opts.pop("args", ())
    return extra.split() if isinstance(extra, str) else list(extra)


@peer("tftpd", "tftpd-hpa serving root= (default role lan, port 69)")
def tftpd(lab, root, role="lan", address="0.0.0.0", port=69, **opts):
    _needs_root(lab, "tftpd")
    log = _log(lab, "tftpd", opts)
    argv = ["in.tftpd", "--foreground", "--listen", "--address", f"{address}:{port}",
            "--user", "root", "--secure", "-vvv"] + _extra(opts) + [os.path.abspath(root)]
    return lab.popen(role, argv, what="tftpd", stdout=log, stderr=subprocess.STDOUT)


@peer("dnsmasq", "dnsmasq, no upstream; args= adds options (default role lan)")
def dnsmasq(lab, role="lan", **opts):
    _needs_root(lab, "dnsmasq")
    log = _log(lab, "dnsmasq", opts)
    leases = os.path.join(lab.state_dir, "dnsmasq.leases")
    argv = ["dnsmasq", "--keep-in-foreground", "--log-facility=-", "--no-resolv", "--no-hosts",
            "--user=root", "--group=root", "--pid-file=", f"--dhcp-leasefile={leases}",
            "--interface=eth0", "--bind-interfaces"] + _extra(opts)
    return lab.popen(role, argv, what="dnsmasq", stdout=log, stderr=subprocess.STDOUT)


@peer("http", "python3's HTTP server on port= (default 80) serving root=")
def http(lab, root, role="lan", port=80, **opts):
    log = _log(lab, "http", opts)
    argv = ["/usr/bin/python3", "-m", "http.server", str(port), "--directory",
            os.path.abspath(root)]
    return lab.popen(role, argv, what="http", stdout=log, stderr=subprocess.STDOUT)


@peer("cssim", "call-server simulator (tools/cssim): slots=ADDR[:FLAVOUR]+... (default lan's own "
               "address, KP; others are added to eth0), mcast=1, control=PATH, args= more options")
def cssim(lab, role="lan", slots=None, control=None, mcast="0", **opts):
    log = _log(lab, "cssim", opts)
    own, _, prefix = (lab.lan_addr or "").partition("/")
    specs = (slots or own).split("+")
    for spec in specs:
        addr = spec.split(":")[0]
        if addr and addr != own:
            lab.check(role, ["ip", "addr", "add", f"{addr}/{prefix or 24}", "dev", "eth0"], quiet=True)
    control = control or os.path.join(lab.state_dir, "cssim.sock")
    argv = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                             "cssim"), "--control", os.path.abspath(control)]
    for spec in specs:
        argv += ["--slot", spec]
    if mcast not in ("0", "", None):
        argv.append("--mcast")
    argv += _extra(opts)
    return lab.popen(role, argv, what="cssim", stdout=log, stderr=subprocess.STDOUT)


@peer("acsim", "PPPoE access-concentrator simulator (tools/acsim) on the module's WAN wire: secret=TEXT, "
               "auth=chap|pap|mschap+pap|none, dns=ADDR[+ADDR], address=, control=PATH, args= more options "
               "(default role lan)")
def acsim(lab, secret, role="lan", auth="chap", dns=None, address=None, control=None, **opts):
    log = _log(lab, "acsim", opts)
    control = control or os.path.join(lab.state_dir, "acsim.sock")
    argv = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                             "acsim"), "--control", os.path.abspath(control),
            "--secret", secret, "--auth", auth.replace("+", ",")]
    for a in (dns.split("+") if dns else []):
        argv += ["--dns", a]
    if address:
        argv += ["--address", address]
    argv += _extra(opts)
    return lab.popen(role, argv, what="acsim", stdin=subprocess.DEVNULL, stdout=log,
                     stderr=subprocess.STDOUT)
