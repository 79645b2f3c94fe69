#!/usr/bin/env bash
# Installs what is missing, builds Murmelot and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
app=build/src/murmelot
if [ ! -x "$app" ]; then
    echo "Murmelot has no application window yet: only its libraries and tests are built." >&2
    exit 1
fi
exec "$app" "$@"
