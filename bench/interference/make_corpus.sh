#!/usr/bin/env bash
# Writes the interference corpus: band recordings that hold other modes'
# signals, Morse, FSK, speech, keyed carriers and noise-level steps, and no
# beacon at all. Every recording follows from its index and the base seed;
# the same arguments give the same files.
#
#   bench/interference/make_corpus.sh [-n COUNT] [-s SEED] [-b BUILD] [-j JOBS] OUTDIR
#
# COUNT recordings (default 320) of 60 s (WSPR and long FST4: 120 s), most at
# 12000 Hz, some at 8000, 11025 and 48000 Hz, in OUTDIR/audio; the I/Q twin
# of each (12000 Hz, audio 1500 Hz at the capture centre) in OUTDIR/iq;
# OUTDIR/MANIFEST says what each holds; OUTDIR/calls256.txt is a list of 256
# callsigns for -c. Needs the bench build (nv_band) and the tools of
# scripts/install-deps.sh --bench.
set -euo pipefail
count=320 seed=1 build= jobs=4
while getopts "n:s:b:j:" o; do
  case $o in
    n) count=$OPTARG ;; s) seed=$OPTARG ;; b) build=$OPTARG ;; j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: $0 [-n COUNT] [-s SEED] [-b BUILD] [-j JOBS] OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${build:-$root/build/rel}
band=$build/bench/interference/nv_band
entropy=$build/bench/interference/libnv_fixed_entropy.so
[ -x "$band" ] && [ -f "$entropy" ] || { echo "$0: $band missing: build the bench first" >&2; exit 1; }
out=$1
mkdir -p "$out/audio" "$out/iq"
out=$(cd "$out" && pwd)
"$band" --calls 256 "$seed" >"$out/calls256.txt"

kinds=(ft8 ft4 jt65 jt4 q65 msk144 wspr fst4 rtty fsk cw speech carrier steps mix2 mix3)

# One recording: index $1. Prints its MANIFEST line.
one() {
  local i=$1 s=$((seed * 100003 + $1))
  local kind=${kinds[$((i % ${#kinds[@]}))]}
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  echo "$s" >"$tmp/rng"
  mapfile -t calls < <("$band" --calls 32 "$s")
  secs=60 src=()
  case $kind in
    mix2) pick_ingredients 2 ;;
    mix3) pick_ingredients 3 ;;
    *) "ing_$kind" ;;
  esac
  local rate=12000
  case $((i % 16)) in 3 | 11) rate=8000 ;; 7) rate=11025 ;; 15) rate=48000 ;; esac
  local name
  name=$(printf '%03d_%s' "$i" "$kind")
  "$band" -L "$secs" -n "$s" "$tmp/mix.wav" "${src[@]}"
  if [ "$rate" = 12000 ]; then
    mv "$tmp/mix.wav" "$out/audio/$name.wav"
  else
    sox -D -R "$tmp/mix.wav" -r "$rate" "$out/audio/$name.wav"
  fi
  "$band" -L "$secs" -n "$s" -i 1500 "$out/iq/$name.wav" "${src[@]}"
  echo "$name $kind ${rate}Hz ${secs}s ${src[*]//$tmp\//}"
}

