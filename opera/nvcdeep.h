// nvcdeep: matched-filter search of the chip spectrogram for known
// callsigns. Each known callsign has a fixed 119-bit pattern; correlating the
// recording against it finds frames a few dB below the blind decoder's
// limit. Prepares the entries, sets the detection threshold from the false
// alarms accepted per run, scans every start step and bin, and refines a hit
// on the baseband. C-compatible.
#pragma once

#include "common/nvsync.h"

#ifdef __cplusplus
extern "C" {
#endif

struct nv_baseband; /* common/nvbb.h */

/* One known callsign prepared for the search. */
typedef struct nvc_known {
  char norm_call[7];        /* normalised six-character callsign and NUL */
  char call[7];             /* the same without blanks: the text spots carry */
  unsigned char chips[239]; /* chip pattern, 1 = ON */
  signed char signs[119];   /* per transmission bit: +1 bit 1 (chip 2i+2 ON), -1 bit 0 */
} nvc_known;

/* One correlation peak. */
typedef struct nvc_deep_hit {
  int known_index;    /* entry index */
  int step;           /* spectrogram position of chip 0 (may be negative) */
  int bin;            /* spectrogram bin */
  double time;        /* step * hop / rate, s */
  double freq_offset; /* (bin - half_bins) * bin_hz, Hz from the baseband centre */
  double z;           /* correlation at the peak, noise standard deviations */
} nvc_deep_hit;

/* Fills `entry` for `callsign`. 0, or -1 when it cannot be encoded. */
int nvc_known_init(const char* callsign, nvc_known* entry);

/* Threshold Z at which the upper normal tail equals false_alarms / trials
   (false_alarms <= 0 counts as 1e-6); never above 40. */
double nvc_deep_threshold(double trials, double false_alarms);

/* Correlates every start step in [earliest, latest] s and every bin within
   +/- tol Hz with each of the `count` entries, in standard deviations of the
   bin's noise (raised where the frame's OFF chips show another signal);
   local peaks at or above the threshold for `false_alarms` per run,
   strongest first, one per callsign and neighbourhood (half a frame,
   3/chip Hz). Writes up to max_hits into `hits` and the threshold into
   *threshold (may be null). Returns the number of hits, 0 when there is
   nothing to search, -1 when memory runs out. */
int nvc_deep_search(const nv_specgram* sg, const nvc_known* known, int count, double earliest,
                    double latest, double tol, double missing_frac, double false_alarms,
                    int max_hits, nvc_deep_hit* hits, double* threshold);

/* Refines a hit in time, frequency and (|drift| <= drift_limit, 0 = none)
   drift on the baseband, maximising the matched-filter Z of `entry`.
   0 with `out` written, -1 when no nearby hypothesis has (1 - missing_frac)
   of its chips inside the recording. */
int nvc_deep_refine(const struct nv_baseband* bb, const nv_specgram* sg, const nvc_known* entry,
                    const nvc_deep_hit* hit, double drift_limit, double missing_frac,
                    nv_hypothesis* out);

#ifdef __cplusplus
}
#endif
