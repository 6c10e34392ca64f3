"""Fails when a firmware folder includes a host header or reads the host's
files: the firmware reaches the host only through the platform's calls.

Usage: firmware_headers.py SOURCE_DIR"""
import pathlib
import re
import sys

FIRMWARE = ["pform", "storage", "board", "app", "callserver", "netattach", "mgmt", "upgrade"]
HOST = re.compile(r'#\s*include\s*<(sys/|pthread|thread>|unistd\.h|fcntl\.h|poll\.h|signal\.h|'
                  r'arpa/|netinet/|net/|linux/|dlfcn\.h|mutex>|condition_variable>|future>)'
                  r'|"/proc/|"/sys/|"/dev/')


def main(source):
    root = pathlib.Path(source)
    bad = []
    for d in FIRMWARE:
        for f in sorted((root / d).rglob("*")):
            if f.suffix not in (".cpp", ".h"):
                continue
            for n, line in enumerate(f.read_text(errors="replace").splitlines(), 1):
                if HOST.search(line):
                    bad.append(f"{f.relative_to(root)}:{n}: {line.strip()}")
    for b in bad:
        print(b)
    if bad:
        print("firmware code reaches the host directly: use (or add) a platform call")
        return 1
    print("firmware folders: no host headers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
