#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (build/fuzz) and
# either fuzzes them or replays their regression inputs.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [TARGET...]   fuzz each target
#   scripts/fuzz.sh --regress [TARGET...]                   replay corpus/ only
#   scripts/fuzz.sh --merge [TARGET...]                     add what fuzzing learnt
#
# --merge adds to tests/fuzz/corpus/TARGET the inputs of build/fuzz-work*/TARGET/corpus
# that reach code (edges, not counts) the committed ones do not (-merge=1).
#
# TARGET is a name without the fuzz_ prefix (wav_read, front_options_opera,
# ...); the default is every target. Fuzzing starts from the committed inputs
# in tests/fuzz/corpus/TARGET (and the reader fixtures of tests/data for the
# two readers), keeps what it learns in build/fuzz-work/TARGET/corpus, writes
# findings there as crash-*, leak-*, timeout-* or oom-* files, and prints how
# many inputs each target ran (NV_FUZZ_WORK names another folder than
# build/fuzz-work). Defaults: 600 s per target, 5 at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
parallel=5
regress=0
merge=0
while (($#)); do
  case "$1" in
    -t) seconds="$2"; shift 2 ;;
    -j) parallel="$2"; shift 2 ;;
    --regress) regress=1; shift ;;
    --merge) merge=1; shift ;;
    -*) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [--regress | --merge] [TARGET...]" >&2; exit 2 ;;
    *) break ;;
  esac
done

all=(wav_read iq_read callsign opera_check nolva_check pi4_message known_list_opera
  known_list_nolva front_options_opera front_options_nolva zintad_options)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_FUZZ=ON \
  -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"${NV_FUZZ_BUILD_JOBS:-4}" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if ((regress)); then
  failed=0
  passed=0
  for t in "${targets[@]}"; do
    inputs=("$PWD"/tests/fuzz/corpus/"$t"/*)
    if ! build/fuzz/tests/fuzz/fuzz_"$t" -close_fd_mask=3 "${inputs[@]}" >"build/fuzz/$t.log" 2>&1; then
      echo "fuzz_$t: FAILED on its regression inputs (build/fuzz/$t.log)"
      tail -40 "build/fuzz/$t.log"
      failed=$((failed + 1))
    else
      echo "fuzz_$t: ${#inputs[@]} regression inputs passed"
      passed=$((passed + 1))
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
  ((failed == 0))
  exit
fi

if ((merge)); then
  for t in "${targets[@]}"; do
    before=$(ls tests/fuzz/corpus/"$t" | wc -l)
    build/fuzz/tests/fuzz/fuzz_"$t" -merge=1 -use_counters=0 -close_fd_mask=3 "$PWD/tests/fuzz/corpus/$t" \
      "$PWD"/build/fuzz-work*/"$t"/corpus >"build/fuzz/$t.merge.log" 2>&1
    echo "fuzz_$t: $before + $(($(ls tests/fuzz/corpus/"$t" | wc -l) - before)) inputs"
  done
  exit 0
fi

work="${NV_FUZZ_WORK:-$PWD/build/fuzz-work}"
run_one() {
  local t="$1" seconds="$2" work="$3"
  local dir="$work/$t"
  mkdir -p "$dir/corpus"
  local seeds=("$PWD/tests/fuzz/corpus/$t")
  case "$t" in wav_read | iq_read) seeds+=("$PWD/tests/data") ;; esac
  local rc=0
  build/fuzz/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "${seeds[@]}" \
    >"$dir/log" 2>&1 || rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  echo "fuzz_$t: status $rc, ${runs:-?} inputs in ${seconds} s, corpus $(ls "$dir/corpus" | wc -l)"
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$work"
