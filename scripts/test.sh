#!/usr/bin/env bash
# Installs what is missing, builds Murmelot with its tests and runs the whole suite.
# Usage: scripts/test.sh [preset]   (default, asan or tsan; see CMakePresets.json)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
jobs=$(nproc)
ctest --preset "$preset" --output-on-failure -j "$jobs"
