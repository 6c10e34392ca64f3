"""An 802.1Q sub-interface of a peer's wire, in user space (the lab's kernel
has no VLAN devices): a TAP device NAME (default PARENT.VID) with the
parent's MAC address. Frames of VLAN VID arriving on the parent come out of
NAME untagged; what the namespace sends through NAME leaves the parent
tagged with VID (priority 0). Other frames are left to the parent; the
kernel does not take tagged frames of a VLAN it has no device for. Runs
inside a lab namespace until it is stopped; the TAP device goes with it."""
import argparse
import fcntl
import os
import select
import signal
import socket
import struct
import subprocess
import sys

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_AUXDATA = 8
PACKET_OUTGOING = 4
TP_STATUS_VLAN_VALID = 0x10
AUX = struct.Struct("=IIIHHHH")
TPID = 0x8100
TUNSETIFF = 0x400454CA
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000


def open_tap(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TAP | IFF_NO_PI))
    return fd


def parent_mac(parent):
    with open(f"/sys/class/net/{parent}/address", encoding="ascii") as f:
        return f.read().strip()


def untagged(data, anc, vid):
    """The frame without its tag when it belongs to VLAN vid, else None."""
    tci = None
    for level, kind, blob in anc:
        if level == SOL_PACKET and kind == PACKET_AUXDATA and len(blob) >= AUX.size:
            status, _l, _s, _m, _n, aux_tci, _tpid = AUX.unpack_from(blob)
            if status & TP_STATUS_VLAN_VALID:
                tci = aux_tci  # the kernel lifted the tag out of the frame
    if tci is None:
        if len(data) < 18 or struct.unpack_from("!H", data, 12)[0] != TPID:
            return None
        tci = struct.unpack_from("!H", data, 14)[0]
        data = data[:12] + data[16:]
    return data if tci & 0xFFF == vid else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--parent", required=True)
    ap.add_argument("--vid", type=int, required=True)
    ap.add_argument("--name")
    args = ap.parse_args()
    if not 1 <= args.vid <= 4094:
        ap.error("--vid: 1 to 4094")
    name = args.name or f"{args.parent}.{args.vid}"
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    tap = open_tap(name)
    wire = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    wire.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
    wire.bind((args.parent, ETH_P_ALL))
    try:
        with open(f"/proc/sys/net/ipv6/conf/{name}/disable_ipv6", "w", encoding="ascii") as f:
            f.write("1")  # quiet on the wire, as the lab's own interfaces
    except OSError:
        pass
    subprocess.run(["ip", "link", "set", name, "address", parent_mac(args.parent), "up"], check=True)
    tag = struct.pack("!HH", TPID, args.vid)
    print("relaying", name, file=sys.stderr, flush=True)
    while True:
        ready, _, _ = select.select([wire, tap], [], [])
        if wire in ready:
            data, anc, _flags, addr = wire.recvmsg(65535, socket.CMSG_SPACE(AUX.size))
            frame = untagged(data, anc, args.vid) if addr[2] != PACKET_OUTGOING else None
            if frame is not None:
                os.write(tap, frame)
        if tap in ready:
            frame = os.read(tap, 65535)
            if len(frame) >= 14:
                wire.send(frame[:12] + tag + frame[12:])


if __name__ == "__main__":
    main()
