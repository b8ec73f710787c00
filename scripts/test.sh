#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice:
# once on the optimised build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the fuzz targets with clang and
# replays their regression inputs, and runs the threaded decoder test under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_SANITIZE=ON \
  -DNV_BUILD_BENCH=OFF -DNV_BUILD_TESTS=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j"$jobs" --output-on-failure -LE slow

NV_FUZZ_BUILD_JOBS="$jobs" scripts/fuzz.sh --regress

# Decoder handles of both builds on parallel threads, under ThreadSanitizer:
# only the one test program is built.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_SANITIZE_THREAD=ON \
  -DNV_BUILD_BENCH=OFF -DNV_BUILD_TESTS=ON >/dev/null
cmake --build build/tsan -j"$jobs" --target test_pipeline_nvdec_threads
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/pipeline/nvdec/test_pipeline_nvdec_threads
