#!/usr/bin/env bash
# Runs every program and option set over the interference corpus
# (make_corpus.sh) and counts false spots: the corpus holds no beacon, so
# every spot line is one.
#
#   bench/interference/false_spots.sh [-b BUILD] [-j JOBS] [-s SET,SET...] CORPUS [RESULTS]
#
# RESULTS (default CORPUS/results) gets one directory per option set with
# each recording's spot lines; the table goes to standard output, followed
# by every false spot. Sets: kerrad kerrad-c256 kerrad-m1 kerrad-t1300
# kerrad-i-t1300 nolvad zintad zintad-i nvmon (default all).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$here/../.." && pwd)/build/rel jobs=4 only=
while getopts "b:j:s:" o; do
  case $o in b) build=$OPTARG ;; j) jobs=$OPTARG ;; s) only=$OPTARG ;; *) exit 2 ;; esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-b BUILD] [-j JOBS] [-s SETS] CORPUS [RESULTS]" >&2; exit 2; }
corpus=$(cd "$1" && pwd)
results=${2:-$corpus/results}
calls=$corpus/calls256.txt
# name, input folder, program, options
sets=(
  "kerrad audio frontend/kerrad"
  "kerrad-c256 audio frontend/kerrad -c $calls"
  "kerrad-m1 audio frontend/kerrad -m 1"
  "kerrad-t1300 audio frontend/kerrad -t 1300"
  "kerrad-i-t1300 iq frontend/kerrad -i -t 1300"
  "nolvad audio frontend/nolvad"
  "zintad audio pi4/zintad"
  "zintad-i iq pi4/zintad -i"
  "nvmon audio monitor/nvmon"
)
jobs_file=$(mktemp)
trap 'rm -f "$jobs_file"' EXIT
chosen=()
for s in "${sets[@]}"; do
  read -r name dir prog opts <<<"$s"
  [ -n "$only" ] && [[ ",$only," != *",$name,"* ]] && continue
  chosen+=("$name")
  mkdir -p "$results/$name"
  for f in "$corpus/$dir"/*.wav; do
    b=$(basename "$f" .wav)
    echo "$results/$name/$b.txt $f $build/$prog -T 000000${opts:+ $opts}" >>"$jobs_file"
  done
done
# One run per line: output file, recording, command (paths without blanks).
# shellcheck disable=SC2016
nice xargs -P "$jobs" -L 1 bash -c 'out=$1 f=$2; shift 2; "$@" "$f" >"$out" 2>/dev/null || true' _ \
  <"$jobs_file"

printf '%-16s %6s %8s %12s %14s\n' "set" "runs" "spots" "deep spots" "recordings"
for name in "${chosen[@]}"; do
  runs=$(ls "$results/$name" | wc -l)
  spots=$(cat "$results/$name"/*.txt | grep -c . || true)
  deep=$(cat "$results/$name"/*.txt | grep -c ' \*$' || true)
  recs=$( (grep -l . "$results/$name"/*.txt 2>/dev/null || true) | wc -l)
  printf '%-16s %6d %8d %12d %14d\n' "$name" "$runs" "$spots" "$deep" "$recs"
done
echo
for name in "${chosen[@]}"; do
  grep -H . "$results/$name"/*.txt 2>/dev/null | sed "s|^$results/||" || true
done
