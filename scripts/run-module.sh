#!/usr/bin/env bash
# Installs what is needed, builds the module and runs it in its lab: the
# module's own network namespace with the office LAN ("lan") and a PC ("pc")
# around it, the console on this terminal. Ctrl-C ends the lab.
#
# The call-server simulator (tools/cssim) runs in "lan" on 192.168.1.1,
# lights the LED of each key released at the module and says so here
# ("[cssim] ..." lines); --no-cssim leaves it out. A new flash image is provisioned first as a factory would: the
# server's address, a phone id and password, a MAC address.
# Other arguments go to the lab launcher (see: tools/lab.py --help).
#
# Where things go (the environment may move them): the flash image
# AOM_FLASH (build/aom-flash.img, kept across runs), the control socket
# AOM_CONTROL (build/aom-control.sock), the lab's state, peer logs and
# sockets AOM_LAB_DIR (build/lab). AOM_BIN runs that executable instead
# of building one; AOM_SKIP_INSTALL=1 skips the package check.
set -euo pipefail
cd "$(dirname "$0")/.."
flash=${AOM_FLASH:-build/aom-flash.img}
control=${AOM_CONTROL:-build/aom-control.sock}
labdir=${AOM_LAB_DIR:-build/lab}
cssim=1
args=()
for a in "$@"; do
  case "$a" in
    --no-cssim) cssim=0 ;;
    *) args+=("$a") ;;
  esac
done

if [ "${AOM_SKIP_INSTALL:-0}" != 1 ]; then
  echo "== checking the packages (scripts/install-deps.sh)"
  bash scripts/install-deps.sh
fi
aom=${AOM_BIN:-}
if [ -z "$aom" ]; then
  bash scripts/build.sh default aom
  aom=build/default/aom/aom
fi

mkdir -p "$(dirname "$flash")" "$labdir"
if [ ! -e "$flash" ]; then
  echo "== provisioning a new flash image $flash (server 192.168.1.1, phone id 2001, MAC 02:00:a0:0e:00:01)"
  for kv in SYSTEM_IP=192.168.1.1 PHONE_ID=2001 PHONE_PASS=0917 HWA_0=02:00:a0:0e:00:01; do
    /usr/bin/python3 tools/flashimg.py "$flash" setenv "${kv%%=*}" "${kv#*=}"
  done
fi

peer=()
if [ "$cssim" = 1 ]; then
  peer=(--peer cssim:say=1,args=--echo-keys)
  echo "== the call-server simulator runs in \"lan\" (log $labdir/cssim.log, commands on $labdir/cssim.sock)"
  echo "   once it says \"[cssim] 192.168.1.3 registered\", from another terminal:"
  echo "   tools/aomctl.py -s $control tap 0x53 200   (a key: the simulator lights its LED, 19)"
  echo "   tools/aomctl.py -s $control leds"
fi
# The module's web pages (port 8080) on this host's loopback.
echo "== the module's web pages: http://127.0.0.1:8080/ (see the README for the login)"
echo "== starting the lab; Ctrl-C ends it"
exec /usr/bin/python3 tools/lab.py --aom "$aom" --flash "$flash" --control "$control" --state-dir "$labdir" \
  --forward 8080 "${peer[@]}" "${args[@]}"
