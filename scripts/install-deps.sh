#!/usr/bin/env bash
# Installs every Debian 12 package Murmelot needs to build, run and test.
# Idempotent: installs only what is missing. Runs as root, or through sudo otherwise.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config git clang-format
    # Qt 6.4
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    # symbolic icons (SVG) and the fonts the windows draw Chinese text and emoji with
    qt6-svg-dev fonts-noto-cjk fonts-noto-color-emoji
    # benchmarks (gnuplot draws the scale benchmark's figures)
    libbenchmark-dev gnuplot-nox
    # platform layers: audio, MIDI, D-Bus, speech, translation, text
    libpulse-dev librtmidi-dev libicu-dev
    libpocketsphinx-dev pocketsphinx-en-us apertium apertium-eng-spa
    # offline engines: model archives, recognition server connection
    libarchive-dev qt6-websockets-dev
    # test services and test audio
    pulseaudio pulseaudio-utils dbus dbus-x11 espeak-ng sox
    # service discovery (the tests run their own daemon in a private network namespace:
    # iproute2 and util-linux's unshare make it, dbus-daemon is its system bus); the plug-in
    # link's Opus audio
    libavahi-client-dev avahi-daemon iproute2 util-linux libopus-dev
    # dummy JACK server for the MIDI round trip
    jackd1
    # the dashboard's browser test and its load benchmark (load generator, reference server)
    chromium-headless-shell wrk nginx-light
    # gesture input: the camera (Qt Multimedia over GStreamer; gst-launch makes the test
    # video), the hand-pose model (OpenCV DNN) and the generator of its test model
    qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
    libopencv-dnn-dev libopencv-imgproc-dev python3-onnx
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo for: ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
# Packages such as avahi-daemon start their service when installed; a test machine must not
# start a daemon that announces itself on the real network, so services stay stopped while
# installing (the tests start their own, in private namespaces).
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    own_policy=1
fi
status=0
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
[ "$own_policy" -eq 1 ] && "${as_root[@]}" rm -f "$policy"
exit "$status"
