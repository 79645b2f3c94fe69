#!/usr/bin/env bash
# Runs a benchmark (any command) against a private PulseAudio daemon: the tests' fixture,
# started in a fresh temporary folder and stopped afterwards, whatever the command does.
#
#   bench/with_pulseaudio.sh [--scale] <command> [arguments…]
#
# The command gets PULSE_SERVER (the daemon's socket) and MURMELOT_BENCH_SOUND_SERVER_PID
# (so a benchmark can count the daemon's processor time too). --scale adds the fixture's
# two 32-input devices.
set -u
here=$(cd "$(dirname "$0")" && pwd)
fixture="$here/../tests/fixtures/pulseaudio_fixture.sh"
option=()
if [ "${1:-}" = --scale ]; then
    option=(--scale)
    shift
fi
[ $# -ge 1 ] || { echo "usage: with_pulseaudio.sh [--scale] <command> [arguments…]" >&2; exit 2; }

state=$(mktemp -d "${TMPDIR:-/tmp}/murmelot-bench-pulse.XXXXXX")
cleanup() {
    "$fixture" stop "$state/daemon" >/dev/null
    rm -rf "$state"
}
trap cleanup EXIT
"$fixture" start "$state/daemon" "${option[@]}" || exit 1

PULSE_SERVER="unix:$state/daemon/native" \
    MURMELOT_BENCH_SOUND_SERVER_PID="$(cat "$state/daemon/daemon.pid")" "$@"
