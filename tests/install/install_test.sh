#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and checks what a host
# finds there: the programs, the libraries and what they export, the headers
# (each compiles alone as C11), the pkg-config files, the CMake package and
# the manual pages. Then builds examples/nvdec_host.c against the staged
# libraries, with pkg-config only and through find_package, and compares its
# spots with those of kerrad and nolvad on the same recordings.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 src=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /opt/nolvaconsole >/dev/null
root=$stage/opt/nolvaconsole

for f in bin/kerrad bin/nolvad bin/zintad include/nolvaconsole/pipeline/nvpipe.h \
  include/nolvaconsole/pipeline/nvdec.h include/nolvaconsole/pi4/pi4pipe.h; do
  [ -e "$root/$f" ] || fail "$f not installed"
done
[ ! -e "$build/monitor/nvmon" ] || [ -e "$root/bin/nvmon" ] || fail "bin/nvmon not installed"
for page in "$src"/docs/man/*.1; do
  [ -e "$page" ] || continue
  [ -e "$root/share/man/man1/$(basename "$page")" ] || fail "man page $(basename "$page") not installed"
done

pc=$(dirname "$(find "$root" -name nolvaconsole-opera.pc)")
libdir=$(dirname "$pc")
export PKG_CONFIG_PATH=$pc
for lib in opera nolva pi4; do
  [ -e "$libdir/libnolvaconsole-$lib.a" ] || fail "static $lib library missing"
  so=$libdir/libnolvaconsole-$lib.so.1
  [ -e "$so" ] || fail "shared $lib library missing"
  readelf -d "$so" | grep -q "SONAME.*\[libnolvaconsole-$lib.so.1\]" || fail "$lib SONAME"
  [ "$(pkg-config --modversion nolvaconsole-$lib)" = 1.0.0 ] || fail "$lib pkg-config version"
  # Only the functions of the public headers leave a shared library.
  extra=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' |
    grep -Ev '^(NOLVACONSOLE_1|nvdec_.*|nv_decode_.*|nv_spot_.*|nv_window_.*|nv_pi4_(decode|message|duration)|nv_params_default|cmp_spot_dt)$' || true)
  [ -z "$extra" ] || fail "$lib exports $extra"
done
for f in nvdec_create nvdec_decode_recent nv_decode_real nv_params_default; do
  nm -D --defined-only "$libdir/libnolvaconsole-nolva.so.1" | grep -q " $f@" || fail "nolva lacks $f"
done
for f in nv_pi4_decode nv_pi4_message nv_pi4_duration nv_params_default; do
  nm -D --defined-only "$libdir/libnolvaconsole-pi4.so.1" | grep -q " $f@" || fail "pi4 lacks $f"
done

# Each public header alone in a C11 file.
cd "$work"
for h in pipeline/nvpipe.h pipeline/nvdec.h pi4/pi4pipe.h; do
  printf '#include "%s"\n#include "%s"\nint main(void) { return 0; }\n' "$h" "$h" > header.c
  "$cc" -std=c11 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags nolvaconsole-pi4) \
    -c header.c -o header.o || fail "$h is not C11"
done

# The example host, with pkg-config only.
for fam in opera nolva; do
  "$cc" -std=c11 -O2 -Wall -Wextra -Werror "$src/examples/nvdec_host.c" \
    $(pkg-config --cflags --libs nolvaconsole-$fam) -o host_$fam || fail "host $fam does not build"
done
# The PI4 library with the records' defaults, from C.
cat > pi4_host.c <<'C'
#include <stdio.h>
#include <string.h>
#include "pi4/pi4pipe.h"
int main(void) {
  nv_params p;
  nv_params_default(&p);
  char call[12], loc[7];
  const int kind = nv_pi4_message("/JN18AB", call, loc);
  printf("%g %g %g %d %s\n", p.pi4_freq, p.pi4_tol, nv_pi4_duration(), kind, loc);
  return 0;
}
C
"$cc" -std=c11 -Wall -Wextra -Werror pi4_host.c $(pkg-config --cflags --libs nolvaconsole-pi4) \
  -o pi4_host || fail "PI4 host does not build"
[ "$(LD_LIBRARY_PATH=$libdir ./pi4_host)" = "800 150 24.3333 2 JN18AB" ] || fail "PI4 host"

# And through find_package (shared OPERA, static NOLVA).
cmake -S "$src/examples/cmake" -B cmake_host -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_C_COMPILER="$cc" >/dev/null || fail "find_package(NolvaConsole)"
cmake --build cmake_host >/dev/null || fail "host through the CMake package does not build"

# Recordings: the OPERA example, an OPERA frame only the deep search finds,
# and NOLVA-S and NOLVA-L frames.
synth=$root/bin/nvsynth
[ -x "$synth" ] || synth=$build/synth/nvsynth
"$synth" -T 000000 -R 8000 -n 3 -d 2 -s -20 -x DL1ABC -f 1600 -d 40 -s -27 -x K1ABC -L 75 \
  opera.wav >/dev/null
"$synth" -T 000000 -R 8000 -n 4 -p nvs -d 3 -s -20 -x DL1ABC -p nvl -l JO22 -f 1600 -d 38 \
  -s -20 -x K1ABC -L 82 nolva.wav >/dev/null

compare() {  # program, host, arguments...
  local prog=$1 host=$2
  shift 2
  local want got
  want=$("$root/bin/$prog" -T 000000 "$@" 2>/dev/null || true)
  [ -n "$want" ] || fail "$prog found nothing in $*"
  got=$(LD_LIBRARY_PATH=$libdir "$host" -T 000000 "$@" 2>/dev/null || true)
  [ "$got" = "$want" ] || fail "$host $*: got '$got', $prog printed '$want'"
  lines=$got
}
compare kerrad ./host_opera "$src/examples/opera_op05.wav"
compare kerrad ./host_opera -c DL1ABC,K1ABC opera.wav
case $lines in *"K1ABC *"*) ;; *) fail "the deep-search spot is missing: $lines" ;; esac
compare kerrad cmake_host/nvdec_host_opera -c K1ABC opera.wav
compare nolvad ./host_nolva nolva.wav
case $lines in *"NOLVA S : DL1ABC"*"NOLVA L : K1ABC JO22"*) ;; *) fail "NOLVA spots: $lines" ;; esac
compare nolvad cmake_host/nvdec_host_nolva -k -c K1ABC nolva.wav
echo "install test passed"
