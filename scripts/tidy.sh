#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the module's own sources,
# using the compile commands of a build: scripts/tidy.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
dirs=(platform pform storage board app callserver netattach mgmt upgrade aom tools)
existing=()
for d in "${dirs[@]}"; do [ -d "$d" ] && existing+=("$d"); done
files=$(find "${existing[@]}" -name '*.cpp' | sort)
[ -n "$files" ] || exit 0
echo "$files" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>&1 |
  grep -vE '^[0-9]+ warnings? generated|^Suppressed|^Use -header-filter' | tee build/tidy.log || true
if grep -qE 'error:|warning:' build/tidy.log; then
  echo "clang-tidy found problems" >&2
  exit 1
fi
echo "clang-tidy: clean"
