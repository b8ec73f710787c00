#!/usr/bin/env bash
# Installs what is missing, builds the programs, writes a short test recording
# of each beacon family with nvsynth into a temporary folder and decodes each
# with its program. Each nvsynth line is what went into the recording (the
# ground truth), each decoder line what came out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target kerrad nolvad zintad nvsynth >/dev/null
b=build/release
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

show() {
  echo "+ $*"
  local status=0
  "$@" || status=$?
  [ "$status" -eq 0 ] || echo "(exit status $status: 0 = spots printed, 1 = none found or input unreadable)"
}

echo "== OPERA: one Op05 frame of DL1ABC at -20 dB on 1523 Hz"
show $b/synth/nvsynth -T 120000 -s -20 -f 1523 -d 5.2 -L 40 -x DL1ABC "$dir/opera.wav"
show $b/frontend/kerrad -T 120000 "$dir/opera.wav"
echo
echo "== NOLVA: a NOLVA-L frame (callsign + locator), then a NOLVA-S frame"
show $b/synth/nvsynth -T 120000 -p nvl -l IO91WM -s -18 -f 1480 -d 2 -x G4ABC \
  -p nvs -s -20 -f 1520 -d 48 -x DL1ABC "$dir/nolva.wav"
show $b/frontend/nolvad -T 120000 "$dir/nolva.wav"
echo
echo "== PI4: two cycles of a beacon, a minute apart"
show $b/synth/nvsynth -T 120000 -p pi4 -s -22 -d 1 -x OZ7IGY -d 61 -x OZ7IGY -L 90 "$dir/pi4.wav"
show $b/pi4/zintad -T 120000 "$dir/pi4.wav"
echo
echo "Make your own: $b/synth/nvsynth -h"
