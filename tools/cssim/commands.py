"""The simulator's command lines, shared by the terminal and the control
socket. Each command gives a text for a person and an object for a program.

MODULE is a module's address, or "-" for the module registered last.
"""
import shlex

from . import proto as P

HELP = """\
slots                              the server slots and how they behave
modules                            the modules that have spoken, registered or not
keys [MODULE]                      key presses received
log [N]                            the last N events (default 20)
answer|silent|down SLOT            answer normally / get but never answer / close the sockets
refuse SLOT STATUS|off             refuse registration with a status (2-11; IAP: an upgrade order)
tftp SLOT ADDRESS                  the TFTP server a slot's registration answers name (status 1: upgrade)
linktest SLOT on|off               answer link tests or not
period SLOT SECONDS [LIMIT]        link-test period and failure limit given to the module
flavour SLOT kp|iap                the flavour a slot speaks
table MODULE LED=STATE ...         KP LED table (state 0 off, 1-6 blink rate, 7 on)
iapled MODULE LED STATE [COLOUR]   IAP LED message
aomled MODULE LED STATE            plug-and-play LED order (0 off, 1 on, 2 blink, 3 fast blink)
iapaom MODULE LED CADENCE          IAP AOM LED order (0 on, 7 off, 9-12 and 14 blink)
alive MODULE                       alive request
setup MODULE static|dhcp IP MASK GW SERVER ID PASSWORD PORT   set-up order (the module restarts)
allow MODULE SERVER                registration permission naming a server
reregister MODULE                  re-registration order
restart MODULE                     IAP restart order
download MODULE TFTP               IAP download order
date MODULE                        the date and time of this host
initial MODULE                     LARGE_INITIAL_IND
raw SLOT ADDRESS HEX               any bytes to ADDRESS:6000
echo on|off                        answer each key released with its LED toggled
events [SINCE]                     the events from number SINCE on (for programs)
mark                               the number of the next event
help                               this text
"""


def _module(arg):
    return None if arg in ("-", None) else arg


def _int(text):
    return int(text, 0)


def run(sim, line):
    """Runs one command line: (text, object). Raises ValueError for a bad line."""
    words = shlex.split(line)
    if not words:
        return "", None
    cmd, args = words[0], words[1:]

    def need(n):
        if len(args) < n:
            raise ValueError("%s needs %d argument(s); see help" % (cmd, n))

    if cmd == "help":
        return HELP, None
    if cmd == "slots":
        d = sim.describe()["slots"]
        text = "\n".join("slot %(slot)d %(address)-15s %(flavour)-3s %(mode)-6s refuse=%(refuse)s "
                         "linktest=%(link_answers)s period=%(link_period)s limit=%(link_limit)s" % s for s in d)
        return text, d
    if cmd == "modules":
        d = sim.describe()["modules"]
        text = "\n".join("%(ip)-15s slot %(slot)s %(flavour)s registered=%(registered)s lpm=%(lpm_port)#06x "
                         "id=%(id)r keys=%(keys)d link_tests=%(link_tests)d" % m for m in d) or "none"
        return text, d
    if cmd == "keys":
        m = sim.module(_module(args[0] if args else None))
        rows = [{"t": round(t - sim._t0, 3), "event": e, "key": k} for t, e, k in m.keys]
        text = "\n".join("%(t)9.3f %(event)s %(key)s" % r +
                         (" (row %d, column %d)" % P.key_position(r["key"]) if r["key"] else "")
                         for r in rows) or "none"
        return text, rows
    if cmd == "log":
        n = _int(args[0]) if args else 20
        evs = sim.events[-n:]
        return "\n".join(sim._line(e) for e in evs), evs
    if cmd == "mark":
        n = sim.mark()
        return str(n), n
    if cmd == "events":
        since = _int(args[0]) if args else 0
        evs = sim.events[since:]
        return "%d events" % len(evs), evs
    if cmd in ("answer", "silent", "down"):
        need(1)
        sim.set_mode(_int(args[0]), cmd)
        return "slot %s %s" % (args[0], cmd), None
    if cmd == "refuse":
        need(2)
        sim.slot(_int(args[0])).refuse = None if args[1] == "off" else _int(args[1])
        return "ok", None
    if cmd == "tftp":
        need(2)
        sim.slot(_int(args[0])).tftp = args[1]
        return "ok", None
    if cmd == "linktest":
        need(2)
        sim.slot(_int(args[0])).answer_link = args[1] == "on"
        return "ok", None
    if cmd == "period":
        need(2)
        s = sim.slot(_int(args[0]))
        s.link_period = _int(args[1])
        if len(args) > 2:
            s.link_limit = _int(args[2])
        return "ok", None
    if cmd == "flavour":
        need(2)
        if args[1] not in ("kp", "iap"):
            raise ValueError("flavour is kp or iap")
        sim.slot(_int(args[0])).flavour = args[1]
        return "ok", None
    if cmd == "table":
        need(2)
        states = {}
        for a in args[1:]:
            led, _, state = a.partition("=")
            states[_int(led)] = _int(state)
        sim.led_table(_module(args[0]), states)
        return "sent", None
    if cmd == "iapled":
        need(3)
        sim.iap_led(_module(args[0]), _int(args[1]), _int(args[2]), _int(args[3]) if len(args) > 3 else 1)
        return "sent", None
    if cmd == "aomled":
        need(3)
        sim.aom_led(_module(args[0]), _int(args[1]), _int(args[2]))
        return "sent", None
    if cmd == "iapaom":
        need(3)
        sim.iap_aom_led(_module(args[0]), _int(args[1]), _int(args[2]))
        return "sent", None
    if cmd == "setup":
        need(9)
        mode = {"static": 0, "dhcp": 1}.get(args[1])
        if mode is None:
            raise ValueError("mode is static or dhcp")
        sim.setup(_module(args[0]), mode, *args[2:9])
        return "sent", None
    if cmd in ("alive", "reregister", "restart", "date", "initial"):
        fn = {"alive": sim.alive, "reregister": sim.reregister, "restart": sim.restart,
              "date": sim.date, "initial": sim.initial_ind}[cmd]
        fn(_module(args[0] if args else None))
        return "sent", None
    if cmd == "allow":
        need(2)
        sim.register_allowed(sim.module(_module(args[0])).ip, args[1])
        return "sent", None
    if cmd == "download":
        need(2)
        sim.download(_module(args[0]), args[1])
        return "sent", None
    if cmd == "echo":
        need(1)
        if args[0] not in ("on", "off"):
            raise ValueError("echo on or echo off")
        sim.echo_keys = args[0] == "on"
        return "key echo %s" % args[0], None
    if cmd == "raw":
        need(3)
        sim.send_raw(_int(args[0]), args[1], bytes.fromhex(args[2]))
        return "sent", None
    raise ValueError("unknown command %r; see help" % cmd)
