#!/usr/bin/env bash
# Builds the project five times (release; with AddressSanitizer +
# UndefinedBehaviorSanitizer; the portable engine without SIMD kernels and
# without the optional libraries (ALSA, OpenSSL); release with clang instead
# of gcc; the library under ThreadSanitizer with the batch example that
# decodes in eight threads; an aarch64 cross build, tested under qemu-user)
# and runs every test in each build. A build that fails does not stop the others: each one's
# result is recorded, a table at the end shows every build with its result,
# its test count and its time, and the script exits 1 if any build or test
# failed.
#
# The checks that do not depend on the build (source format, include
# direction, generated tables, manual pages: CTest label "tree") run in the
# release build only.
set -uo pipefail
cd "$(dirname "$0")/.."
# Parallel build and test jobs: SONIVO_JOBS, else one per processor.
jobs=${SONIVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Warnings fail the builds here (SONIVO_WERROR=OFF to see them all instead).
werror=${SONIVO_WERROR:-ON}
# SONIVO_PRESETS chooses a subset, e.g. "release sanitize".
presets=${SONIVO_PRESETS:-release sanitize portable clang tsan aarch64}

# The sanitizer build compiles at -O1 with line tables only (-g1): the
# reports still name file and line, the tests run as fast as at -O2, and the
# build takes about half the CPU time (measured: 494 s against 911 s).
#
# The aarch64 cross build runs its unit tests and conformance under
# qemu-user. Left out there: the install tests and the usage example's
# script (they run host programs against target libraries and binaries), the
# network tests (the cross sysroot has no TLS library, which they expect), the
# death tests (a target program starting itself again needs a binfmt handler,
# which is not there) and the iconv comparisons (the cross sysroot has no
# iconv modules). Tests and scripts that start the decode tool or the player
# reach them through emulator wrappers.
aarch64_excluded='^install_package$|^usage_example$|^player_net_|DeathTest|MatchesIconv'

declare -a rows=()
failed=0

# The CTest summary line "N% tests passed, F tests failed out of T" as "T F".
test_counts() {
  local log=$1
  sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\2 \1/p' "$log" | tail -n 1
}

run_preset() {
  local preset=$1 started=$SECONDS log result tests="-" failures="-"
  log=$(mktemp)
  echo "== $preset build"
  local -a select=()
  [ "$preset" = release ] || select=(-LE '^tree$')
  [ "$preset" = aarch64 ] && select+=(-E "$aarch64_excluded")
  if ! cmake --preset "$preset" -DSONIVO_WERROR="$werror" >/dev/null ||
     ! cmake --build --preset "$preset" -j "$jobs"; then
    result="build failed"
  else
    echo "== $preset tests"
    if ctest --preset "$preset" -j "$jobs" "${select[@]}" 2>&1 | tee "$log"; then
      result=passed
    else
      result="tests failed"
    fi
    read -r tests failures <<<"$(test_counts "$log")"
    : "${tests:=-}" "${failures:=-}"
    echo "== $preset: $(python3 tools/count_shared_skips.py "build/$preset/Testing/Temporary/LastTest.log")"
  fi
  rm -f "$log"
  [ "$result" = passed ] || failed=1
  rows+=("$(printf '%-10s %-13s %6s %7s %7s' "$preset" "$result" "$tests" "$failures" "$((SECONDS - started)) s")")
  echo "== $preset: $result in $((SECONDS - started)) s"
}

for preset in $presets; do
  run_preset "$preset"
done

echo
echo "== summary"
printf '%-10s %-13s %6s %7s %7s\n' build result tests failed time
for row in "${rows[@]}"; do echo "$row"; done
exit "$failed"
