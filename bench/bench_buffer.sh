#!/bin/sh
# CPU cost of the output buffer: `sonivo -b 1024 -s` (player and buffer
# process both counted) against `sonivo -s`, on the 60 s Layer III
# benchmark stream, with the raw output going to /dev/null (writes there
# cost nothing, so this shows the buffer's own cost) and into a pipe that
# the benchmark reads at once (the way raw output is used; the reader's CPU
# is not counted).
#
#   bench/bench_buffer.sh [SHARED_DIR] [BUILD_DIR]
#
# Builds the player in Release mode and runs the two commands in pairs, 41
# times for each sink, each pair in a random order; prints the median and
# the best CPU time (user + system, from wait4, which includes the buffer
# process the player has reaped) and the overhead of the buffer: the median
# of the pairs' ratios (two runs close in time share the machine's load, so
# this is the steadiest figure on a busy machine), and the ratios of the
# medians and of the bests.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
shared=${1:-"$here/../shared"}
build=${2:-"$here/build/bench-buffer"}
stream="$shared/bench/bench_l3_cbr128_60s.mp3"

[ -f "$stream" ] || { echo "benchmark stream not found: $stream" >&2; exit 77; }

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONIVO_BUILD_TESTS=OFF -DSONIVO_FUZZ=OFF >/dev/null
cmake --build "$build" --target sonivo_player -j8 >/dev/null

python3 - "$build/sonivo" "$stream" <<'PY'
import os, random, statistics, subprocess, sys

player, stream = sys.argv[1], sys.argv[2]
commands = {"-s": [player, "-q", "-s", stream], "-b 1024 -s": [player, "-q", "-b", "1024", "-s", stream]}

one_processor = min(os.sched_getaffinity(0))

def cpu_seconds(argv, sink):
    if sink.startswith("/dev/null"):
        pin = (lambda: os.sched_setaffinity(0, {one_processor})) if "one processor" in sink else None
        with open(os.devnull, "wb") as null:
            p = subprocess.Popen(argv, stdout=null, stderr=subprocess.DEVNULL, preexec_fn=pin)
    else:
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        while p.stdout.read(65536):
            pass
        p.stdout.close()
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("%s failed with status %d" % (" ".join(argv), status))
    return usage.ru_utime + usage.ru_stime

for sink in ("/dev/null", "a pipe", "/dev/null, one processor"):
    times = {name: [] for name in commands}
    ratios = []
    for _ in range(41):
        pair = {}
        for name in random.sample(list(commands), len(commands)):
            pair[name] = cpu_seconds(commands[name], sink)
        for name, t in pair.items():
            times[name].append(t)
        ratios.append(pair["-b 1024 -s"] / pair["-s"])
    print("raw output to %s:" % sink)
    for name, t in times.items():
        print("  sonivo %-11s CPU median %.4f s, best %.4f s" % (name, statistics.median(t), min(t)))
    plain, buffered = times["-s"], times["-b 1024 -s"]
    print("  buffer overhead: %+.1f %% (median of pairs), %+.1f %% (medians), %+.1f %% (bests)" %
          (100 * (statistics.median(ratios) - 1), 100 * (statistics.median(buffered) / statistics.median(plain) - 1),
           100 * (min(buffered) / min(plain) - 1)))
PY
