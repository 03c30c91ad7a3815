#!/bin/sh
# Player decode speed and memory in one run, for the three benchmark streams:
#
#   bench/bench_speed.sh [SHARED_DIR] [BUILD_DIR]
#
# - instructions per output sample (all channels counted) of `sonivo -q -t`,
#   counted by callgrind when valgrind is installed, with the top routines,
#   and those of `-r 48000` with each resampler as a multiple of them;
# - wall time of `sonivo -q -t` and of `sonivo -q -s > /dev/null` (best of
#   RUNS runs, default 7) and their ratio;
# - peak RSS added by decoding: `sonivo -q -t` minus `sonivo --version`.
# Uses the release build in BUILD_DIR (default build/release; built when
# absent).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
shared=${1:-"$here/../shared"}
build=${2:-"$here/build/release"}
runs=${RUNS:-7}
samples=5292000  # 60 s x 44100 Hz x 2 channels, the same for all three streams

[ -d "$shared/bench" ] || { echo "benchmark streams not found under $shared/bench" >&2; exit 77; }
if [ ! -x "$build/sonivo" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target sonivo_player -j6 >/dev/null
fi
player="$build/sonivo"

measure=$(mktemp)
trap 'rm -f "$measure"' EXIT

best_wall() {  # best wall time in seconds of the command, stdout to /dev/null
    best=""
    i=0
    while [ $i -lt "$runs" ]; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t=$(( ($(date +%s%N) - start) / 1000 ))  # microseconds
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
        i=$((i + 1))
    done
    echo "$best"
}

peak_rss() {  # peak RSS in KiB
    /usr/bin/time -o "$measure" -f "%M" "$@" >/dev/null 2>&1
    tail -n 1 "$measure"
}

base_rss=$(peak_rss "$player" --version)
echo "start-up peak RSS (sonivo --version): $base_rss KiB"
for stream in bench_l3_cbr128_60s.mp3 bench_l3_vbr_v2_60s.mp3 bench_l2_192_st_60s.mp2; do
    path="$shared/bench/$stream"
    echo "== $stream"
    if command -v valgrind >/dev/null 2>&1; then
        out=$(mktemp)
        valgrind --tool=callgrind --callgrind-out-file="$out" "$player" -q -t "$path" >/dev/null 2>&1
        total=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/{gsub(",", "", $1); print $1}')
        awk -v ir="$total" -v n="$samples" 'BEGIN{printf "instructions per output sample (-t): %.1f\n", ir / n}'
        callgrind_annotate "$out" 2>/dev/null | sed -n '/file:function/,$p' | sed -n '3,8p' |
            sed -e 's/(anonymous namespace)/anon/g' -E -e 's/^ *([0-9,]+) +\([ 0-9.%]+\) +[^:]*:([^(]*).*/\1 \2/' | tr -d , |
            awk -v n="$samples" 'NF >= 2 {ir = $1; $1 = ""; printf "  %5.1f%s\n", ir / n, $0}'
        rm -f "$out"
        # Rate conversion to 48 kHz with each resampler, against plain decoding.
        for mode in fine fast; do
            valgrind --tool=callgrind --callgrind-out-file="$out" "$player" -q -t -r 48000 --resample $mode "$path" >/dev/null 2>&1
            converted=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/{gsub(",", "", $1); print $1}')
            awk -v ir="$converted" -v plain="$total" -v m="$mode" \
                'BEGIN{printf "instructions with -r 48000 --resample %s: %.2fx plain decoding\n", m, ir / plain}'
            rm -f "$out"
        done
    else
        echo "instructions: valgrind not installed"
    fi
    t=$(best_wall "$player" -q -t "$path")
    s=$(best_wall "$player" -q -s "$path")
    awk -v t="$t" -v s="$s" 'BEGIN{printf "wall time (best of runs): -t %.1f ms, -s %.1f ms (-s/-t %.2f)\n", t / 1000, s / 1000, (t > 0 ? s / t : 0)}'
    rss=$(peak_rss "$player" -q -t "$path")
    echo "peak RSS: $rss KiB, added by decoding: $((rss - base_rss)) KiB"
done
