#!/usr/bin/env bash
# Writes the readers' fixture files (rd_*.wav) with sox and ffmpeg from raw
# sample patterns. The patterns are the ones tests/common/readers computes:
#   integer, b bits, frame k, channel c:
#     u = (k * 0x9E3779B1 + c * 0x85EBCA77 + 12345) mod 2^b, stored as the b-bit
#     little-endian two's-complement word u (8 bits: the unsigned byte u)
#   float, frame k, channel c: ((k * 37 + c * 53) mod 301 - 150) / D, with
#     D = 256 for sox (which clips float input to +-1) and D = 64 for ffmpeg
#     (values up to +-2.34, kept as they are)
# Run from tests/data: ./make_reader_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"
raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT

pattern() {  # pattern KIND BITS CHANNELS FRAMES [D] > file
  python3 - "$@" <<'PY'
import struct, sys
kind, bits, ch, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
d = int(sys.argv[5]) if len(sys.argv) > 5 else 64
out = bytearray()
for k in range(n):
    for c in range(ch):
        if kind == "int":
            u = (k * 0x9E3779B1 + c * 0x85EBCA77 + 12345) % (1 << bits)
            out += u.to_bytes(bits // 8, "little")
        else:
            v = ((k * 37 + c * 53) % 301 - 150) / d
            out += struct.pack("<f" if bits == 32 else "<d", v)
sys.stdout.buffer.write(out)
PY
}

pattern int 8 1 300 >"$raw/u8x1.raw"
pattern int 8 2 300 >"$raw/u8x2.raw"
pattern int 16 2 300 >"$raw/s16x2.raw"
pattern int 16 6 200 >"$raw/s16x6.raw"
pattern int 24 2 300 >"$raw/s24x2.raw"
pattern int 24 6 200 >"$raw/s24x6.raw"
pattern int 32 1 300 >"$raw/s32x1.raw"
pattern int 32 2 300 >"$raw/s32x2.raw"
pattern float 32 2 300 64 >"$raw/f32x2.raw"
pattern float 32 2 300 256 >"$raw/f32x2s.raw"
pattern float 64 2 300 256 >"$raw/f64x2s.raw"

ff() { ffmpeg -v error -nostdin -y -bitexact "$@"; }

sox -t raw -r 8000 -e unsigned -b 8 -c 1 "$raw/u8x1.raw" rd_sox_u8_mono.wav
sox -t raw -r 8000 -e signed -b 16 -c 2 "$raw/s16x2.raw" rd_sox_s16_stereo.wav
sox -t raw -r 11025 -e signed -b 24 -c 6 "$raw/s24x6.raw" rd_sox_s24_6ch.wav
sox -t raw -r 12000 -e signed -b 32 -c 1 "$raw/s32x1.raw" rd_sox_s32_mono.wav
sox -t raw -r 48000 -e floating-point -b 32 -c 2 "$raw/f32x2s.raw" rd_sox_f32_stereo.wav
sox -t raw -r 48000 -e floating-point -b 64 -c 2 "$raw/f64x2s.raw" rd_sox_f64_stereo.wav
ff -f u8 -ar 8000 -ac 2 -i "$raw/u8x2.raw" -metadata title="beacon test" -metadata comment="odd" \
  -c:a pcm_u8 rd_ffmpeg_u8_stereo_meta.wav
ff -f s16le -ar 16000 -ac 6 -i "$raw/s16x6.raw" -c:a pcm_s16le rd_ffmpeg_s16_6ch.wav
ff -f s24le -ar 96000 -ac 2 -i "$raw/s24x2.raw" -c:a pcm_s24le rd_ffmpeg_s24_stereo.wav
ff -f s32le -ar 8000 -ac 2 -i "$raw/s32x2.raw" -c:a pcm_s32le rd_ffmpeg_s32_stereo.wav
ff -f f32le -ar 192000 -ac 2 -i "$raw/f32x2.raw" -c:a pcm_f32le rd_ffmpeg_f32_stereo.wav
ff -f s16le -ar 48000 -ac 2 -i "$raw/s16x2.raw" -c:a pcm_s16le -rf64 always rd_ffmpeg_s16_rf64.wav
ff -f f32le -ar 96000 -ac 2 -i "$raw/f32x2.raw" -c:a pcm_f32le -rf64 always rd_ffmpeg_f32_rf64.wav
