"""The simulator's command lines, shared by the terminal and the control
socket. Each command gives a text for a person and an object for a program.
SESSION is a session id, or nothing for the newest session."""
import shlex

from . import proto as P

HELP = """\
sessions                 the sessions: module, state, account, address, traffic
log [N]                  the last N events (default 20)
echo on|off              answer the module's LCP Echo-Requests or leave them unanswered
terminate [SESSION]      end a session in order: LCP Terminate-Request, then PADT
padt [SESSION]           end a session at once with a PADT
auth LIST                what to ask the next modules to prove themselves with, in order
                         (chap, pap, mschap, eap, none; for example mschap,pap)
secret TEXT              the account's secret from now on
user NAME|any            the account name a module must give
dns [ADDR [ADDR]]        the name servers given (none: the options are refused)
address ADDR             the address given to the next module
events [SINCE]           the events from number SINCE on (for programs)
mark                     the number of the next event
help                     this text
"""


def auth_list(text):
    kinds = [k for k in text.split(",") if k]
    if kinds == ["none"]:
        return []
    for k in kinds:
        if k not in P.AUTH_KINDS:
            raise ValueError("authentication is chap, pap, mschap, eap or none")
    if not kinds:
        raise ValueError("name at least one authentication, or none")
    return kinds


def _sid(args):
    return int(args[0], 0) if args else None


def run(ac, line):
    """Runs one command line: (text, object). Raises ValueError for a bad line."""
    words = shlex.split(line)
    if not words:
        return "", None
    cmd, args = words[0], words[1:]
    if cmd == "help":
        return HELP, None
    if cmd == "sessions":
        d = ac.describe()
        text = "\n".join("session %(session)d %(mac)s %(state)-6s user=%(user)s auth=%(auth)s "
                         "address=%(address)s ip in/out %(ip_in)d/%(ip_out)d echoes %(echoes)d" % s
                         for s in d) or "none"
        return text, d
    if cmd == "log":
        n = int(args[0]) if args else 20
        evs = ac.events[-n:]
        return "\n".join(ac.line(e) for e in evs), evs
    if cmd == "events":
        since = int(args[0]) if args else 0
        evs = ac.events[since:]
        return "%d events" % len(evs), evs
    if cmd == "mark":
        n = ac.mark()
        return str(n), n
    if cmd == "echo":
        if not args or args[0] not in ("on", "off"):
            raise ValueError("echo on|off")
        ac.echo = args[0] == "on"
        return "echo " + args[0], None
    if cmd == "terminate":
        ac.terminate(_sid(args))
        return "terminating", None
    if cmd == "padt":
        ac.padt(_sid(args))
        return "PADT sent", None
    if cmd == "auth":
        if not args:
            raise ValueError("auth LIST")
        ac.auth = auth_list(args[0])
        return "auth " + (",".join(ac.auth) or "none"), None
    if cmd == "secret":
        if not args:
            raise ValueError("secret TEXT")
        ac.secret = args[0].encode()
        return "secret changed", None
    if cmd == "user":
        if not args:
            raise ValueError("user NAME|any")
        ac.user = None if args[0] == "any" else args[0]
        return "user " + args[0], None
    if cmd == "dns":
        for a in args[:2]:
            P.address(a)
        ac.dns = args[:2]
        return "dns " + (" ".join(ac.dns) or "none"), None
    if cmd == "address":
        if not args:
            raise ValueError("address ADDR")
        P.address(args[0])
        ac.peer = args[0]
        return "address " + args[0], None
    raise ValueError("unknown command %r; see help" % cmd)
