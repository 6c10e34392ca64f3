#!/usr/bin/env bash
# Installs what the tests need, builds both configurations from scratch and
# runs every test in each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
rm -rf build/default build/asan build/fuzz
jobs=$(nproc)
status=0
for config in default asan; do
  bash scripts/build.sh "$config"
  echo "== tests: $config"
  (cd "build/$config" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
  if [ "$config" = default ]; then
    bash scripts/tidy.sh build/default || status=1
  fi
done
echo "== fuzz targets"
bash scripts/fuzz.sh 20 || status=1
exit $status
