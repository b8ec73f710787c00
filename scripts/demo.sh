#!/usr/bin/env bash
# Installs what is missing, builds the programs and decodes the sample recording.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target kerrad nolvad zintad
build/release/frontend/kerrad examples/opera_op05.wav || true
