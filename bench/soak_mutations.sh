#!/usr/bin/env bash
# Long-run soak: decodes randomly mutated conformance streams with the
# decode tool built with AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   bench/soak_mutations.sh [COUNT] [SEED]
#
# COUNT streams (default 1000) are made from the streams in
# $SONIVO_SHARED_DIR/vectors (default ../shared/vectors) by bit flips,
# random bytes, truncations at both ends, and frames spliced in from streams
# of other layers, versions and rates; each is decoded with one of several
# output settings (encodings, mono, 2:1, 4:1, N-to-M, feed mode in small
# pieces). Any sanitizer report, crash, or a decode running longer than
# 60 seconds fails the soak; the offending streams are kept in
# $SOAK_BUILD/soak-failures with the command that decodes them. The same
# SEED makes the same streams.
#
# SOAK_BUILD names the sanitizer build folder (default build/sanitize, the
# `sanitize` preset, which is configured and built when it is missing);
# SOAK_JOBS the number of decodes at once (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-1000}
seed=${2:-1}
shared=${SONIVO_SHARED_DIR:-../shared}
build=${SOAK_BUILD:-build/sanitize}
jobs=${SOAK_JOBS:-6}

if [ ! -d "$shared/vectors" ]; then
  echo "soak: no conformance streams in $shared/vectors" >&2
  exit 77
fi
if [ ! -x "$build/sonivo_decode" ]; then
  if [ "$build" = build/sanitize ]; then
    cmake --preset sanitize >/dev/null
  else
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONIVO_SANITIZE=ON >/dev/null
  fi
fi
cmake --build "$build" --target sonivo_decode -j "$jobs" >/dev/null
decoder=$build/sonivo_decode

work=$(mktemp -d)
trap '[ -n "${SOAK_KEEP:-}" ] || rm -rf "$work"' EXIT
failures=$build/soak-failures
rm -rf "$failures"

# Makes the mutated streams and one decode command line per stream.
python3 - "$shared/vectors" "$work" "$count" "$seed" <<'EOF'
import os
import random
import sys

vectors, work, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)

names = sorted(os.path.join(d, f) for d, _, files in os.walk(vectors) for f in files
               if f.endswith((".bit", ".mp3", ".mp2")))
streams = [open(n, "rb").read() for n in names]

