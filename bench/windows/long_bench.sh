#!/bin/sh
# Time and peak memory of kerrad and nolvad against recording length.
#
#   bench/windows/long_bench.sh BUILD_DIR WORK_DIR [CPU] [KINDS]
#
# Writes the recordings with nv_long into WORK_DIR (about 90 MB per hour of
# 12000-Hz audio, 1.4 GB per hour of 100 kHz I/Q), decodes each with the
# program pinned to CPU (default 2) and prints one line per run: program,
# input, minutes, wall seconds, user seconds, peak resident memory (MB), and
# the checker's verdict (every frame once, nothing else, ascending DT).
# KINDS (default "opera nolva iq") picks the sets; the I/Q set is 10 minutes
# of 100 kHz decoded with -i -t 50000 (add "iq60" for the hour).
set -eu
build=$1
work=$2
cpu=${3:-2}
kinds=${4:-"opera nolva iq"}
make=$build/bench/windows/nv_long
mkdir -p "$work"
echo "# $(date -u '+%Y-%m-%d %H:%M UTC') $(uname -m), $(nproc) CPUs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
run() {  # program options file minutes
  prog=$1; opts=$2; file=$3; min=$4
  /usr/bin/time -f "%e %U %M" -o "$work/time.txt" \
    taskset -c "$cpu" "$build/frontend/$prog" $opts -T 000000 "$file" > "$file.spots" 2>/dev/null || true
  verdict=$("$make" check "$file.frames" "$file.spots" | tail -1)
  set -- $(cat "$work/time.txt")
  printf '%s %s %s min: %s s wall, %s s user, %.0f MB; %s\n' "$prog" "$opts" "$min" "$1" "$2" \
    "$(echo "$3 / 1024" | bc -l)" "$verdict"
}
for kind in $kinds; do
  case $kind in
    opera) for m in 2 10 30 60; do
             "$make" make opera "$work/opera_$m.wav" $m > /dev/null
             run kerrad "" "$work/opera_$m.wav" $m
           done ;;
    nolva) for m in 2 10 30 60; do
             "$make" make nolva "$work/nolva_$m.wav" $m > /dev/null
             run nolvad "" "$work/nolva_$m.wav" $m
           done ;;
    iq)    "$make" make iq "$work/iq_10.wav" 10 > /dev/null
           run kerrad "-i -t 50000" "$work/iq_10.wav" 10 ;;
    iq60)  "$make" make iq "$work/iq_60.wav" 60 > /dev/null
           run kerrad "-i -t 50000" "$work/iq_60.wav" 60
           rm -f "$work/iq_60.wav" ;;
  esac
done
