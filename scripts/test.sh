#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite in four
# stages: the optimised build's tests, the tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer, the fuzz targets (built with clang) on their
# regression inputs, and the threaded decoder test under ThreadSanitizer.
#
# Each stage's output goes to build/test-logs/STAGE.log; what failed is shown
# from it. The end is one line per stage and, last, the tests of all stages
# together: "N passed, N failed". The status is 1 when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"

summary=()
total_passed=0
total_failed=0
any_failed=0

# Adds one stage's line: name, passed, failed, and the stage's status (0 ok).
# A stage that failed with no test failed (its build, a crash) counts as one
# failed test, so the closing line never reads as a success when it is not.
record() {
  local name=$1 passed=$2 failed=$3 ok=$4
  if [ "$ok" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  local verdict="ok"
  if [ "$ok" -ne 0 ] || [ "$failed" -ne 0 ]; then
    verdict="FAILED"
    any_failed=1
  fi
  summary+=("$(printf '%-18s %-6s %d passed, %d failed (log: %s/%s.log)' \
    "$name" "$verdict" "$passed" "$failed" "$logs" "$name")")
}

# The counts of a ctest run from its closing line "..., N tests failed out of M".
ctest_counts() {
  local line total failed
  line=$(grep -E 'tests? failed out of [0-9]+' "$1" | tail -1)
  total=$(sed -nE 's/.*failed out of ([0-9]+).*/\1/p' <<<"$line")
  failed=$(sed -nE 's/.* ([0-9]+) tests? failed out of.*/\1/p' <<<"$line")
  echo "$(( ${total:-0} - ${failed:-0} )) ${failed:-0}"
}

# A ctest stage: configure, build, test. Arguments: name, build folder,
# extra ctest options, then the cmake options.
ctest_stage() {
  local name=$1 dir=$2 test_opts=$3
  shift 3
  local log="$logs/$name.log" ok=0
  echo "== $name: building in $dir and testing ($log)"
  {
    cmake -S . -B "$dir" "$@" -DNV_BUILD_TESTS=ON &&
      cmake --build "$dir" -j"$jobs" &&
      # shellcheck disable=SC2086
      ctest --test-dir "$dir" -j"$jobs" --output-on-failure $test_opts
  } >"$log" 2>&1 || ok=1
  read -r passed failed < <(ctest_counts "$log")
  if [ "$ok" -ne 0 ]; then
    grep -E '^\s*[0-9]+ - |error:|\*\*\*' "$log" | tail -40
  fi
  record "$name" "$passed" "$failed" "$ok"
}

ctest_stage release build/release "" -DCMAKE_BUILD_TYPE=Release

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest_stage sanitizers build/sanitize "-LE slow" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNV_SANITIZE=ON -DNV_BUILD_BENCH=OFF

# The fuzz targets: one test each, its whole regression corpus replayed.
echo "== fuzz-replay: building build/fuzz and replaying tests/fuzz/corpus ($logs/fuzz-replay.log)"
ok=0
NV_FUZZ_BUILD_JOBS="$jobs" scripts/fuzz.sh --regress >"$logs/fuzz-replay.log" 2>&1 || ok=1
passed=$(grep -c '^fuzz_.*regression inputs passed$' "$logs/fuzz-replay.log")
failed=$(grep -c '^fuzz_.*FAILED on its regression inputs' "$logs/fuzz-replay.log")
[ "$ok" -eq 0 ] || grep -A40 'FAILED on its regression inputs' "$logs/fuzz-replay.log" | tail -40
record fuzz-replay "$passed" "$failed" "$ok"

# Decoder handles of both builds on parallel threads, under ThreadSanitizer:
# only the one test program is built.
echo "== thread-sanitizer: building build/tsan and running the threaded decoder test" \
  "($logs/thread-sanitizer.log)"
ok=0
{
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_SANITIZE_THREAD=ON \
    -DNV_BUILD_BENCH=OFF -DNV_BUILD_TESTS=ON &&
    cmake --build build/tsan -j"$jobs" --target test_pipeline_nvdec_threads &&
    TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/pipeline/nvdec/test_pipeline_nvdec_threads
} >"$logs/thread-sanitizer.log" 2>&1 || ok=1
passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$logs/thread-sanitizer.log" | tail -1)
failed=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:.*/\1/p' \
  "$logs/thread-sanitizer.log" | tail -1)
[ "$ok" -eq 0 ] || tail -40 "$logs/thread-sanitizer.log"
record thread-sanitizer "${passed:-0}" "${failed:-0}" "$ok"

echo
printf '%s\n' "${summary[@]}"
echo "$total_passed passed, $total_failed failed"
exit "$any_failed"
