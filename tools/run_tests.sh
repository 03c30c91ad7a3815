#!/usr/bin/env bash
# Builds the project five times (release; with AddressSanitizer +
# UndefinedBehaviorSanitizer; the portable engine without SIMD kernels and
# without the optional libraries (ALSA, OpenSSL);
# release with clang instead of gcc; an aarch64 cross build, tested under
# qemu-user),
# runs every test in each build, then says how many checks each build
# skipped for lack of the shared test data.
set -euo pipefail
cd "$(dirname "$0")/.."
# Parallel build and test jobs: SONIVO_JOBS, else one per processor.
jobs=${SONIVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Warnings fail the builds here (SONIVO_WERROR=OFF to see them all instead).
werror=${SONIVO_WERROR:-ON}

# The sanitizer build compiles at -O1 with line tables only (-g1): the
# reports still name file and line, the tests run as fast as at -O2, and the
# build takes about half the CPU time (measured: 494 s against 911 s).
#
# The clang build runs the whole suite too: measured on two processors it
# adds 7.1 CPU-minutes (build 4.7, tests 2.5) and 4 minutes of wall time
# (build 2.4, tests 1.7) to the other builds' 37 CPU-minutes.
for preset in release sanitize portable clang; do
  started=$SECONDS
  echo "== $preset build"
  cmake --preset "$preset" -DSONIVO_WERROR="$werror" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
  echo "== $preset: $(python3 tools/count_shared_skips.py "build/$preset/Testing/Temporary/LastTest.log")"
  echo "== $preset: built and tested in $((SECONDS - started)) s"
done

# The aarch64 cross build, its unit tests and conformance under qemu-user.
# Left out there: the install test and the usage example's script (they
# run host programs against target libraries and binaries), the network
# tests (the cross sysroot has no TLS library, which they expect), the death
# tests (a target program starting itself again needs a binfmt handler,
# which is not there) and the iconv comparisons (the cross sysroot has no
# iconv modules). Tests and scripts that start the decode tool or the
# player reach them through emulator wrappers.
started=$SECONDS
echo "== aarch64 build"
cmake --preset aarch64 -DSONIVO_WERROR="$werror" >/dev/null
cmake --build --preset aarch64 -j "$jobs"
echo "== aarch64 tests (qemu-user)"
ctest --preset aarch64 -j "$jobs" \
  -E '^install_package$|^usage_example$|^player_net_|DeathTest|MatchesIconv'
echo "== aarch64: $(python3 tools/count_shared_skips.py build/aarch64/Testing/Temporary/LastTest.log)"
echo "== aarch64: built and tested in $((SECONDS - started)) s"
