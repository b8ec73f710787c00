// nvclean: repairs samples before decoding. Non-finite values (NaN, +-Inf
// from a broken float capture) become 0, and impulses (clicks, lightning
// crashes) far above the recording's own local level are blanked to 0. One
// such sample hides every spot otherwise: its energy spreads over the whole
// spectrum and the noise estimates of the score maps collapse. C-compatible.
//
// The blanker cuts the recording into sub-windows of L = max(8, rate / 64)
// samples (about 16 ms; 8 samples below 512 Hz; the last one also takes the
// remainder of fewer than L samples) and takes in each the 75th
// percentile of the sample magnitudes (|x|, or |I + jQ| for I/Q). A sample
// is blanked when its magnitude exceeds NV_CLEAN_FACTOR times the largest of
// these levels in its own sub-window and the two on either side. So:
// - Gaussian noise is never touched: its 75th percentile is 1.15 sigma, the
//   threshold 23 sigma (I/Q: 33 sigma per component), and the largest noise
//   sample of even a day's capture lies near 7 sigma;
// - a beacon is never touched: every keyed ON run (at least one OPERA/NOLVA
//   chip, 0.128 s, or a PI4 symbol) is longer than a sub-window at every rate
//   the decoders accept, so some sub-window within two of any of its samples
//   lies at least half inside it and its level reaches 0.7 times the
//   carrier's amplitude: the carrier's peaks stay 14 times below the
//   threshold;
// - single samples and bursts of up to L/4 samples (about 4 ms) are blanked
//   wherever they fall; a longer burst raises its sub-window's level and is
//   kept, as a signal would be.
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

/* Prints what was changed, one line per kind, each beginning with `prog`:
   "%s: %ld non-finite sample(s) replaced by 0 (first at sample %ld, %.3f s)\n"
   "%s: %ld impulse sample(s) blanked (first at sample %ld, %.3f s)\n".
   Nothing for a report without changes. */
void nv_clean_print(FILE* out, const char* prog, const nv_clean_report* report);

#ifdef __cplusplus
}
#endif
