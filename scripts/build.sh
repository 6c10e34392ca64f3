#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh default|asan [TARGET...]
# (no target: everything, tests and benchmarks included).
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-default}
shift || true
case "$config" in
  default) flags=() ;;
  asan) flags=(-DAOM_SANITIZE=ON) ;;
  *) echo "unknown configuration $config" >&2; exit 2 ;;
esac
if [ ! -f "build/$config/build.ninja" ]; then
  echo "== configuring build/$config"
fi
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
echo "== building build/$config${*:+ (only: $*)}"
ninja -C "build/$config" "$@"
