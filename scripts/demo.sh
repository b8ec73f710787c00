#!/usr/bin/env bash
# Installs what is missing, builds the programs, writes a short test recording
# of each beacon family with nvsynth and decodes each with its program. Each
# nvsynth line is what went into the recording (the ground truth), each
# decoder line what came out; then "match", or what differs.
#
# The recordings stay in build/demo (or the folder given as the argument),
# to be decoded again with other options or opened elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
b=build/release
dir=${1:-build/demo}
mkdir -p "$dir"

echo "Building kerrad, nolvad, zintad and nvsynth in $b (a minute the first time) ..."
cmake -S . -B $b -DCMAKE_BUILD_TYPE=Release >/dev/null
# cmake's own percentage, on one line.
cmake --build $b -j"$(nproc)" --target kerrad nolvad zintad nvsynth 2>&1 |
  while IFS= read -r line; do
    case "$line" in
      "["*"%]"*) printf '\r  %s' "${line%%]*}]" ;;
      *error*) printf '\n%s\n' "$line" ;;
    esac
  done
printf '\r  done.    \n'
echo "Recordings: $dir"
echo

# Runs and shows a command; its standard output is also kept in the file $1.
show() {
  local keep=$1
  shift
  echo "+ $*"
  local status=0
  "$@" >"$keep" || status=$?
  cat "$keep"
  [ "$status" -eq 0 ] || echo "(exit status $status: 0 = spots printed, 1 = none found or input unreadable)"
}

# Compares the decoder's lines ($2) with the ground truth ($1): a
# transmission matches when a decoded line has its mode and message, DT
# within 0.5 s, DF within 5 Hz and SNR within 3 dB.
compare() {
  awk '
    function tail(l,   n, f, k, t) {   # the words after SNR DT DF
      n = split(l, f, " "); t = ""
      for (k = 5; k <= n; k++) t = t (k > 5 ? " " : "") f[k]
      return t
    }
    function abs(x) { return x < 0 ? -x : x }
    FILENAME == ARGV[1] { sent[++ns] = $0; next }
    { got[++ng] = $0 }
    END {
      bad = 0
      for (i = 1; i <= ns; i++) {
        split(sent[i], s, " "); found = 0
        for (j = 1; j <= ng && !found; j++) {
          if (used[j]) continue
          split(got[j], g, " ")
          if (tail(got[j]) == tail(sent[i]) && abs(g[3] - s[3]) <= 0.5 &&
              abs(g[4] - s[4]) <= 5 && abs(g[2] - s[2]) <= 3) { used[j] = 1; found = 1 }
        }
        if (!found) { print "  not decoded as sent: " sent[i]; bad = 1 }
      }
      for (j = 1; j <= ng; j++)
        if (!used[j]) { print "  decoded, not sent:   " got[j]; bad = 1 }
      if (bad) print "=> differs"
      else printf "=> match (%d of %d transmissions decoded as sent)\n", ns, ns
    }' "$1" "$2"
}

# One family: its nvsynth options, its decoder and the recording's name.
family() {
  local title=$1 decoder=$2 name=$3
  shift 3
  echo "== $title"
  show "$dir/$name.truth.txt" $b/synth/nvsynth -T 120000 "$@" "$dir/$name.wav"
  show "$dir/$name.decoded.txt" "$decoder" -T 120000 "$dir/$name.wav"
  compare "$dir/$name.truth.txt" "$dir/$name.decoded.txt"
  echo
}

family "OPERA: one Op05 frame of DL1ABC at -20 dB on 1523 Hz" $b/frontend/kerrad opera \
  -s -20 -f 1523 -d 5.2 -L 40 -x DL1ABC
family "NOLVA: a NOLVA-L frame (callsign + locator), then a NOLVA-S frame" $b/frontend/nolvad nolva \
  -p nvl -l IO91WM -s -18 -f 1480 -d 2 -x G4ABC -p nvs -s -20 -f 1520 -d 48 -x DL1ABC
family "PI4: two cycles of a beacon, a minute apart" $b/pi4/zintad pi4 \
  -p pi4 -s -22 -d 1 -x OZ7IGY -d 61 -x OZ7IGY -L 90

echo "The recordings and both sides of each comparison are in $dir."
echo "Make your own: $b/synth/nvsynth -h"
