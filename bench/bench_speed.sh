#!/bin/sh
# Player decode speed in one run: one table for every figure.
#
#   bench/bench_speed.sh [SHARED_DIR] [BUILD_DIR]
#
# Instructions are counted by callgrind over the whole player, `sonivo -q -t
# FILE`, and divided by the output samples of all channels. For each stream:
# the gross figure, the net figure (minus the start-up, the count of a
# 3-frame run), the figure of every stage (from callgrind's per-function
# counts) and the CPU time (best of RUNS runs, default 5). Then: an exact
# seek into a 1-hour VBR file (wall time, read() calls), `-r 48000`, `-e s24`
# and 8-bit output against plain decoding, 1-byte feeding against 4096-byte
# feeding (bench_feed), the peak RSS, and the start-up (`--version`, 3
# frames). Streams that are not shared are made in a temporary folder by
# repeat_frames.py. Uses the release build in BUILD_DIR (default
# build/release; built when absent). Needs valgrind; strace for read counts.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
shared=${1:-"$here/../shared"}
build=${2:-"$here/build/release"}
runs=${RUNS:-5}

[ -d "$shared/bench" ] || { echo "benchmark streams not found under $shared/bench" >&2; exit 77; }
command -v valgrind >/dev/null 2>&1 || { echo "valgrind not installed" >&2; exit 77; }
if [ ! -x "$build/sonivo" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target sonivo_player -j6 >/dev/null
fi
player="$build/sonivo"
feeder="$build/bench/bench_feed"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ---- Streams.
repeat() { python3 "$here/bench/repeat_frames.py" "$@" >/dev/null; }
repeat "$shared/vectors/l1-fl2.bit" "$tmp/l1_fl2_x100.bit" --times 100
repeat "$shared/vectors/encoded/l3_m25_8k_mono_cbr024.mp3" "$tmp/l3_m25_8k_mono_60s.mp3" --seconds 60
repeat "$shared/vectors/encoded/l3_m2_24k_vbr_v4_js.mp3" "$tmp/l3_m2_24k_vbr_60s.mp3" --seconds 60
repeat "$shared/bench/bench_l3_vbr_v2_60s.mp3" "$tmp/l3_vbr_v2_1h.mp3" --times 60
head -c 1500 "$shared/bench/bench_l3_cbr128_60s.mp3" >"$tmp/three_frames.mp3"

# ---- Counting.
# Total instructions of a command under callgrind; the profile is kept in
# $tmp/last.cg for the stage figures.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$tmp/last.cg" "$@" >/dev/null 2>&1
    callgrind_annotate "$tmp/last.cg" 2>/dev/null | awk '/PROGRAM TOTALS/{gsub(",", "", $1); print $1}'
}

# Output samples of all channels (16-bit output bytes / 2).
samples_of() { echo $(($("$player" -q -s "$1" 2>/dev/null | wc -c) / 2)); }

# Exclusive instructions per stage from the last profile, as
# "bits imdct window dct32 alias stereo rest" (functions matched by name).
stages() {
    callgrind_annotate --threshold=100 "$tmp/last.cg" 2>/dev/null | sed -n '/file:function/,$p' | tail -n +3 |
        awk '
        {
            ir = $1; gsub(",", "", ir); if (ir !~ /^[0-9]+$/) next
            name = $0; sub(/^[ 0-9,]+\([ 0-9.%]+\) +/, "", name)
            if (name ~ /synthesis_matrix|transform16|fast_dct/) s = "dct32"
            else if (name ~ /alias/) s = "alias"
            else if (name ~ /stereo|intensity/) s = "stereo"
            else if (name ~ /layer3_hybrid|imdct|short_block|idle_subband/) s = "imdct"
            else if (name ~ /synth|convert_|window_sums|Sums|float_sums/) s = "window"
            else if (name ~ /decode_spectrum|scale_factors|side_info|huffman|getbits|layer1_decode|layer2_decode|layer12_|requant|dequant|decode_channel/) s = "bits"
            else s = "rest"
            sum[s] += ir
        }
        END { printf "%d %d %d %d %d %d %d\n", sum["bits"], sum["imdct"], sum["window"], sum["dct32"], sum["alias"], sum["stereo"], sum["rest"] }'
}

best_cpu() {  # best CPU milliseconds (task clock) of the command, output discarded
    command -v perf >/dev/null 2>&1 || { echo 0; return; }
    best=""
    i=0
    while [ $i -lt "$runs" ]; do
        perf stat -x, -e task-clock -o "$tmp/time" "$@" >/dev/null 2>&1
        t=$(awk -F, '$3 == "task-clock" {print $1}' "$tmp/time")
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
        i=$((i + 1))
    done
    echo "$best"
}

best_wall() {  # best wall time in milliseconds of the command, output discarded
    best=""
    i=0
    while [ $i -lt "$runs" ]; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t=$(( ($(date +%s%N) - start) / 1000 ))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
        i=$((i + 1))
    done
    awk -v t="$best" 'BEGIN{printf "%.1f", t / 1000}'
}

