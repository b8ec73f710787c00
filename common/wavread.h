// wavread: receiver audio (RIFF/WAVE integer PCM, any channel count) into one
// double per sample frame. C-compatible.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A recording as read. Owned by the caller; `samples` is released by wav_free.
   After a failed wav_read every field is zero. */
typedef struct wav_data {
  int32_t rate;     /* samples per second, as stored in the file (not validated) */
  int32_t channels; /* channel count of the file, 1 or more */
  int32_t bits;     /* bits per sample: 8, 16, 24 or 32 */
  double* samples;  /* `count` values in [-1, +1): per frame the mean of its channels */
  int32_t count;    /* number of sample frames */
} wav_data;

/* Reads the RIFF/WAVE file at `path` into `wav` (cleared on entry; earlier
   contents are not released). Returns 0, or -1 after printing a message that
   begins "wav_read: " on standard error. */
int wav_read(const char* path, wav_data* wav);

/* Releases `samples`, sets it to null and `count` to 0. Harmless on a
   cleared record. */
void wav_free(wav_data* wav);

#ifdef __cplusplus
}
#endif
