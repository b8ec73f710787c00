#!/usr/bin/env bash
# Decodes a batch of recordings with GNU parallel: every recording (*.wav)
# under the folders given, the files given, or the paths listed in a file,
# with each program named, on all cores of this machine or across several
# machines (--sshloginfile). One output file per recording and program,
# written whole or not at all, so an interrupted batch resumes where it
# stopped (--resume). A summary closes the run.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/batch.sh [options] INPUT...
INPUT is a recording, or a folder searched for *.wav (any depth).
  -p "PROGRAM [OPTIONS]"  a decoder and its options (kerrad, nolvad, zintad);
                          repeat for several; default kerrad
  -l FILE                 also decode the recordings listed in FILE, one path a line
                          ('-' reads the list from standard input)
  -o DIR                  output folder (default batch-out): DIR/PATH.PROGRAM.txt holds
                          the spot lines of recording PATH, .err its messages, .status
                          the exit status; DIR/summary.tsv and DIR/joblog
  -j N                    jobs at a time on each machine (default: one per core)
  --bin DIR               where the programs are: a folder or a build tree (default:
                          the release build of this tree, else PATH)
  --sshloginfile FILE     run jobs on the machines of FILE too (GNU parallel's format;
                          ':' is this machine); they must see this tree, the programs
                          and the recordings at the same paths (a shared file system)
  --resume                go on with an interrupted batch: recordings already decoded
                          into DIR are not decoded again
  -h, --help              this text
Exit status: 0 when every job ran (a decoder's 0 or 1), 1 when a job failed.
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"

# One job: PROGRAM's output on one recording, moved into place only when
# complete. Exit 0 for a decoder's 0 (spots) and 1 (none), its status else.
run_job() {
  local out=$1 rec=$2 exe=$3
  shift 3
  local status=0
  mkdir -p "$(dirname "$out")"
  "$exe" "$@" "$rec" >"$out.txt.part" 2>"$out.err.part" || status=$?
  mv -f "$out.err.part" "$out.err"
  echo "$status" >"$out.status.part"
  mv -f "$out.txt.part" "$out.txt"
  mv -f "$out.status.part" "$out.status"
  [ "$status" -le 1 ]
}

if [ "${1:-}" = "--job" ]; then
  shift
  out=$1 rec=$2 exe=$3
  shift 3
  # Resuming, a job whose output is complete is not run again.
  if [ "${NV_BATCH_RESUME:-0}" = 1 ] && [ -f "$out.status" ] && [ -f "$out.txt" ]; then
    exit "$(($(cat "$out.status") > 1))"
  fi
  read -r -a args <<<"${NV_BATCH_ARGS:-}"
  run_job "$out" "$rec" "$exe" "${args[@]}"
  exit
fi

programs=() lists=() inputs=()
outdir=batch-out jobs="" bindir="" sshlogin="" resume=0
while (($#)); do
  case $1 in
    -p) programs+=("${2:?-p needs a program}"); shift 2 ;;
    -l) lists+=("${2:?-l needs a file}"); shift 2 ;;
    -o) outdir=${2:?-o needs a folder}; shift 2 ;;
    -j) jobs=${2:?-j needs a number}; shift 2 ;;
    --bin) bindir=${2:?--bin needs a folder}; shift 2 ;;
    --sshloginfile) sshlogin=${2:?--sshloginfile needs a file}; shift 2 ;;
    --resume) resume=1; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; inputs+=("$@"); break ;;
    -*) echo "batch.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) inputs+=("$1"); shift ;;
  esac
