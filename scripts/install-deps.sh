#!/usr/bin/env bash
# Installs every Debian 12 package Murmelot needs to build, run and test.
# Idempotent: installs only what is missing. Runs as root, or through sudo otherwise.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config git clang-format
    # the linker the build prefers (links the ~190 test and benchmark programs much faster)
    lld
    # Qt 6.4
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    # the tests switch Qt's platform accessibility on as a screen reader's bridge does
    qt6-base-private-dev
    # symbolic icons (SVG) and the fonts the windows draw Chinese text and emoji with
    qt6-svg-dev fonts-noto-cjk fonts-noto-color-emoji
    # benchmarks (gnuplot draws the scale benchmark's figures)
    libbenchmark-dev gnuplot-nox
    # platform layers: audio, MIDI, D-Bus, speech, translation, text
    libpulse-dev librtmidi-dev libasound2-dev libicu-dev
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
    # video), the hand-pose models (OpenCV DNN; XNNPACK runs the built-in ones several times
    # faster, without a thread pool of its own) and the generator of its test model
    qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
    libopencv-dnn-dev libopencv-imgproc-dev python3-onnx libxnnpack-dev libpthreadpool-dev
)

# The hand models gesture input runs out of the box: the npm package @mediapipe/hands
# (Apache-2.0), pinned and checked, unpacked into .cache/hand-model: the hand-landmark model,
# and the palm detector cut out of the package's packed assets by the file index its loader
# script carries. The build converts both TFLite models to the ONNX form the detector loads.
# Without them (no npm, no registry) everything else still builds and the operator supplies
# a model (README).
hand_model_package="@mediapipe/hands@0.4.1675469240"
hand_model_sha256="bdd5be939c60cbd72a49f4b6141407683cf2a67263598e1a44757d70b3dfcb8a"
fetch_hand_model() {
    local dir tarball
    dir="$(cd "$(dirname "$0")/.." && pwd)/.cache/hand-model"
    [ -f "$dir/hand_landmark_lite.tflite" ] && [ -f "$dir/palm_detection_lite.tflite" ] && return 0
    if ! command -v npm >/dev/null; then
        echo "install-deps: npm is missing: no built-in hand-pose model" >&2
        return 0
    fi
    echo "install-deps: fetching the hand-pose model $hand_model_package"
    mkdir -p "$dir"
    rm -f "$dir"/*.tgz
    if ! npm pack --silent "$hand_model_package" --pack-destination "$dir" >/dev/null; then
        echo "install-deps: could not fetch $hand_model_package: no built-in hand-pose model" >&2
        return 0
    fi
    tarball=("$dir"/*.tgz)
    if ! echo "$hand_model_sha256  ${tarball[0]}" | sha256sum --check --status; then
        echo "install-deps: $hand_model_package does not match its checksum: not used" >&2
        rm -f "${tarball[@]}"
        return 0
    fi
    tar -xzf "${tarball[0]}" -C "$dir" --strip-components=1 \
        package/hand_landmark_lite.tflite package/package.json \
        package/hands_solution_packed_assets.data package/hands_solution_packed_assets_loader.js
    chmod u+w,a+r "$dir"/*
    rm -f "${tarball[@]}"
    if ! python3 - "$dir" <<'PY'
import json, os, re, sys
folder = sys.argv[1]
loader = open(os.path.join(folder, 'hands_solution_packed_assets_loader.js')).read()
index = json.loads(re.search(r'loadPackage\((\{.*\})\);', loader).group(1))
packed = open(os.path.join(folder, 'hands_solution_packed_assets.data'), 'rb').read()
(entry,) = [f for f in index['files'] if f['filename'].endswith('/palm_detection_lite.tflite')]
model = packed[entry['start']:entry['end']]
if len(model) != entry['end'] - entry['start'] or model[4:8] != b'TFL3':
    raise SystemExit('the packed assets hold no palm detector')
with open(os.path.join(folder, 'palm_detection_lite.tflite'), 'wb') as out:
    out.write(model)
PY
    then
        echo "install-deps: no palm detector in $hand_model_package: hands are found only" \
            "in the middle of the picture" >&2
    fi
    rm -f "$dir/hands_solution_packed_assets.data" "$dir/hands_solution_packed_assets_loader.js"
}

# The check below takes seconds (one dpkg query per package), so a run whose inputs are
# those of the last successful run skips it: this script, the package database (any install
# or removal changes it) and whether the hand-pose model is there. The stamp lives in the
# tree's ignored .cache folder; a fresh checkout has none and checks everything.
root="$(cd "$(dirname "$0")/.." && pwd)"
stamp="$root/.cache/install-deps.stamp"
stamp_key() {
    local model=absent
    [ -f "$root/.cache/hand-model/hand_landmark_lite.tflite" ] && model=present
    printf '%s %s %s\n' "$(sha256sum "$0" | cut -d' ' -f1)" \
        "$(stat -c '%Y.%s' /var/lib/dpkg/status 2>/dev/null || echo none)" "$model"
}
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(stamp_key)" ]; then
    exit 0
fi
write_stamp() {
    mkdir -p "$root/.cache"
    stamp_key >"$stamp"
}

echo "install-deps: checking ${#packages[@]} Debian packages"
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    fetch_hand_model
    write_stamp
    exit 0
fi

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
if [ "$status" -eq 0 ]; then
    fetch_hand_model
    write_stamp
fi
exit "$status"
