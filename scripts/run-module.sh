#!/usr/bin/env bash
# Installs what is needed, builds the module and runs it on the console.
# Extra arguments go to the module (see: build/default/aom/aom --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default
exec build/default/aom/aom "$@"
