// iqread: wideband I/Q captures (two-channel RIFF or RF64 WAVE, left = I,
// right = Q, integer PCM or 32-bit float) into two arrays of doubles.
// C-compatible.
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

/* Reads the capture at `path` into `iq` (cleared on entry; earlier contents
   are not released). Integer samples are scaled to [-1, +1); float samples
   are kept as stored. Returns 0, or -1 after printing a message that begins
   "iq_read: " on standard error. */
int iq_read(const char* path, iq_data* iq);

/* Releases `i` and `q`, sets both to null and `count` to 0. */
void iq_free(iq_data* iq);

/* One little-endian integer sample at `bytes`, scaled to [-1, +1):
   8 bits unsigned with 128 = zero, 16 and 24 bits signed; any other width is
   read as a signed 32-bit integer. */
double pcm_value(const unsigned char* bytes, int bits);

#ifdef __cplusplus
}
#endif
