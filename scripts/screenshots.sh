#!/usr/bin/env bash
# Renders every window in English and Chinese, light and dark, into build/screenshots/
# (offscreen, in a private home, so no real settings are read or changed). Look at them
# after every change to a view.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target murmelot_screenshots
out="$PWD/build/screenshots"
rm -rf "$out"
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen tests/run_isolated.sh build/tests/screenshots/murmelot_screenshots "$out"
echo "screenshots: $out"
