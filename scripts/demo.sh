#!/usr/bin/env bash
# Installs what is missing, builds the programs and decodes the sample recording.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target kerrad nolvad zintad
sample=examples/opera_op05.wav
echo "+ build/release/frontend/kerrad $sample"
status=0
build/release/frontend/kerrad "$sample" || status=$?
echo "(kerrad exit status $status: 0 = spots printed, 1 = none found or input unreadable)"