BITRATES = {  # kbit/s by (MPEG-1?, layer)
    (True, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (True, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (True, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (False, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (False, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
BITRATES[(False, 3)] = BITRATES[(False, 2)]
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frame_length(data, pos):
    """Length of the frame whose header is at pos, or 0."""
    if pos + 4 > len(data) or data[pos] != 0xFF or (data[pos + 1] & 0xE0) != 0xE0:
        return 0
    version = (data[pos + 1] >> 3) & 3
    layer = 4 - ((data[pos + 1] >> 1) & 3)
    index = data[pos + 2] >> 4
    rate_code = (data[pos + 2] >> 2) & 3
    padding = (data[pos + 2] >> 1) & 1
    if version == 1 or layer == 4 or index in (0, 15) or rate_code == 3:
        return 0
    mpeg1 = version == 3
    kbps = BITRATES[(mpeg1, layer)][index]
    rate = RATES[version][rate_code]
    if layer == 1:
        return (12000 * kbps // rate + padding) * 4
    if layer == 3 and not mpeg1:
        return 72000 * kbps // rate + padding
    return 144000 * kbps // rate + padding


def frame_starts(data):
    starts, pos = [], 0
    while pos < len(data) and len(starts) < 4000:
        n = frame_length(data, pos)
        if n:
            starts.append(pos)
            pos += n
        else:
            pos += 1
    return starts


starts = [frame_starts(s) for s in streams]


def frames_of(i, count):
    """Bytes of `count` whole frames from a random place of stream i."""
    s, st = streams[i], starts[i]
    if len(st) < 2:
        at = rng.randrange(len(s))
        return s[at:at + rng.randint(100, 3000)]
    k = rng.randrange(len(st) - 1)
    end = st[min(k + count, len(st) - 1)]
    return s[st[k]:end]


def mutate(i):
    data = bytearray(streams[i])
    kinds = rng.sample(["flip", "bytes", "cut", "head", "splice", "splice", "interleave"], rng.randint(1, 3))
    for kind in kinds:
        if not data:
            break
        if kind == "flip":
            for _ in range(rng.choice([1, 4, 32, 256])):
                p = rng.randrange(len(data))
                data[p] ^= 1 << rng.randrange(8)
        elif kind == "bytes":
            for _ in range(rng.randint(1, 64)):
                data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == "cut":
            del data[rng.randrange(len(data)):]
        elif kind == "head":
            del data[:rng.randrange(min(len(data), 5000))]
        elif kind == "splice":
            # Frames of another layer, version or rate at a frame boundary
            # (or anywhere), or in place of some frames.
            donor = frames_of(rng.randrange(len(streams)), rng.randint(1, 8))
            st = starts[i]
            at = rng.choice(st) if st and rng.random() < 0.7 else rng.randrange(len(data) + 1)
            at = min(at, len(data))
            drop = rng.choice([0, 0, len(donor)])
            data[at:at + drop] = donor
        elif kind == "interleave":
            # Alternating runs of frames from two streams.
            other = rng.randrange(len(streams))
            mixed = bytearray()
            for _ in range(rng.randint(4, 30)):
                mixed += frames_of(rng.choice([i, other]), rng.randint(1, 4))
            data = mixed
    return bytes(data[:200000]), "+".join(kinds)


settings = [
    [], ["-e", "f32"], ["-e", "u8", "-m"], ["-e", "s24", "-d", "1"], ["-e", "s32", "-d", "2"],
    ["-r", "12345"], ["-e", "ulaw", "-r", "8000"], ["-f", "7"], ["-f", "417", "-e", "f32"],
    ["-f", "1", "-m"], ["-e", "alaw", "-d", "1", "-m"], ["-r", "96000", "-e", "s16"],
]
with open(os.path.join(work, "jobs"), "w") as jobs:
    for n in range(count):
        i = rng.randrange(len(streams))
        data, kinds = mutate(i)
        path = os.path.join(work, "s%04d" % n)
        with open(path, "wb") as f:
            f.write(data)
        opts = rng.choice(settings)
        # Feeding one byte at a time is slow: only for short streams.
        if "-f" in opts and opts[opts.index("-f") + 1] == "1":
            data = data[:20000]
            with open(path, "wb") as f:
                f.write(data)
        jobs.write("%s\t%s\t%s %s\n" % (path, " ".join(opts), os.path.basename(names[i]), kinds))
EOF

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
export SOAK_DECODER=$decoder SOAK_FAILURES=$failures

# Decodes one stream; prints a line for each failure.
decode_one() {
  local path=$1 opts=$2 what=$3 status=0
  # shellcheck disable=SC2086
  timeout 60 "$SOAK_DECODER" -q $opts "$path" >/dev/null 2>"$path.err" || status=$?
  # Decode errors (status 1) are expected for damaged streams; sanitizer
  # reports, crashes and time-outs are not.
  if [ "$status" -gt 1 ] || grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error' "$path.err"; then
    mkdir -p "$SOAK_FAILURES"
    cp "$path" "$path.err" "$SOAK_FAILURES/"
    echo "$SOAK_DECODER -q $opts $SOAK_FAILURES/$(basename "$path")  # status $status, $what" \
      >>"$SOAK_FAILURES/commands"
    echo "FAIL status $status: $(basename "$path") ($what, options: ${opts:-none})"
  fi
  rm -f "$path" "$path.err"
}
export -f decode_one

start=$(date +%s)
tr '\n' '\0' <"$work/jobs" | xargs -0 -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r p o w <<<"$1"; decode_one "$p" "$o" "$w"' _ {} \
  | tee "$work/failed"
failed=$(wc -l <"$work/failed")
echo "soak: $count mutated streams (seed $seed) decoded in $(( $(date +%s) - start )) s, $failed with a report"
[ "$failed" -eq 0 ]
