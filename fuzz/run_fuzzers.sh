#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds, several at once.
#
#   fuzz/run_fuzzers.sh SECONDS [JOBS]
#
# Builds the `fuzz` preset (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build/fuzz, then runs each target on a
# working corpus in build/fuzz/grown/<target> that starts from the seeds in
# fuzz/corpus/<target> (the seeds themselves are never written). JOBS
# targets run at the same time (default 6). An input that crashes, leaks or
# takes more than INPUT_SECONDS (environment, default 20: room for a loaded
# machine, where an input that takes a few milliseconds alone can take
# seconds) is a failure; it is written to build/fuzz/artifacts/<target>/. A
# target that runs no input at all is a failure too. Prints the inputs run,
# executions per second and coverage per target; the exit status is 1 when
# any target failed.
#
# Every path handed to a target is absolute: a harness may change its
# working directory (the remote-control one changes to "/").
#
# Every artifact found should be minimised (fuzz_<target> -minimize_crash=1
# ARTIFACT), fixed, and kept as fuzz/corpus/<target>/crash_<what> (or
# slow_<what> for a time-out) with a unit test in tests/test_hardening*.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)

seconds=${1:?usage: fuzz/run_fuzzers.sh SECONDS [JOBS]}
jobs=${2:-6}
input_seconds=${INPUT_SECONDS:-20}
if ! command -v clang++ >/dev/null; then
  echo "run_fuzzers.sh: clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null

build=$root/build/fuzz
targets=(decode_feed decode_file id3v2 text options equalizer http_response playlist icy remote json_ipc)

# Longer inputs for the decoding targets: a few dozen frames.
max_len_of() {
  case "$1" in
    decode_* | icy) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local t=$1
  local bin=$build/fuzz/fuzz_$t
  [ -x "$bin" ] || { echo "$t: not built" >"$build/logs/$t.log"; return 0; }
  mkdir -p "$build/grown/$t" "$build/artifacts/$t"
  "$bin" -max_total_time="$seconds" -timeout="$input_seconds" -rss_limit_mb=2048 -max_len="$(max_len_of "$t")" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/grown/$t" "$root/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 || true
}

mkdir -p "$build/logs"
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-12s %12s %8s %8s %8s %9s\n' target inputs\ run exec/s edges features failures
for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "$build/artifacts/$t" -type f 2>/dev/null | wc -l)
  printf '%-12s %12s %8s %8s %8s %9s\n' "$t" "${runs:--}" "${rate:--}" "${cov:--}" "${ft:--}" "$found"
  if [ "$found" -gt 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log"; then
    failed=1
    echo "  see $log and $build/artifacts/$t/"
  elif ! [ "${runs:-0}" -gt 0 ] 2>/dev/null; then
    failed=1
    echo "  ran no input: see $log"
  fi
done
exit "$failed"
