#!/usr/bin/env bash
# The sensitivity report: builds the programs and bench/sensitivity, installs
# gnuplot for the plot if it is missing (only this report needs it), and
# writes docs/SENSITIVITY.md and docs/sensitivity.png. Takes 4 parallel jobs
# unless JOBS says otherwise; --quick runs the short form (1-dB steps, a
# quarter of an hour of noise) and writes into /tmp instead of docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"${JOBS:-4}" --target nv_sensitivity kerrad nolvad zintad >/dev/null
out=docs/SENSITIVITY.md png=docs/sensitivity.png quick=()
if [ "${1:-}" = "--quick" ]; then
  out=/tmp/SENSITIVITY-quick.md png=/tmp/sensitivity-quick.png quick=(--quick)
fi
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
build/release/bench/sensitivity/nv_sensitivity "${quick[@]}" --jobs "${JOBS:-4}" \
  --bin build/release --out "$out" --png "$png" --commit "$commit"
echo "wrote $out and $png"
