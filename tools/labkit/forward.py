"""Relays the connections of a listening socket (handed over as a descriptor,
made in the host's namespace on its loopback) to an address reached from the
namespace this runs in."""
import argparse
import socket
import threading


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s, how in ((dst, socket.SHUT_WR), (src, socket.SHUT_RD)):
            try:
                s.shutdown(how)
            except OSError:
                pass


def relay(client, target):
    try:
        upstream = socket.create_connection(target, timeout=10)
    except OSError:
        client.close()
        return
    upstream.settimeout(None)
    a = threading.Thread(target=pump, args=(client, upstream), daemon=True)
    b = threading.Thread(target=pump, args=(upstream, client), daemon=True)
    a.start()
    b.start()
    a.join()
    b.join()
    client.close()
    upstream.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fd", type=int, required=True)
    ap.add_argument("--to", required=True)
    args = ap.parse_args()
    host, port = args.to.rsplit(":", 1)
    listener = socket.socket(fileno=args.fd)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=relay, args=(client, (host, int(port))), daemon=True).start()


if __name__ == "__main__":
    main()
