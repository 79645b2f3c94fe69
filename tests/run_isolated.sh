#!/usr/bin/env bash
# Runs one test program with a private home: HOME, the XDG folders and TMPDIR all point
# into a fresh folder that is removed afterwards, so no test can read or change the
# developer's real settings, data or temporary files.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/murmelot-test.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$@"
