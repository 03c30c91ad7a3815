#!/bin/sh
# SHA-256 of the decode of every conformance and encoder-made stream in a
# fixed set of output options, one line per stream and option set:
#
#   tools/output_digest.sh [SHARED_DIR] [BUILD_DIR] > digests.txt
#
# Run it before and after a change that must not alter the output and
# compare the two files (diff). Uses BUILD_DIR/sonivo_decode (default
# build/release). A decode that fails is listed as decode-failed: some
# option sets do not apply to every stream (4:1 below the lowest rate).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
vectors="${1:-$root/../shared}/vectors"
decoder="${2:-$root/build/release}/sonivo_decode"
[ -x "$decoder" ] || { echo "not built: $decoder" >&2; exit 1; }

# name|options
option_sets='s16|-e s16
f32|-e f32
mono|-m
2:1|-d 1
4:1|-d 2
48k|-r 48000
s8|-e s8
ulaw|-e ulaw
s24|-e s24
feed417|-f 417'

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for stream in "$vectors"/*.bit "$vectors"/encoded/*.mp2 "$vectors"/encoded/*.mp3; do
    echo "$option_sets" | while IFS='|' read -r name options; do
        # shellcheck disable=SC2086
        if "$decoder" -q $options "$stream" "$out" 2>/dev/null; then
            digest=$(sha256sum "$out" | cut -d' ' -f1)
        else
            digest="decode-failed"
        fi
        echo "$(basename "$stream") $name $digest"
    done
done
