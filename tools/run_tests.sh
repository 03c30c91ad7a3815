#!/usr/bin/env bash
# Builds the project twice (release, and with AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test in both builds, then says
# how many checks each build skipped for lack of the shared test data.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

for preset in release sanitize; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
  echo "== $preset: $(python3 tools/count_shared_skips.py "build/$preset/Testing/Temporary/LastTest.log")"
done
