#!/usr/bin/env bash
# Runs the whole suite several times in a row with 2 × nproc busy processes beside it, as a
# loaded CI machine would: no assertion may depend on how fast the machine runs.
# Usage: scripts/test-under-load.sh [preset] [runs]   (default: default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
runs="${2:-3}"

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

cores=$(nproc)
busy=()
stop_busy() {
    [ "${#busy[@]}" -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
}
trap stop_busy EXIT
for ((i = 0; i < 2 * cores; i++)); do
    sh -c 'while :; do :; done' &
    busy+=($!)
done

load() { cut -d' ' -f1-3 /proc/loadavg; }
failed=0
for ((run = 1; run <= runs; run++)); do
    echo "test-under-load: run $run of $runs ($preset, ${#busy[@]} busy processes), load $(load)"
    started=$SECONDS
    if ctest --preset "$preset" --output-on-failure -j "$cores"; then
        outcome=passed
    else
        outcome=FAILED
        failed=$((failed + 1))
    fi
    echo "test-under-load: run $run $outcome in $((SECONDS - started)) s, load $(load)"
done
echo "test-under-load: $((runs - failed)) of $runs runs passed"
[ "$failed" -eq 0 ]
