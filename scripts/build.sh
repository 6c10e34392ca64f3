#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh default|asan
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-default}
case "$config" in
  default) flags=() ;;
  asan) flags=(-DAOM_SANITIZE=ON) ;;
  *) echo "unknown configuration $config" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
ninja -C "build/$config"