done
((${#programs[@]})) || programs=(kerrad)
if [ -n "$jobs" ] && ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "batch.sh: -j takes a whole number of at least 1, not '$jobs'" >&2
  exit 2
fi
command -v parallel >/dev/null || { echo "batch.sh: GNU parallel is not installed (apt-get install parallel)" >&2; exit 2; }

# The program's full path: in --bin (or its program folders, a build
# tree), else in the release build of this tree, else on PATH.
find_program() {
  local name=$1 d
  local top=${bindir:-$here/../build/release}
  for d in . frontend pi4 monitor; do
    [ -x "$top/$d/$name" ] && [ -f "$top/$d/$name" ] && { realpath -- "$top/$d/$name"; return; }
  done
  [ -z "$bindir" ] && command -v "$name" && return
  echo "batch.sh: cannot find the program '$name'" >&2
  exit 2
}

# Recordings, absolute paths, sorted and once each, so that the jobs and
# their numbers in the job log are the same on every run.
recs=$(mktemp)
trap 'rm -f "$recs" "$recs.jobs"' EXIT
{
  for i in "${inputs[@]}"; do
    if [ -d "$i" ]; then find "$i" -type f -iname '*.wav' -print
    elif [ -e "$i" ]; then printf '%s\n' "$i"
    else echo "batch.sh: no such recording or folder '$i'" >&2; exit 2
    fi
  done
  for l in "${lists[@]}"; do
    if [ "$l" = - ]; then cat; else cat -- "$l"; fi | grep -v '^[[:space:]]*$' || true
  done
} | while IFS= read -r p; do realpath -m -- "$p"; done | LC_ALL=C sort -u >"$recs"
[ -s "$recs" ] || { echo "batch.sh: no recordings to decode" >&2; exit 2; }

mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)

# One job line per recording and program: output stem, recording, program
# and its options (tab-separated). Two uses of one program get labels
# kerrad, kerrad-2, ...
declare -A seen=()
: >"$recs.jobs"
for spec in "${programs[@]}"; do
  read -r -a words <<<"$spec"
  name=${words[0]}
  exe=$(find_program "$name")
  label=$name
  seen[$name]=$((${seen[$name]:-0} + 1))
  ((${seen[$name]} == 1)) || label="$name-${seen[$name]}"
  while IFS= read -r r; do
    printf '%s\t%s\t%s\t%s\n' "$outdir${r%.*}.$label" "$r" "$exe" "${words[*]:1}"
  done <"$recs"
done >>"$recs.jobs"

popts=(--will-cite --colsep '\t' --joblog "$outdir/joblog" --halt never)
[ -n "$jobs" ] && popts+=(-j "$jobs")
[ -n "$sshlogin" ] && popts+=(--sshloginfile "$sshlogin")
if ((resume)); then popts+=(--resume)
else rm -f "$outdir/joblog"
fi
total=$(wc -l <"$recs.jobs")
echo "batch.sh: $total job(s): $(wc -l <"$recs") recording(s) x ${#programs[@]} program(s), output in $outdir" >&2
status=0
parallel "${popts[@]}" NV_BATCH_RESUME=$resume NV_BATCH_ARGS={4} bash "$self" --job {1} {2} {3} \
  <"$recs.jobs" || status=1

# Summary: one row per job, then totals per program.
{
  printf 'recording\tprogram\tstatus\tspots\n'
  while IFS=$'\t' read -r stem rec exe _; do
    label=${stem##*.}
    if [ -f "$stem.status" ]; then
      printf '%s\t%s\t%s\t%s\n' "$rec" "$label" "$(cat "$stem.status")" "$(wc -l <"$stem.txt")"
    else
      printf '%s\t%s\t-\t-\n' "$rec" "$label"
    fi
  done <"$recs.jobs"
} >"$outdir/summary.tsv"
awk -F'\t' 'NR > 1 {
    n[$2]++
    if ($3 == "-") missing[$2]++
    else if ($3 > 1) failed[$2]++
    else { spots[$2] += $4; if ($4 > 0) heard[$2]++ }
  }
  END {
    for (p in n)
      printf "%s: %d recording(s), %d with spots, %d spot(s), %d failed, %d not run\n",
             p, n[p], heard[p], spots[p], failed[p], missing[p]
  }' "$outdir/summary.tsv" | LC_ALL=C sort
grep -q $'\t-\t-$' "$outdir/summary.tsv" && status=1
exit "$status"
