// nvmon: the live monitor's engine. Audio arrives in pieces of any size; each
// frame family decodes a sliding window of the most recent audio at its own
// step, and every transmission is handed to the caller once, as soon as a
// window holds all of it. C-compatible; the engine itself prints nothing
// (diagnostics aside, on standard error).
//
// Schedule of one family with frame length T (its longest frame), step S and
// guard G: windows end at S, 2S, 3S ... s from the stream's first sample and
// span W = T + S + 3G s (less at the start of the stream). A window accepts
// frames that start at least G after its first sample (any start while it
// begins at the stream's first sample) and end at least G before its last,
// so every frame lies whole, with G to spare on both sides, in the first
// window that ends at least 1.5 G after it. The final decode at the end of
// the stream takes the last W s and also accepts frames that run past the
// end, as the file decoders do.
//
// A spot that repeats one already handed out (same family and callsign or
// locator, start within half a chip, carrier within 3 / chip Hz) is dropped.
// Memory is bounded: about 2 W of samples and the spots of the last few
// windows, however long the stream.
#pragma once

#include <stdint.h>

#include "pipeline/nvpipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A decoding entry point in the shape of nv_decode_real / nv_pi4_decode:
   `count` samples at `rate` Hz, parameters, spots array and its capacity;
   returns the number of spots or -1. */
typedef int (*nvmon_decode_fn)(const double* samples, long count, int rate,
                               const nv_params* params, nv_spot* spots, int capacity);

/* One frame family as the engine schedules it. */
typedef struct nvmon_family {
  const char* name;      /* "OPERA", "NOLVA", "PI4": diagnostics only */
  nvmon_decode_fn decode;
  nv_params params;      /* copied at creation; the time windows are set per window */
  double frame_s;        /* longest frame the decoder reports, s */
  double short_frame_s;  /* shortest frame, s: shorter windows are not decoded */
  double chip_s;         /* chip (PI4: symbol) length, s: sets the duplicate test */
  double step_s;         /* S */
  double guard_s;        /* G */
  /* NOLVA: a short-frame spot is accepted only from a window in which a long
     frame (of this length, s) starting at the same time would also be whole,
     so the pass can weigh the two readings of one long frame against each
     other. 0 for the others. */
  double hold_short_s;
  int short_bit;         /* family bit that hold_short_s applies to, 0 = none */
} nvmon_family;

/* Receives each new spot: dt is in seconds from the stream's first sample.
   Returns 0 to go on, -1 to stop the engine (the push then returns -1). */
typedef int (*nvmon_emit_fn)(void* user, const nv_spot* spot);

typedef struct nvmon nvmon; /* opaque */

/* Window length W of a family, s. */
double nvmon_window_s(const nvmon_family* family);

/* A monitor for a stream of `rate` Hz decoding the `count` families, which
   are copied. Diagnostics (the families' params.diagnostics) describe each
   window on standard error. Null when an argument is invalid or memory runs
   out. */
nvmon* nvmon_create(int rate, const nvmon_family* families, int count, nvmon_emit_fn emit,
                    void* user);

/* Appends `count` samples; every window that they complete is decoded and
   its new spots are handed to `emit` before the call returns, in ascending
   dt within one window end. Returns 0, or -1 when memory runs out or emit
   asked to stop. */
int nvmon_push(nvmon* mon, const double* samples, long count);

/* End of stream: decodes the last window of each family, frames running past
   the end included. Returns 0, or -1 (memory, emit). Call once. */
int nvmon_finish(nvmon* mon);

/* Samples pushed so far. */
int64_t nvmon_samples(const nvmon* mon);

/* Spots handed out so far. */
long nvmon_spot_count(const nvmon* mon);

/* Windows whose decoder returned -1 (work memory or transforms missing). */
long nvmon_failed_windows(const nvmon* mon);

/* Releases the monitor; nothing for null. */
void nvmon_destroy(nvmon* mon);

#ifdef __cplusplus
}
#endif
