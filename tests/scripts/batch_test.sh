#!/usr/bin/env bash
# scripts/batch.sh with stand-in decoders (to count and stall jobs) and with
# the real ones on two synthesised recordings.
set -euo pipefail
src=$1 bin=$2
batch="$src/scripts/batch.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A stand-in kerrad: one spot line naming its options and recording, no spot
# for recordings named quiet*, a read error for broken*, a long stall for
# slow*; every run is counted in runs.log.
mkdir -p "$t/bin" "$t/rec/a/b" "$t/rec/c"
cat >"$t/bin/kerrad" <<STUB
#!/usr/bin/env bash
rec=\${!#}
echo "\$rec" >>"$t/runs.log"
case \$(basename "\$rec") in
  quiet*) exit 1 ;;
  broken*) echo "cannot read" >&2; exit 3 ;;
  slow*) sleep 30 ;;
esac
echo "SPOT \${*:1:\$#-1} \$(basename "\$rec")"
STUB
chmod +x "$t/bin/kerrad"
for f in a/one.wav a/b/two.wav c/quiet.wav c/broken.wav c/notes.txt; do : >"$t/rec/$f"; done

# Several slots, two option sets of one program, a list file beside a folder.
printf '%s\n' "$t/rec/a/one.wav" "" >"$t/list"
status=0
"$batch" --bin "$t/bin" -j 3 -o "$t/out" -p kerrad -p "kerrad -m 1 -t 30" -l "$t/list" "$t/rec" \
  >"$t/summary" 2>"$t/err" || status=$?
[ "$status" -eq 1 ] || fail "a failed job must make the batch exit 1, got $status"
o="$t/out$t/rec"
[ "$(cat "$o/a/b/two.kerrad.txt")" = "SPOT  two.wav" ] || fail "plain run: $(cat "$o/a/b/two.kerrad.txt")"
[ "$(cat "$o/a/one.kerrad-2.txt")" = "SPOT -m 1 -t 30 one.wav" ] || fail "options not passed"
[ -s "$o/c/quiet.kerrad.txt" ] && fail "quiet recording has spots"
[ "$(cat "$o/c/broken.kerrad.status")" = 3 ] || fail "status of the broken recording"
grep -q "cannot read" "$o/c/broken.kerrad.err" || fail "messages not kept"
[ -e "$o/c/notes.kerrad.txt" ] && fail "a non-recording was decoded"
[ "$(wc -l <"$t/runs.log")" -eq 8 ] || fail "expected 8 runs (4 recordings x 2), got $(wc -l <"$t/runs.log")"
grep -qx "kerrad: 4 recording(s), 2 with spots, 2 spot(s), 1 failed, 0 not run" "$t/summary" ||
  fail "summary: $(cat "$t/summary")"
grep -qx "kerrad-2: 4 recording(s), 2 with spots, 2 spot(s), 1 failed, 0 not run" "$t/summary" ||
  fail "summary: $(cat "$t/summary")"

# An interrupted batch: stopped while one job stalls, then resumed. Jobs
# that completed are not run again, the stalled one is, and nothing is
# left half-written under a final name.
: >"$t/runs.log"
rm -rf "$t/rec/c" "$t/out"
mkdir -p "$t/rec/c"
for i in 1 2 3 4 5 6; do : >"$t/rec/c/r$i.wav"; done
: >"$t/rec/c/slow.wav"
setsid "$batch" --bin "$t/bin" -j 2 -o "$t/out" "$t/rec" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do
  [ "$(find "$t/out" -name '*.status' 2>/dev/null | wc -l)" -ge 8 ] && grep -q slow "$t/runs.log" 2>/dev/null && break
  sleep 0.1
done
kill -TERM -- "-$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ -e "$t/out$t/rec/c/slow.kerrad.txt" ] && fail "the stalled job left a final output"
done_before=$(find "$t/out" -name '*.status' | wc -l)
[ "$done_before" -ge 8 ] || fail "only $done_before jobs done before the stop"
sed -i 's/^  slow\*) sleep 30 ;;$//' "$t/bin/kerrad"
: >"$t/runs.log"
"$batch" --bin "$t/bin" -j 2 -o "$t/out" --resume "$t/rec" >"$t/summary" 2>/dev/null || fail "resumed batch failed"
[ "$(wc -l <"$t/runs.log")" -eq $((9 - done_before)) ] || fail "resume ran $(wc -l <"$t/runs.log") jobs, not $((9 - done_before))"
grep -q slow "$t/runs.log" || fail "the stalled job was not run again"
grep -qx "kerrad: 9 recording(s), 9 with spots, 9 spot(s), 0 failed, 0 not run" "$t/summary" ||
  fail "resumed summary: $(cat "$t/summary")"

# The real programs: an OPERA and a PI4 recording, kerrad and zintad on both.
mkdir -p "$t/real"
"$bin/synth/nvsynth" -T 120000 -s -15 -f 1500 -d 3 -L 40 -x DL1ABC "$t/real/opera.wav" >"$t/opera.truth"
"$bin/synth/nvsynth" -T 120000 -p pi4 -s -15 -d 1 -L 30 -x OZ7IGY "$t/real/pi4.wav" >"$t/pi4.truth"
"$batch" --bin "$bin" -o "$t/rout" -p "kerrad -T 120000" -p "zintad -T 120000" "$t/real" >"$t/summary" 2>/dev/null ||
  fail "real batch failed"
diff "$t/opera.truth" "$t/rout$t/real/opera.kerrad.txt" || fail "kerrad spot differs"
diff "$t/pi4.truth" "$t/rout$t/real/pi4.zintad.txt" || fail "zintad spot differs"
grep -qx "kerrad: 2 recording(s), 1 with spots, 1 spot(s), 0 failed, 0 not run" "$t/summary" || fail "$(cat "$t/summary")"
echo "batch script: all cases passed"
