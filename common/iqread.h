// iqread: wideband I/Q captures (two-channel RIFF or RF64 WAVE, left = I,
// right = Q, integer PCM or 32-bit float) into two arrays of doubles, either
// the whole capture at once (iq_read) or range by range through an open
// stream (iq_open). C-compatible.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A capture as read. Owned by the caller; `i` and `q` are released by
   iq_free. After a failed iq_read every field is zero. */
typedef struct iq_data {
  int32_t rate;  /* samples per second per channel, as stored (not validated) */
  int32_t bits;  /* bits per sample: 8, 16, 24 or 32 */
  double* i;     /* `count` in-phase values (left channel) */
  double* q;     /* `count` quadrature values (right channel) */
  int32_t count; /* sample frames (I/Q pairs) */
} iq_data;

/* Reads the capture at `path` ("-": standard input) into `iq` (cleared on entry; earlier contents
   are not released). Integer samples are scaled to [-1, +1); float samples
   are kept as stored. Returns 0, or -1 after printing a message that begins
   "iq_read: " on standard error. */
int iq_read(const char* path, iq_data* iq);

/* Releases `i` and `q`, sets both to null and `count` to 0. */
void iq_free(iq_data* iq);

/* A capture opened for reading in ranges of sample frames. Opaque. */
typedef struct iq_stream iq_stream;

/* What iq_open found in the header. */
typedef struct iq_info {
  int32_t rate;     /* as in iq_data */
  int32_t bits;     /* as in iq_data */
  int32_t is_float; /* 1 for 32-bit float samples (kept as stored), 0 for integer PCM */
  int32_t seekable; /* 1: ranges in any order; 0: a pipe, FIFO or terminal, read forwards only */
  int64_t frames;   /* I/Q pairs of the capture. On an unseekable input: the count its header
                       declares (the stream may end sooner; the truncation warning is then
                       printed when its end is met), or -1 when it declares none (data size 0
                       or 0xFFFFFFFF, or a ds64 data size of 0 or 2^64 - 1: read until the
                       stream ends). */
} iq_info;

/* Opens `path` and checks its header exactly as iq_read does, with the same
   messages; unseekable inputs, `keep` and the frame count as for wav_open.
   Returns 0 with `*stream` and `*info` filled, or -1 after printing a message
   that begins "iq_read: " (`*stream` null, `*info` zero). */
int iq_open(const char* path, int64_t keep, iq_info* info, iq_stream** stream);

/* Converts pairs [first, first + count) into `i` and `q` (room for `count`
   each), as iq_read does. Returns the number of pairs written: `count`, fewer
   when the capture ends inside the range, 0 at or after its end; -1 after a
   message beginning "iq_read: ". */
int64_t iq_read_range(iq_stream* stream, int64_t first, int64_t count, double* i, double* q);

/* The whole capture of an open stream into `iq` (cleared on entry), as
   iq_read gives it; see wav_read_all. Returns 0, or -1 after a message. */
int iq_read_all(iq_stream* stream, iq_data* iq);

/* Closes the input and releases the stream. Harmless on null. */
void iq_close(iq_stream* stream);

/* One little-endian integer sample at `bytes`, scaled to [-1, +1):
   8 bits unsigned with 128 = zero, 16 and 24 bits signed; any other width is
   read as a signed 32-bit integer. */
double pcm_value(const unsigned char* bytes, int bits);

#ifdef __cplusplus
}
#endif
