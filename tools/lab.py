#!/usr/bin/python3
"""The lab launcher: the module in its own network namespace between the
peers' namespaces "lan" and "pc", under a supervisor, console on this
terminal. As root, or as an ordinary user through a user namespace.

    tools/lab.py --flash aom-flash.img [--pcap lan.pcap] [--forward 8080]
                 [--peer tftpd:root=/srv/tftp] [-- --clock scaled --scale 10]

See tools/lab.py --help and tools/labkit/.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from labkit.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
