#!/usr/bin/env bash
# Sets up, builds the release preset and plays the shipped sample into a WAV
# file with the sonivo player, which prints what it knows of the stream.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target sonivo_player
out="${TMPDIR:-/tmp}/sonivo-tone.wav"
build/release/sonivo -w "$out" samples/tone.mp3
echo "wrote $out (WAV, 16-bit, the stream's rate and channels)"
