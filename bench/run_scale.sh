#!/usr/bin/env bash
# Runs the scale benchmark against the PulseAudio fixture in its scale mode (two devices of
# 32 inputs) and writes its figures under the build folder:
#   <build>/bench_scale/scale.csv   one row per channel count (0: the process alone)
#   <build>/bench_scale/scale.png   processor time, memory, threads and context switches
#   <build>/bench_scale/scale.txt   the benchmark's report, goals included
#
#   bench/run_scale.sh [build folder]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bench="$build/bench/bench_scale"
[ -x "$bench" ] || { echo "run_scale: $bench is missing: build the benchmarks first" >&2; exit 1; }
command -v gnuplot >/dev/null || { echo "run_scale: gnuplot is missing (scripts/install-deps.sh)" >&2; exit 1; }
out="$build/bench_scale"
mkdir -p "$out"

"$here/with_pulseaudio.sh" --scale "$bench" --csv="$out/scale.csv" | tee "$out/scale.txt" |
    grep -v -E '^(ℹ️|✅|🛑|⚠️|🎙️|com\.murmelot)'

# The process without channels (the first row): where the per-channel goal lines start.
base_threads=$(awk -F, 'NR == 2 { print $7 }' "$out/scale.csv")
base_switches=$(awk -F, 'NR == 2 { print $8 }' "$out/scale.csv")
base_rss=$(awk -F, 'NR == 2 { print $6 }' "$out/scale.csv")

gnuplot <<GNUPLOT
set terminal pngcairo size 1400,1000 font ",11"
set output "$out/scale.png"
set datafile separator ","
set key top left opaque box
set grid
set xlabel "channels"
set xtics (1, 4, 8, 16, 32, 64)
set xrange [-1:66]
set multiplot layout 2,2 title "Whisper road on device capture: scale (medians over repeated windows)"
set title "processor time (% of one core)"
set object 1 circle at 16, 2 size 0.6 front fillstyle solid fillcolor "red"
set label 1 "goal: 16 idle channels at 2 %" at 17, 5 front
plot "$out/scale.csv" using 1:2 with linespoints title "idle", \
     "" using 1:3 with linespoints title "speech on 3 inputs", \
     "" using 1:4 with linespoints title "parec, 32 channels of device A", \
     "" using 1:5 with linespoints title "sound server (idle)"
unset object 1
unset label 1
set title "resident memory (MB)"
plot "$out/scale.csv" using 1:6 with linespoints title "VmRSS", \
     "" using 1:(\$1 * 1.5 + $base_rss) with lines dashtype 2 title "goal: 1.5 MB per idle channel"
set title "threads"
plot "$out/scale.csv" using 1:7 with linespoints title "threads", \
     "" using 1:(\$1 + 6 + $base_threads) with lines dashtype 2 title "goal: 1 per channel + 6"
set title "context switches per second"
plot "$out/scale.csv" using 1:8 with linespoints title "idle", \
     "" using 1:9 with linespoints title "speech on 3 inputs", \
     "" using 1:(\$1 * 30 + $base_switches) with lines dashtype 2 title "goal: 30 per idle channel"
unset multiplot
GNUPLOT
echo "run_scale: $out/scale.csv, $out/scale.png, $out/scale.txt"