version_ir=$(count "$player" --version)
startup_ir=$(count "$player" -q -t "$tmp/three_frames.mp3")
startup_stages=$(stages)

echo "instructions per output sample (all channels), sonivo -q -t, callgrind; net = minus start-up ($startup_ir)"
printf '%-24s %6s %6s | %6s %6s %6s %6s %6s %6s %6s %6s | %6s\n' stream gross net bits imdct window dct32 alias stereo rest start "CPU ms"
row() {  # label file
    n=$(samples_of "$2")
    ir=$(count "$player" -q -t "$2")
    st=$(stages)
    cpu=$(best_cpu "$player" -q -t "$2")
    # Stage figures are net of the start-up run's own stage counts.
    echo "$1 $ir $startup_ir $n $st $startup_stages $cpu" | awk '{
        n = $4
        printf "%-24s %6.1f %6.1f |", $1, $2 / n, ($2 - $3) / n
        for (i = 0; i < 7; ++i) { v = ($(5 + i) - $(12 + i)) / n; printf " %6.1f", (v > 0 ? v : 0) }
        printf " %6.1f | %6.1f\n", $3 / n, $19 }'
    eval "ir_$3=$ir n_$3=$n"
}
row l3_cbr128 "$shared/bench/bench_l3_cbr128_60s.mp3" cbr
row l3_vbr_v2 "$shared/bench/bench_l3_vbr_v2_60s.mp3" vbr
row l2_192 "$shared/bench/bench_l2_192_st_60s.mp2" l2
row l1_fl2_x100 "$tmp/l1_fl2_x100.bit" l1
row l3_mpeg2_24k_vbr_60s "$tmp/l3_m2_24k_vbr_60s.mp3" m2
row l3_mpeg25_8k_mono_60s "$tmp/l3_m25_8k_mono_60s.mp3" m25
echo "(bits = bit reading + Huffman + requantisation, imdct = IMDCT + window + overlap, window = synthesis"
echo " window + output; stages net of the start-up run's own counts; start = the 3-frame run's count; CPU = task clock)"

echo
echo "output paths on l3_cbr128, gross instructions against plain decoding ($ir_cbr):"
cbr="$shared/bench/bench_l3_cbr128_60s.mp3"
for opts in "-r 48000 --resample fine" "-r 48000 --resample fast" "-e s24" "-e u8" "-e f32"; do
    # shellcheck disable=SC2086
    ir=$(count "$player" -q -t $opts "$cbr")
    awk -v o="$opts" -v a="$ir" -v b="$ir_cbr" 'BEGIN{printf "  %-24s %6.2fx\n", o, a / b}'
done
if [ -x "$feeder" ]; then
    f1=$(count "$feeder" --benchmark_filter='BM_FeedStream/1$' --benchmark_min_time=0.000001)
    f7=$(count "$feeder" --benchmark_filter='BM_FeedStream/7$' --benchmark_min_time=0.000001)
    f4k=$(count "$feeder" --benchmark_filter='BM_FeedStream/4096$' --benchmark_min_time=0.000001)
    awk -v a="$f1" -v b="$f4k" -v f="$ir_cbr" \
        'BEGIN{printf "  feed 1 byte (bench_feed, one pass): %.2fx file mode -t, %.2fx feeding 4096 bytes\n", a / f, a / b}'
    awk -v a="$f7" -v b="$f4k" -v f="$ir_cbr" \
        'BEGIN{printf "  feed 7 bytes: %.2fx file mode -t, %.2fx feeding 4096 bytes; feed 4096 bytes: %.2fx file mode -t\n", a / f, a / b, b / f}'
else
    echo "  feed: $feeder not built (needs Google Benchmark)"
fi

echo
hour="$tmp/l3_vbr_v2_1h.mp3"
seek_ms=$(best_wall "$player" -q -t -k 68940 -n 10 "$hour")
if command -v strace >/dev/null 2>&1; then
    reads=$(strace -f -c -e trace=read -o "$tmp/strace" "$player" -q -t -k 68940 -n 10 "$hour" >/dev/null 2>&1 &&
        awk '$NF == "read" {print $4}' "$tmp/strace")
else
    reads="(strace not installed)"
fi
echo "exact seek -k 68940 -n 10 into the 1-hour VBR file: $seek_ms ms wall (best of $runs), read() calls: ${reads:-0}"

echo
peak_rss() { /usr/bin/time -o "$tmp/time" -f "%M" "$@" >/dev/null 2>&1; tail -n 1 "$tmp/time"; }
base_rss=$(peak_rss "$player" --version)
rss=$(peak_rss "$player" -q -t "$cbr")
echo "peak RSS: --version $base_rss KiB, -q -t l3_cbr128 $rss KiB (added by decoding $((rss - base_rss)) KiB)"
awk -v v="$version_ir" -v s="$startup_ir" 'BEGIN{printf "start-up: --version %.2f M instructions, -q -t of 3 frames %.2f M\n", v / 1e6, s / 1e6}'
