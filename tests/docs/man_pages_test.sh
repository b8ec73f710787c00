#!/usr/bin/env bash
# Every manual page renders without a warning of roff (a text line read as
# a request, as one starting with an apostrophe is, loses its words), and
# each program's page describes every option its -h lists.
# Usage: man_pages_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
status=0
for page in "$src"/docs/man/*.1; do
  name=$(basename "$page" .1)
  warnings=$(groff -ww -z -man "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "FAIL: $name.1 renders with warnings:" >&2
    echo "$warnings" >&2
    status=1
  fi
  prog=$(find "$build" -maxdepth 2 -type f -perm -u+x -name "$name" | head -n 1)
  [ -n "$prog" ] || continue
  for opt in $("$prog" -h 2>/dev/null | sed -n 's/^  -\([A-Za-z]\)\b.*/\1/p' | sort -u); do
    grep -Eq -- "^\.[BIR]+ +\\\\-$opt\b" "$page" || {
      echo "FAIL: $name.1 does not describe -$opt" >&2
      status=1
    }
  done
done
exit $status
