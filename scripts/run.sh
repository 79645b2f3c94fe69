#!/usr/bin/env bash
# Installs what is missing, builds Murmelot and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target murmelot
exec build/src/murmelot "$@"
