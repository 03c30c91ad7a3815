#!/bin/sh
# Decode-only throughput of the Layer III benchmark stream.
#
#   bench/bench_layer3.sh [SHARED_DIR] [BUILD_DIR]
#
# Builds sonivo_decode in Release mode, decodes the 60 s stream without
# writing output (best of five runs, CPU time), and counts instructions with
# callgrind when valgrind is installed. Prints seconds of audio per CPU
# second and instructions per output sample (all channels counted), plus the
# share of the Layer III routines (layer3*.cpp).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
shared=${1:-"$here/../shared"}
build=${2:-"$here/build/bench-layer3"}
stream="$shared/bench/bench_l3_cbr128_60s.mp3"
audio_seconds=60
samples=5292000  # 60 s x 44100 Hz x 2 channels

[ -f "$stream" ] || { echo "benchmark stream not found: $stream" >&2; exit 77; }

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONIVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sonivo_decode -j8 >/dev/null
decoder="$build/sonivo_decode"

best=""
for run in 1 2 3 4 5; do
    cpu=$( { /usr/bin/env time -f "%U %S" "$decoder" -q "$stream" 2>&1 >/dev/null; } | tail -n 1 | awk '{print $1 + $2}')
    if [ -z "$best" ] || awk "BEGIN{exit !($cpu < $best)}"; then best=$cpu; fi
done
awk -v t="$best" -v a="$audio_seconds" 'BEGIN{ if (t <= 0) t = 0.01; printf "CPU time: %.3f s, %.0f s of audio per CPU second\n", t, a / t }'

if command -v valgrind >/dev/null 2>&1; then
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" "$decoder" -q "$stream" >/dev/null 2>&1
    total=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/{gsub(",", "", $1); print $1}')
    awk -v ir="$total" -v n="$samples" 'BEGIN{printf "instructions: %d, %.1f per output sample\n", ir, ir / n}'
    callgrind_annotate "$out" | sed -n -E 's/^ *([0-9,]+) .*:(sonivo::(\(anonymous namespace\)::)?(layer3[a-z0-9_]*|imdct36_x4|short_block|idle_subband))\(.*/\1 \2/p' | tr -d , |
        awk -v n="$samples" '{ir = $1; $1 = ""; sum += ir; printf "  %6.1f per sample %s\n", ir / n, $0} END {printf "  %6.1f per sample in the Layer III routines\n", sum / n}'
    rm -f "$out"
fi
