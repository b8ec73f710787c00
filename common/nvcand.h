// nvcand: the candidate search: frame starts scored over the chip
// spectrogram, kept when they stand out of the score map. C-compatible.
#pragma once

#include "common/nvchipmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A frame start found on the score map. */
typedef struct nv_candidate {
  int step;           /* position of chip 0; negative before the recording */
  int bin;            /* spectrogram bin 0 ... nbins-1 */
  double time;        /* step * hop / rate, s */
  double freq_offset; /* (bin - half_bins) * bin_hz, Hz */
  double score;       /* score-map value */
  double z;           /* (score - median) / sigma */
} nv_candidate;

/* Scores every frame start in [t_min, t_max] s and every bin within +/- tol Hz,
   keeps local maxima at least `nsigma` robust sigmas above the map's median,
   thinned to one per frame neighbourhood (7 chips, 2/chip Hz), best first.
   `missing_frac` (clamped to 0 ... 0.5) of the chips may lie outside the
   recording. Writes up to max_out into `out`; median_out/sigma_out may be
   null. Returns the count, or -1 when memory runs out. */
int nv_find_candidates(const nv_specgram* sg, double t_min, double t_max, double tol,
                       double missing_frac, double nsigma, int max_out, nv_candidate* out,
                       double* median_out, double* sigma_out);

#ifdef __cplusplus
}
#endif
