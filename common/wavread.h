// wavread: receiver audio (RIFF/WAVE integer PCM, any channel count, or the same
// in the RF64 container of recordings past 4 GB) into one double per sample
// frame, either the whole recording at once (wav_read) or range by range
// through an open stream (wav_open). C-compatible.
#pragma once

#include <signal.h>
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

/* Reads the RIFF/WAVE file at `path` ("-": standard input, which may be a
   pipe) into `wav` (cleared on entry; earlier contents are not released).
   Returns 0, or -1 after printing a message that begins "wav_read: " on
   standard error. */
int wav_read(const char* path, wav_data* wav);

/* Releases `samples`, sets it to null and `count` to 0. Harmless on a
   cleared record. */
void wav_free(wav_data* wav);

/* A recording opened for reading in ranges of sample frames. Opaque. */
typedef struct wav_stream wav_stream;

/* What wav_open found in the header. */
typedef struct wav_info {
  int32_t rate;     /* as in wav_data */
  int32_t channels; /* as in wav_data */
  int32_t bits;     /* as in wav_data */
  int32_t seekable; /* 1: ranges in any order; 0: a pipe, FIFO or terminal, read forwards only */
  int64_t frames;   /* sample frames of the recording. On an unseekable input: the count its
                       header declares (the stream may end sooner; the truncation warning is
                       then printed when its end is met), or -1 when the header declares none
                       (data size 0 or 0xFFFFFFFF: read until the stream ends). */
} wav_info;

/* Opens `path` and checks its header exactly as wav_read does, with the same
   messages. An unseekable input is read sequentially: a data chunk must then
   follow the fmt chunk, and ranges must be asked for in non-decreasing order
   of `first`; the last `keep` frames before the furthest one read so far
   (keep >= 0, held as doubles) can still be read again. `keep` does not matter
   for a seekable file. There is no limit on the frame count (wav_read keeps its
   own). Returns 0 with `*stream` and `*info` filled, or -1 after printing a
   message that begins "wav_read: " (`*stream` null, `*info` zero). */
int wav_open(const char* path, int64_t keep, wav_info* info, wav_stream** stream);

/* Converts frames [first, first + count) into `samples` (room for `count`),
   one value per frame as in wav_read. Returns the number of frames written:
   `count`, fewer when the recording ends inside the range, 0 at or after its
   end; -1 after a message beginning "wav_read: " (a read error, a range that
   an unseekable input has already passed, or a negative first or count). */
int64_t wav_read_range(wav_stream* stream, int64_t first, int64_t count, double* samples);

/* The whole recording of an open stream into `wav` (cleared on entry), as
   wav_read gives it, with the same messages: for a stream whose length the
   header does not give, without opening the input again (a pipe's first bytes
   are gone). From frame 0, so an unseekable input must still hold it. Returns
   0, or -1 after a message (`wav` zero). The stream stays open. */
int wav_read_all(wav_stream* stream, wav_data* wav);

/* Process-wide, for a program that ends its reading on a signal: while
   *flag is nonzero, a signal that interrupts the opening of a FIFO (waiting
   for its writer) or a read of a pipe or FIFO (waiting for data) ends the
   wait: the open fails without a message, the read returns the frames it has
   and the stream counts as ended. While *flag is zero, or with a null flag
   (the default), interrupted waits go on. */
void wav_stop_on(const volatile sig_atomic_t* flag);

/* Closes the input and releases the stream. Harmless on null. */
void wav_close(wav_stream* stream);

#ifdef __cplusplus
}
#endif
