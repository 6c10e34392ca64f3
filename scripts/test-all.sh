#!/usr/bin/env bash
# Installs what the tests need, builds both configurations from scratch and
# runs every test in each, then the clang-tidy checks and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
rm -rf build/default build/asan build/fuzz
jobs=$(nproc)
status=0
passed=0
failed=0
for config in default asan; do
  bash scripts/build.sh "$config"
  echo "== tests: $config"
  log="build/$config/ctest.log"
  (cd "build/$config" && ctest --output-on-failure -j "$jobs" --timeout 600) 2>&1 | tee "$log" ||
    status=1
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$line" ]; then
    status=1
  else
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ "$bad" -eq 0 ] || status=1
  fi
  if [ "$config" = default ]; then
    bash scripts/tidy.sh build/default || status=1
  fi
done
echo "== fuzz targets"
bash scripts/fuzz.sh 20 || status=1
echo "summary: $passed passed, $failed failed"
exit $status
