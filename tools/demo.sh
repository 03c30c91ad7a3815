#!/usr/bin/env bash
# Sets up, builds the release preset and decodes the shipped sample, printing
# every frame's header and the output format.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target sonivo_decode
out="${TMPDIR:-/tmp}/sonivo-tone.raw"
build/release/sonivo_decode -v samples/tone.mp3 "$out"
echo "decoded samples/tone.mp3 to $out (raw signed 16-bit little-endian)"
