#!/usr/bin/env bash
# Installs what is missing, builds Murmelot with its tests and runs the whole suite.
# Usage: scripts/test.sh [preset]   (default, asan or tsan; see CMakePresets.json)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

scripts/install-deps.sh

# A disk that fills mid-build makes the linker die with a bus error deep in the log; say it
# first. Figures are a whole build from nothing, rounded up (the sanitizers' checks make every
# test program several times larger).
case "$preset" in
    asan) need_gib=18 build_dir=build-asan ;;
    tsan) need_gib=5 build_dir=build-tsan ;;
    *) need_gib=4 build_dir=build ;;
esac
if [[ ! -d "$build_dir" ]]; then
    free_gib=$(df -P -BG . | awk 'NR == 2 { sub("G", "", $4); print $4 }')
    if ((free_gib < need_gib)); then
        echo "scripts/test.sh: only ${free_gib} GiB free here; the ${preset} build needs about" \
            "${need_gib} GiB" >&2
    fi
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
jobs=$(nproc)
ctest --preset "$preset" --output-on-failure -j "$jobs"
