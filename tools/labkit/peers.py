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
    """Starts a peer; gives its Popen, with the files it uses in its attribute
    files ({"log": PATH, ...}). A peer never reads the terminal."""
    if name not in REGISTRY:
        raise KeyError(f"no peer named {name!r} (known: {', '.join(sorted(REGISTRY))})")
    return REGISTRY[name][0](lab, **opts)


def _log(lab, name, opts):
    path = opts.pop("log", None) or os.path.join(lab.state_dir, f"{name}.log")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return open(os.path.abspath(path), "ab")


def _popen(lab, role, argv, name, log, say=False, **files):
    """Starts a peer inside the lab, its input cut off from the terminal
    (the module's console owns the keyboard), its output into its log; with
    say its standard error stays on the launcher's (a person's) terminal."""
    p = lab.popen(role, argv, what=name, stdin=subprocess.DEVNULL, stdout=log,
                  stderr=None if say else subprocess.STDOUT)
    p.files = {"log": log.name, **files}
    return p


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
    return _popen(lab, role, argv, "tftpd", log)


NGINX_CONF = """daemon off;
master_process off;
worker_processes 1;
pid {state}/nginx.pid;
error_log stderr info;
events {{ worker_connections 64; }}
http {{
    access_log /dev/stdout;
    client_body_temp_path {state}/body;
    proxy_temp_path {state}/proxy;
    fastcgi_temp_path {state}/fastcgi;
    default_type application/octet-stream;
    server {{
        listen {address}:{port};
        root {root};
        location / {{ }}
    }}
}}
"""


@peer("nginx", "nginx-light serving root= (default role lan, port 80)")
def nginx(lab, root, role="lan", address="0.0.0.0", port=80, **opts):
    _needs_root(lab, "nginx")
    log = _log(lab, "nginx", opts)
    state = os.path.abspath(os.path.join(lab.state_dir, "nginx"))
    os.makedirs(state, exist_ok=True)
    conf = os.path.join(state, "nginx.conf")
    with open(conf, "w", encoding="ascii") as f:
        f.write(NGINX_CONF.format(state=state, address=address, port=port, root=os.path.abspath(root)))
    argv = ["nginx", "-p", state, "-c", conf, "-e", "stderr"] + _extra(opts)
    return _popen(lab, role, argv, "nginx", log, conf=conf)


@peer("dnsmasq", "dnsmasq, no upstream; args= adds options (default role lan)")
def dnsmasq(lab, role="lan", **opts):
    _needs_root(lab, "dnsmasq")
    log = _log(lab, "dnsmasq", opts)
    leases = os.path.join(lab.state_dir, "dnsmasq.leases")
    argv = ["dnsmasq", "--keep-in-foreground", "--log-facility=-", "--no-resolv", "--no-hosts",
            "--user=root", "--group=root", "--pid-file=", f"--dhcp-leasefile={leases}",
            "--interface=eth0", "--bind-interfaces"] + _extra(opts)
    return _popen(lab, role, argv, "dnsmasq", log, leases=leases)


@peer("http", "python3's HTTP server on port= (default 80) serving root=")
def http(lab, root, role="lan", port=80, **opts):
    log = _log(lab, "http", opts)
    argv = ["/usr/bin/python3", "-m", "http.server", str(port), "--directory",
            os.path.abspath(root)]
    return _popen(lab, role, argv, "http", log)


@peer("cssim", "call-server simulator (tools/cssim): slots=ADDR[:FLAVOUR]+... (default lan's own "
               "address, KP; others are added to iface=, default eth0), mcast=1, control=PATH, say=1 "
               "(registrations and keys on this terminal), args= more options")
def cssim(lab, role="lan", slots=None, control=None, mcast="0", say="0", iface="eth0", **opts):
    log = _log(lab, "cssim", opts)
    own, _, prefix = (lab.lan_addr or "").partition("/")
    specs = (slots or own).split("+")
    for spec in specs:
        addr = spec.split(":")[0]
        if addr and addr != own:
            # an address the interface already holds (a VLAN's) stays as it is
            lab.check(role, ["ip", "addr", "add", f"{addr}/{prefix or 24}", "dev", iface], quiet=True)
    control = control or os.path.join(lab.state_dir, "cssim.sock")
    argv = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                             "cssim"), "--control", os.path.abspath(control)]
    for spec in specs:
        argv += ["--slot", spec]
    if mcast not in ("0", "", None):
        argv.append("--mcast")
    speak = say not in ("0", "", None)
    if speak:
        argv.append("--say")
    argv += _extra(opts)
    return _popen(lab, role, argv, "cssim", log, say=speak, control=os.path.abspath(control))


def _hostapd_text(what, value):
    # each goes between double quotes on one line of hostapd's user file
    if not value or any(c in value for c in '"\r\n\0'):
        raise ValueError(f"hostapd: {what} {value!r} must be a non-empty text without quotes or line ends")
    return value


@peer("hostapd", "802.1X authenticator: hostapd (driver=wired, its own EAP server, EAPOL version 1) on "
                 "eth0 with one MD5 user: user= (default aom), password= (default secret), "
                 "conf= more lines of hostapd.conf joined by ';' (default role lan)")
def hostapd(lab, role="lan", user="aom", password="secret", conf="", **opts):
    log = _log(lab, "hostapd", opts)
    work = os.path.join(lab.state_dir, f"hostapd-{role}")
    os.makedirs(work, exist_ok=True)
    users = os.path.join(work, "users")
    with open(users, "w", encoding="utf-8") as f:
        f.write(f'"{_hostapd_text("user", user)}" MD5 "{_hostapd_text("password", password)}"\n')
    os.chmod(users, 0o600)
    path = os.path.join(work, "hostapd.conf")
    lines = ["interface=eth0", "driver=wired", "logger_stdout=-1", "logger_stdout_level=0",
             "ieee8021x=1", "eapol_version=1", "eap_server=1", f"eap_user_file={users}",
             f"ctrl_interface={os.path.join(work, 'ctrl')}"]
    lines += [l.strip() for l in conf.split(";") if l.strip()]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    argv = ["hostapd", "-t"] + _extra(opts) + [path]
    return _popen(lab, role, argv, "hostapd", log)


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
    return _popen(lab, role, argv, "acsim", log, control=os.path.abspath(control))