# The recording's random numbers: a 64-bit LCG whose state lives in a file,
# so that the sequence also advances inside command substitutions (bash
# reseeds $RANDOM in every subshell). rnd LO HI prints an integer in
# LO ... HI; one_in N succeeds with probability 1/N.
rnd() {
  local x
  x=$(<"$tmp/rng")
  x=$((x * 6364136223846793005 + 1442695040888963407))
  echo "$x" >"$tmp/rng"
  echo $(($1 + ((x >> 33) & 0x7fffffff) % ($2 - $1 + 1)))
}
one_in() { (($(rnd 1 "$1") == 1)); }
grid() {
  local l=ABCDEFGHIJKLMNOPQR
  echo "${l:$(rnd 0 17):1}${l:$(rnd 0 17):1}$(rnd 0 9)$(rnd 0 9)"
}
# A message of the WSJT-X modes from the recording's callsigns.
msg() {
  local a=${calls[$(rnd 0 31)]} b=${calls[$(rnd 0 31)]}
  case $(rnd 0 4) in
    0) echo "CQ $a $(grid)" ;; 1) echo "$a $b $(grid)" ;; 2) echo "$a $b -$(rnd 1 24)" ;;
    3) echo "$a $b RR73" ;; *) echo "$a $b 73" ;;
  esac
}
# Runs a simulator in a fresh directory and prints the path of its one file.
sim() {
  local d
  d=$(mktemp -d "$tmp/$(echo "$*" | tr -c 'A-Za-z0-9.+-' _)XXX")
  (cd "$d" && NV_ENTROPY_SEED=$(rnd 0 999999) LD_PRELOAD=$entropy "$@" >/dev/null 2>&1) || true
  ls "$d"/*.wav "$d"/*.c2 2>/dev/null | head -1
}
# Frequencies of the interferers: anywhere in the passband, often near the
# beacons' 1500 +/- 200 Hz.
freq() { if one_in 2; then rnd 1250 1750; else rnd 250 2800; fi; }
snr() { rnd "${1:--24}" "${2:-6}"; }

# 15-s slots of FT8, a few signals each.
ing_ft8() {
  local t k f n
  for t in 0 15 30 45; do
    n=$(rnd 1 5)
    for ((k = 0; k < n; ++k)); do
      f=$(sim ft8sim "$(msg)" "$(freq)" "0.$(rnd 0 9)" 0 0 1 99)
      [ -n "$f" ] && src+=("wav:$f:$(snr):$t")
    done
  done
}
# 7.5-s slots of FT4. ft4sim_mult reads its signals from messages.txt (a
# "File N" line, then one line per signal) and writes them without noise at
# 5/3 of the frequency given.
ft4_file() {
  local d
  d=$(mktemp -d "$tmp/ft4sim_mult_$1_$(echo "$2" | tr -c 'A-Za-z0-9+-' _)XXX")
  { echo "File 1"; printf '%-4s%-30s%3d%5.1f%5d %-37s\n' 0000 "" 30 0.$(rnd 0 5) $(($1 * 3 / 5)) "$2"; } >"$d/messages.txt"
  (cd "$d" && NV_ENTROPY_SEED=$(rnd 0 999999) LD_PRELOAD=$entropy ft4sim_mult 1 1 >/dev/null 2>&1) ||
    true
  ls "$d"/*.wav 2>/dev/null | head -1
}
ing_ft4() {
  local t k f n
  for t in 0 7.5 15 22.5 30 37.5 45 52.5; do
    one_in 3 && continue
    n=$(rnd 1 3)
    for ((k = 0; k < n; ++k)); do
      f=$(ft4_file "$(freq)" "$(msg)")
      [ -n "$f" ] && src+=("wav:$f:$(snr):$t")
    done
  done
}
ing_jt65() {
  local k f n m=(A B C)
  n=$(rnd 1 3)
  for ((k = 0; k < n; ++k)); do
    f=$(sim jt65sim -p -m "${m[$(rnd 0 2)]}" -n 1 -F "$(freq)" -s 99 -f 1 -M "$(msg)")
    [ -n "$f" ] && src+=("wav:$f:$(snr -26 0):$(rnd 0 6)")
  done
}
ing_jt4() {
  local k f n m=(A B C D E)
  n=$(rnd 1 2)
  for ((k = 0; k < n; ++k)); do
    f=$(sim jt4sim "$(msg)" "${m[$(rnd 0 4)]}" 1 0.0 0.0 1 99)
    [ -n "$f" ] && src+=("wav:$f:$(snr -24 0):$(rnd 0 3):$(($(freq) - 1000))")
  done
}
ing_q65() {
  local k f t tr m=(A B C D E)
  tr=60
  one_in 2 && tr=30
  one_in 3 && tr=15
  for ((t = 0; t < 60; t += tr)); do
    one_in 4 && continue
    f=$(sim q65sim "$(msg)" "${m[$(rnd 0 4)]}" "$(freq)" 0.0 0.0 0.0 1 "$tr" 1 99)
    [ -n "$f" ] && src+=("wav:$f:$(snr -26 3):$t")
  done
}
ing_msk144() {
  local t f
  for ((t = 0; t < 60; t += 15)); do
    one_in 3 && continue
    f=$(sim msk144sim "$(msg)" 15 "$(freq)" "$(rnd 1 40)" 99 1)
    [ -n "$f" ] && src+=("wav:$f:$(snr -10 10):$t")
  done
}
ing_wspr() {
  local k f n
  secs=120
  n=$(rnd 1 5)
  for ((k = 0; k < n; ++k)); do
    f=$(sim wsprsim -f "$(rnd -90 90)" -s 99 -o x.c2 "${calls[$k]} $(grid) $(rnd 0 40)")
    [ -n "$f" ] && src+=("c2:$f:$(snr -28 0):1:1500")
  done
}
ing_fst4() {
  local k f n tr=60
  one_in 3 && tr=120 && secs=120
  n=$(rnd 1 2)
  for ((k = 0; k < n; ++k)); do
    f=$(sim fst4sim "$(msg)" "$tr" "$(freq)" 0.0 0.0 0.0 1 99 F)
    [ -n "$f" ] && src+=("wav:$f:$(snr -26 0):$(rnd 0 1)")
  done
}
# A seeded QSO text of about `$1` characters.
qso_text() {
  local n=$1 txt=""
  while ((${#txt} < n)); do txt+="CQ CQ DE ${calls[$(rnd 0 31)]} $(grid) RST $(rnd 3 5)$(rnd 3 9)9 NAME OP K "; done
  echo "$txt"
}
# FSK from minimodem: baud rate, mark and space in Hz, characters of text.
fsk_file() {
  local d
  d=$(mktemp -d "$tmp/minimodem_$1_$2_$3_XXX")
  # The whole text first: minimodem keys idle tones while its input stalls.
  qso_text "$4" >"$d/text"
  minimodem --tx -q -f "$d/f.wav" -R 12000 -M "$2" -S "$3" "$1" <"$d/text" 2>/dev/null || true
  echo "$d/f.wav"
}
ing_rtty() {
  local k f c n
  n=$(rnd 1 2)
  for ((k = 0; k < n; ++k)); do
    c=$(freq)
    f=$(fsk_file rtty $((c + 85)) $((c - 85)) 400)
    [ -s "$f" ] && src+=("wav:$f:$(snr -15 10):$(rnd 0 20)")
  done
}
ing_fsk() {
  local c b f
  c=$(freq) b=300
  one_in 2 && b=50
  if ((b == 50)); then
    f=$(fsk_file 50 $((c + 100)) $((c - 100)) 500)
  else
    f=$(fsk_file 300 $((c + 100)) $((c - 100)) 2000)
  fi
  [ -s "$f" ] && src+=("wav:$f:$(snr -15 10):$(rnd 0 20)")
}
ing_cw() {
  local k n
  n=$(rnd 1 3)
  for ((k = 0; k < n; ++k)); do
    src+=("cw:$(freq):$(snr -15 15):$(rnd 8 35):$(rnd 0 20):$(rnd 0 999999)")
  done
  # Slow Morse beside the beacons' carrier.
  one_in 2 && src+=("cw:$(rnd 1300 1700):$(snr -20 5):$(rnd 1 4):$(rnd 0 10):$(rnd 0 999999)")
  return 0
}
ing_speech() {
  local d words=(alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima
    mike november oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee
    zulu the band is open signal report five nine thanks for the call over and out)
  local txt="" k
  for ((k = 0; k < 170; ++k)); do txt+="${words[$(rnd 0 $((${#words[@]} - 1)))]} "; done
  d=$(mktemp -d -p "$tmp")
  espeak-ng -s "$(rnd 130 190)" -p "$(rnd 20 70)" -w "$d/s.wav" "$txt" 2>/dev/null
  sox -D -R "$d/s.wav" -r 12000 "$d/s12.wav" sinc 300-2700 2>/dev/null
  src+=("wav:$d/s12.wav:$(snr -5 15):$(rnd 0 5)")
}
ing_carrier() {
  case $(rnd 0 2) in
    0) src+=("carrier:$(rnd 1300 1700):$(snr -15 10):1:0:$(rnd 0 50)") ;;
    1) src+=("carrier:$(rnd 1300 1700):$(snr -15 10):$(rnd 1 20):$(rnd 1 20):$(rnd 0 5)") ;;
    *) src+=("hop:$(rnd 1300 1700):$(rnd 50 600):$(snr -15 5):0.$(rnd 1 9):$(rnd 0 999999)") ;;
  esac
  one_in 2 && src+=("carrier:$(freq):$(snr -20 0):$(rnd 1 6):$(rnd 1 6):$(rnd 0 5)")
  return 0
}
ing_steps() {
  local k n
  n=$(rnd 1 3)
  for ((k = 0; k < n; ++k)); do src+=("noise:$(rnd 1 59):$(rnd -8 8)"); done
  one_in 2 && src+=("carrier:$(rnd 1300 1700):$(snr -25 -10):1:0:0")
  return 0
}
pick_ingredients() {
  local k base=(ft8 ft4 jt65 jt4 q65 msk144 fst4 rtty fsk cw speech carrier steps)
  for ((k = 0; k < $1; ++k)); do "ing_${base[$(rnd 0 $((${#base[@]} - 1)))]}"; done
}

export -f one rnd one_in grid msg sim ft4_file freq snr qso_text fsk_file pick_ingredients \
  ing_ft8 ing_ft4 ing_jt65 ing_jt4 ing_q65 ing_msk144 ing_wspr ing_fst4 ing_rtty ing_fsk \
  ing_cw ing_speech ing_carrier ing_steps
export seed band entropy out
export KINDS="${kinds[*]}"
seq 0 $((count - 1)) | xargs -P "$jobs" -I{} bash -u -c 'kinds=($KINDS); one {}' >"$out/MANIFEST.tmp"
sort "$out/MANIFEST.tmp" >"$out/MANIFEST" && rm "$out/MANIFEST.tmp"
echo "$(wc -l <"$out/MANIFEST") recordings in $out"
