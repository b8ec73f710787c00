// nvwaterfall: a waterfall picture of a recording or of the latest minutes
// of a stream. Samples go in as they are read; the spectrogram of the band
// is kept at a bounded resolution (at most about 960 frequency columns and
// 640 rows per span), and a PNG of any stretch of it is drawn on request
// with each decoded spot outlined and labelled. C-compatible.
//
// The picture: time runs downwards, frequency to the right. Each frequency
// column is scaled to its own noise floor (the median power of noise in the
// column over the stretch shown, estimated from its quieter times), so the colour says how far above the noise a
// signal stands, from black (the floor or below) through blue, cyan,
// green and yellow to red (30 dB and more); a bar at the top right gives
// the scale. The time axis is labelled in UTC (HH:MM:SS) when the start is
// known, else in seconds from the first sample; the frequency axis in Hz
// (I/Q: from the capture centre), or in kHz of RF when the dial is known.
// Spots are outlined in white (frequency span by time span of the frame)
// and labelled with the callsign and the SNR. The same samples, view and
// spots give the same bytes.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nv_waterfall nv_waterfall; /* opaque */

typedef struct nv_waterfall_config {
  int rate;      /* samples per second */
  int iq;        /* 1: complex samples (frequencies signed about the centre) */
  double f_lo;   /* band shown, Hz */
  double f_hi;
  double span_s; /* length of the stretch one picture shows, s (sets the rows) */
} nv_waterfall_config;

/* What one picture shows and how its axes read. */
typedef struct nv_waterfall_view {
  double from_s, to_s; /* stretch shown, s from the first sample */
  const char* title;   /* top line (program, source ...), may be null */
  int start_known;     /* 1: `start` is the UTC of the first sample */
  double start;        /* s since 1970 */
  int dial_known;      /* 1: frequencies read as dial + f, in kHz */
  double dial;         /* Hz */
} nv_waterfall_view;

/* One outlined spot. */
typedef struct nv_waterfall_mark {
  double t0_s, t1_s; /* frame start and end, s from the first sample */
  double f_lo, f_hi; /* Hz as the band */
  char label[48];    /* e.g. "Q8YYX -15 dB" */
} nv_waterfall_mark;

/* Pixel geometry of the pictures (all of one size). */
#define NV_WATERFALL_WIDTH 1000
#define NV_WATERFALL_HEIGHT 760
#define NV_WATERFALL_PLOT_X 80 /* plot area: left edge, top edge, size */
#define NV_WATERFALL_PLOT_Y 50
#define NV_WATERFALL_PLOT_W 880
#define NV_WATERFALL_PLOT_H 640

/* A waterfall for the band [f_lo, f_hi] (cut to what the rate holds), or
   null for an invalid configuration or when memory runs out. */
nv_waterfall* nv_waterfall_create(const nv_waterfall_config* config);

/* Appends `count` samples (I/Q: `i` and `q`; audio: `i`, `q` null), which
   follow those pushed before. 0, or -1 when memory runs out. */
int nv_waterfall_push(nv_waterfall* wf, const double* i, const double* q, long count);

/* Forgets the rows that end before `before_s` (a stream keeps its last
   minutes only). */
void nv_waterfall_forget(nv_waterfall* wf, double before_s);

/* Plot-area pixel box (x0 <= x1, y0 <= y1, inclusive, picture coordinates)
   of a mark in `view`; 0, or -1 when no part of it is inside the plot. */
int nv_waterfall_box(const nv_waterfall* wf, const nv_waterfall_view* view,
                     const nv_waterfall_mark* mark, int* x0, int* y0, int* x1, int* y1);

/* Draws `view` with `count` marks and writes it as a PNG to `path`: a
   regular file is written under a temporary name beside it and renamed
   when complete, anything else (a device, a FIFO) is written directly.
   0, or -1 with the reason in `err` (`cap` bytes). */
int nv_waterfall_write_png(const nv_waterfall* wf, const nv_waterfall_view* view,
                           const nv_waterfall_mark* marks, int count, const char* path, char* err,
                           size_t cap);

/* Releases the waterfall; nothing for null. */
void nv_waterfall_destroy(nv_waterfall* wf);

#ifdef __cplusplus
}
#endif
