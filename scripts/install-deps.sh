#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those
# missing; quick when everything is already there. With --bench also what
# the sensitivity report needs for its plot (gnuplot), which neither the
# build nor the tests use, and the tools that write the interference corpus
# (bench/interference) and the neighbour bench's FT8 and RTTY signals
# (bench/neighbour): the WSJT-X simulators, minimodem, espeak-ng, sox.
set -euo pipefail
pkgs=(g++ cmake make pkg-config libfftw3-dev libgtest-dev libbenchmark-dev clang libclang-rt-14-dev parallel
  libsqlite3-dev libcairo2-dev fonts-dejavu-core groff-base)
if [ "${1:-}" = "--bench" ]; then pkgs+=(gnuplot-nox wsjtx minimodem espeak-ng sox); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
