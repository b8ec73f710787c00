// nvclean: repairs samples before decoding. Non-finite values (NaN, +-Inf
// from a broken float capture) become 0, and impulses (clicks, lightning
// crashes) far above the recording's own local level are blanked to 0. One
// such sample hides every spot otherwise: its energy spreads over the whole
// spectrum and the noise estimates of the score maps collapse. C-compatible.
//
// The blanker cuts the recording into sub-windows of L samples, about 1/64 s
// (L = rate / 64, at least 8 for audio and 2 for I/Q; the last one also
// takes the remainder of fewer than L samples), and takes in each the 75th
// percentile of the sample magnitudes (|x|, or |I + jQ| for I/Q). That level
// is then lowered to the highest level that a run of R sub-windows through
// it holds throughout (R = 6, 94 ms; fewer below 512 Hz for audio, down to
// 1 at 125 Hz): a sustained level. A sample is blanked when its magnitude
// exceeds NV_CLEAN_FACTOR times the largest sustained level of its own
// sub-window and the two on either side, and as many times the smallest
// non-zero magnitude of the recording. So:
// - Gaussian noise is never touched: its 75th percentile is 1.15 sigma, the
//   threshold near 23 sigma (I/Q: 33 sigma per component), and the largest
//   noise sample of even a day's capture lies near 7 sigma;
// - a beacon is never touched: every keyed ON run (at least one OPERA/NOLVA
//   chip, 0.128 s, or a PI4 symbol) raises at least 8 sub-windows in a row,
//   more than a run, so it keeps its sustained level, and some sub-window
//   within two of any of its samples holds it: the carrier's peaks stay 14
//   times below the threshold;
// - a crash of up to 50 ms (lightning, ignition, power-line noise) raises at
//   most 4 sub-windows, fewer than a run, so its samples are judged against
//   the level around it and blanked wherever they fall, alone or in trains
//   of up to 10 a second (at 512 Hz and up; at lower audio rates, where
//   sub-windows last longer, shorter crashes); a longer one is kept, as a
//   signal would be;
// - quantised near-silence (a muted 16-bit receiver's dither of -1, 0 and
//   +1 step) is not blanked, however sparse its non-zero samples.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Threshold of the blanker: times the local 75th-percentile magnitude. */
#define NV_CLEAN_FACTOR 20.0

/* What a cleaning call changed. Positions are sample (frame) indices into the
   array given, -1 when nothing of that kind was found. */
typedef struct nv_clean_report {
  long nonfinite;       /* samples with a NaN or infinite value, set to 0 */
  long first_nonfinite; /* index of the first of them, or -1 */
  long blanked;         /* impulse samples set to 0 */
  long first_blanked;   /* index of the first of them, or -1 */
  int rate;             /* the rate given, Hz, for the times of the notices */
} nv_clean_report;

/* Cleans `count` audio samples at `rate` Hz in place. `report` is filled
   (may be null). Returns 0, or -1 for a negative count, a null array with a
   positive count, or when the work array cannot be allocated (the samples
   then keep their impulses but are finite). */
int nv_clean_real(double* x, long count, int rate, nv_clean_report* report);

/* The same for an I/Q capture: a frame with a non-finite I or Q value has
   both set to 0; impulses are judged by the magnitude of I + jQ. */
int nv_clean_iq(double* i, double* q, long count, int rate, nv_clean_report* report);

/* Flags of the _part forms: the recording goes on before the array's first
   sample, after its last one (a block of a stream, a stretch of a file). */
enum { NV_CLEAN_MORE_BEFORE = 1, NV_CLEAN_MORE_AFTER = 2 };

/* nv_clean_real and nv_clean_iq on a piece of a recording: at an end where
   `more` says the recording goes on, a level that holds up to the end counts
   as sustained (a carrier's chip cut by the piece's end stays; so does a
   burst that touches that end's sub-window). nv_clean_real and nv_clean_iq
   take the array as the whole recording (`more` 0). */
int nv_clean_real_part(double* x, long count, int rate, int more, nv_clean_report* report);
int nv_clean_iq_part(double* i, double* q, long count, int rate, int more,
                     nv_clean_report* report);

/* Prints what was changed, one line per kind, each beginning with `prog`:
   "%s: %ld non-finite sample(s) replaced by 0 (first at sample %ld, %.3f s)\n"
   "%s: %ld impulse sample(s) blanked (first at sample %ld, %.3f s)\n".
   Nothing for a report without changes. */
void nv_clean_print(FILE* out, const char* prog, const nv_clean_report* report);

#ifdef __cplusplus
}
#endif
