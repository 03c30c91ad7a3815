#!/usr/bin/env bash
# Builds the project three times (release; with AddressSanitizer +
# UndefinedBehaviorSanitizer; the portable engine without SIMD kernels),
# runs every test in each build, then says how many checks each build
# skipped for lack of the shared test data.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

for preset in release sanitize portable; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
  echo "== $preset: $(python3 tools/count_shared_skips.py "build/$preset/Testing/Temporary/LastTest.log")"
done
