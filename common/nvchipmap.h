// nvchipmap: the chip spectrogram of a complex baseband (chip-long energies at
// sub-chip steps and fine bins, over a robust per-bin noise level) and the
// frame family it is searched for.
//
// Times are seconds from the start of the recording, frequencies Hz from the
// baseband centre. C-compatible.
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

/* Sets the frame family: nsoft = min(nsoft, 160), nchips = 2 nsoft + 1, ops. */
void nv_spec_frame(nv_specgram* sg, int nsoft, const nv_code_ops* ops);

#ifdef __cplusplus
}
#endif
