#!/usr/bin/env bash
# Builds the project four times (release; with AddressSanitizer +
# UndefinedBehaviorSanitizer; the portable engine without SIMD kernels; an
# aarch64 cross build, tested under qemu-user),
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

# The aarch64 cross build, its unit tests and conformance under qemu-user.
# Left out there: the Python-driven player tests and the install test (they
# run host programs against target binaries), tests whose program starts
# another target program (no binfmt handler: a death test, the usage
# example, the tag layout runs of the player) and the iconv comparisons
# (the cross sysroot has no iconv modules).
echo "== aarch64 build"
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs"
echo "== aarch64 tests (qemu-user)"
ctest --preset aarch64 -j "$jobs" \
  -E '^player_|^install_package$|^usage_example$|DeathTest|EntriesPcmGainsAndMessages|MatchesIconv'
echo "== aarch64: $(python3 tools/count_shared_skips.py build/aarch64/Testing/Temporary/LastTest.log)"
