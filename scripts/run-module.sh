#!/usr/bin/env bash
# Installs what is needed, builds the module and runs it in its lab: the
# module's own network namespace with the office LAN ("lan") and a PC ("pc")
# around it, the console on this terminal. Ctrl-C ends the lab.
# Extra arguments go to the lab launcher (see: tools/lab.py --help); the
# flash image is kept in build/aom-flash.img across runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default
# The module's web pages (port 8080) on this host's loopback.
echo "Web pages: http://127.0.0.1:8080/"
exec /usr/bin/python3 tools/lab.py --aom build/default/aom/aom --flash build/aom-flash.img \
  --control build/aom-control.sock --forward 8080 "$@"
