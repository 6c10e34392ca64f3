#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a short time on its
# seed corpus: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
cmake -S . -B build/fuzz -G Ninja -DAOM_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C build/fuzz
status=0
for bin in $(find build/fuzz/fuzz -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x | sort); do
  name=$(basename "$bin")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== $name"
  if ! "$bin" -max_total_time="$seconds" -print_final_stats=0 "$work" >"build/fuzz/$name.log" 2>&1; then
    echo "$name failed:"; tail -40 "build/fuzz/$name.log"; status=1
  fi
  rm -rf "$work"
done
exit $status
