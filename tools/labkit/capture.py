"""Writes a pcap file of every frame on one interface, both directions, with
VLAN tags put back where the kernel lifted them out (as libpcap does). Runs
inside a lab namespace; needs no privilege drop, so it works in a user
namespace too, where tcpdump cannot change its user."""
import argparse
import signal
import socket
import struct
import sys
import time

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_AUXDATA = 8
TP_STATUS_VLAN_VALID = 0x10
TP_STATUS_VLAN_TPID_VALID = 0x40
AUX = struct.Struct("=IIIHHHH")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iface", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
    s.bind((args.iface, ETH_P_ALL))
    with open(args.out, "wb", buffering=0) as f:
        f.write(struct.pack("=IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        print("listening on", args.iface, file=sys.stderr, flush=True)
        while True:
            data, anc, _flags, _addr = s.recvmsg(65535, socket.CMSG_SPACE(AUX.size))
            for level, kind, blob in anc:
                if level == SOL_PACKET and kind == PACKET_AUXDATA and len(blob) >= AUX.size:
                    status, _l, _s, _m, _n, tci, tpid = AUX.unpack_from(blob)
                    if status & TP_STATUS_VLAN_VALID:
                        tpid = tpid if status & TP_STATUS_VLAN_TPID_VALID else 0x8100
                        data = data[:12] + struct.pack("!HH", tpid, tci) + data[12:]
            now = time.time()
            f.write(struct.pack("=IIII", int(now), int((now % 1) * 1e6), len(data), len(data)) + data)


if __name__ == "__main__":
    main()
