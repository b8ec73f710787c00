// nvsync: chip spectrogram, candidate search, chip energies, refinement and
// SNR estimation for the on-off keyed frame families (OPERA, NOLVA).
//
// Everything works on a complex baseband (common/nvbb.h). Times are seconds
// from the start of the recording, frequencies Hz from the baseband centre,
// drifts Hz/s, SNRs dB in 2500 Hz. C-compatible: the decoding passes, the
// deep search and host programs include it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct nv_baseband; /* common/nvbb.h */

/* Largest frame the measurements handle: 160 soft values, 321 chips. */
enum { NV_MAX_SOFT = 160, NV_MAX_CHIPS = 2 * NV_MAX_SOFT + 1 };

/* A frame family's operations, handed to the signal code through
   nv_spec_frame. */
typedef struct nv_code_ops {
  /* Row scorer of the candidate search. `diffs` holds nsoft rows of `width`
     floats (row k = second chip minus first chip of bit k, one column per
     searched bin); adds one score per column to `row` (not cleared here);
     scratch1/scratch2 are work rows of `width` floats. Larger = more likely. */
  void (*score_row)(const float* diffs, int width, float* row, float* scratch1, float* scratch2);
  /* Metric of one soft vector of nsoft values; larger is better. */
  double (*frame_metric)(const float* soft);
} nv_code_ops;

/* Chip spectrogram: chip-long energies at sub-chip steps and fine bins,
   divided by a robust per-bin noise level (about 1 = noise). */
typedef struct nv_specgram {
  double chip;            /* chip duration, s */
  double rate;            /* baseband rate, Hz */
  int chip_len;           /* L, samples per chip */
  int steps_per_chip;     /* positions per chip: 16, or L when L is not a multiple of 16 */
  int hop;                /* samples between positions: L/16, or 1 */
  int nfft;               /* transform length, 4L (L <= 512) or 2L */
  double bin_hz;          /* rate / nfft */
  int nbins;              /* 2 * half_bins + 1 */
  int half_bins;          /* W, bins each side of the centre */
  int npos;               /* P, number of positions */
  float* power;           /* npos x nbins, position-major, noise-normalised */
  float* noise;           /* nbins raw noise levels */
  int spread;             /* u, spread-mode half-width in bins; 0 = off */
  double soft_scale;      /* J, spread-mode noise rescale (1.0 otherwise); soft-value scale */
  double spread_dof;      /* (2u+1)/m in spread mode, else 1.0 */
  int nsoft;              /* soft values per frame (119 after nv_spectrogram) */
  int nchips;             /* 2 * nsoft + 1 */
  const nv_code_ops* ops; /* frame family, null = plain energy scoring */
} nv_specgram;

/* A frame start found on the score map. */
typedef struct nv_candidate {
  int step;           /* position of chip 0; negative before the recording */
  int bin;            /* spectrogram bin 0 ... nbins-1 */
  double time;        /* step * hop / rate, s */
  double freq_offset; /* (bin - half_bins) * bin_hz, Hz */
  double score;       /* score-map value */
  double z;           /* (score - median) / sigma */
} nv_candidate;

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

/* ---- Chip spectrogram ---- */

/* Builds the spectrogram of `bb` for chips of `chip` s, searching +/- `tol` Hz;
   `spread_hz` > 0 sums the energy over that width (spread mode). `sg` is
   cleared on entry. 0, or -1 (record cleared) when the chip is not a whole
   number (>= 4) of samples, the baseband is shorter than a chip, the band
   does not fit, or memory runs out. */
int nv_spectrogram(const struct nv_baseband* bb, double chip, double tol, double spread_hz,
                   nv_specgram* sg);

/* Releases the arrays and clears the record. */
void nv_spectrogram_free(nv_specgram* sg);

/* Median of n floats using scratch[n]; values unchanged. 0 for n <= 0; even n:
   mean of the two middle values. */
float median_of(const float* values, int n, float* scratch);

/* qsort order of two floats, ascending: 1, -1 or 0. */
int cmp_float(const void* a, const void* b);

/* ---- Candidate search ---- */

/* Scores every frame start in [t_min, t_max] s and every bin within +/- tol Hz,
   keeps local maxima at least `nsigma` robust sigmas above the map's median,
   thinned to one per frame neighbourhood (7 chips, 2/chip Hz), best first.
   `missing_frac` (clamped to 0 ... 0.5) of the chips may lie outside the
   recording. Writes up to max_out into `out`; median_out/sigma_out may be
   null. Returns the count, or -1 when memory runs out. */
int nv_find_candidates(const nv_specgram* sg, double t_min, double t_max, double tol,
                       double missing_frac, double nsigma, int max_out, nv_candidate* out,
                       double* median_out, double* sigma_out);

/* ---- Chip energies and refinement ---- */

/* Sets the frame family: nsoft = min(nsoft, 160), nchips = 2 nsoft + 1, ops. */
void nv_spec_frame(nv_specgram* sg, int nsoft, const nv_code_ops* ops);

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

/* ---- SNR ---- */

/* SNR in 2500 Hz of the carrier while on, from the mean ON and OFF chip
   energies of `hyp` against its chip pattern (nchips bytes, non-zero = ON).
   -99 when no ON or no OFF chip was measured. */
double nv_estimate_snr(const nv_hypothesis* hyp, const unsigned char* pattern, double chip);

/* The same with the noise measured on the baseband in carrier-free spectra
   of ON stretches; falls back to nv_estimate_snr when that is not possible.
   -99 when no estimate can be made. */
double nv_estimate_snr_bb(const struct nv_baseband* bb, const nv_specgram* sg,
                          const nv_hypothesis* hyp, const unsigned char* pattern, double chip);

#ifdef __cplusplus
}
#endif
