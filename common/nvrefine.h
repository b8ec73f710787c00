// nvrefine: chip energies of frame hypotheses measured on the baseband, their
// soft values, and the refinement of candidates in time, frequency and drift.
// Frequencies are Hz from the baseband centre, drifts Hz/s. C-compatible.
#pragma once

#include "common/nvcand.h"

#ifdef __cplusplus
extern "C" {
#endif

struct nv_baseband; /* common/nvbb.h */

/* One measured frame hypothesis; a plain value that owns nothing. */
typedef struct nv_hypothesis {
  int start;                  /* baseband sample of chip 0's first sample (may be negative) */
  double freq_offset;         /* Hz from the baseband centre, at the middle of the frame */
  double drift;               /* Hz/s */
  double score;               /* frame metric of the soft vector */
  double noise;               /* spectrogram noise level at freq_offset, raw power units */
  int chips_in;               /* chips wholly inside the usable baseband */
  double soft_scale;          /* copy of the spectrogram's soft_scale */
  double spread_dof;          /* copy of the spectrogram's spread_dof */
  int nchips;                 /* chips in the frame */
  float energy[NV_MAX_CHIPS]; /* chip energies; -1 = chip outside the recording */
  float soft[NV_MAX_SOFT];    /* soft values, positive when chip 2k+2 is brighter */
} nv_hypothesis;

/* Energy of each of `nchips` chips of `chip_len` samples from sample `start`
   at `freq_offset` Hz (at the middle of the frame) drifting `drift` Hz/s.
   Chips outside the baseband get -1. Returns the number of chips inside. */
int nv_chip_energies(const struct nv_baseband* bb, int chip_len, int nchips, int start,
                     double freq_offset, double drift, float* energy);

/* The same with the spectrogram's chip length and chip count, summed over the
   spread bins in spread mode. */
int nv_chip_energies_sp(const struct nv_baseband* bb, const nv_specgram* sg, int start,
                        double freq_offset, double drift, float* energy);

/* soft[k] = (E[2k+2] - E[2k+1]) / noise * scale, 0 when a chip is missing. */
void energies_to_soft(const float* energy, int nsoft, double noise, double scale, float* soft);

/* Spectrogram noise level (raw power units) of the bin nearest freq_offset. */
double nv_noise_at(const nv_specgram* sg, double freq_offset);

/* Refines a candidate in time, frequency and drift (|drift| <= drift_limit;
   0 = none) on the baseband. 0 with `out` written, -1 when no nearby
   hypothesis has (1 - missing_frac) of its chips inside. */
int nv_refine(const struct nv_baseband* bb, const nv_specgram* sg, const nv_candidate* cand,
              double drift_limit, double missing_frac, nv_hypothesis* out);

/* `out` = `hyp` moved by `shift` whole chips (positive = later) and measured
   again. 0, or -1 when too few chips lie inside (out then partly written). */
int nv_fit_shift(const struct nv_baseband* bb, const nv_specgram* sg, const nv_hypothesis* hyp,
                 int shift, double missing_frac, nv_hypothesis* out);

#ifdef __cplusplus
}
#endif
