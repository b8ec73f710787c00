// nvsync: chip spectrogram, candidate search, chip energies, refinement, SNR.
// Placeholder bodies: the spectrogram cannot be made yet, so nothing is found.
#include "common/nvsync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {

int nv_spectrogram(const struct nv_baseband*, double, double, double, nv_specgram* sg) {
  if (sg) std::memset(sg, 0, sizeof *sg);
  return -1;
}

void nv_spectrogram_free(nv_specgram* sg) {
  if (!sg) return;
  std::free(sg->power);
  std::free(sg->noise);
  std::memset(sg, 0, sizeof *sg);
}

int cmp_float(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

float median_of(const float* values, int n, float* scratch) {
  if (n <= 0) return 0.0f;
  std::copy(values, values + n, scratch);
  const int mid = n / 2;
  std::nth_element(scratch, scratch + mid, scratch + n);
  const float upper = scratch[mid];
  if (n % 2) return upper;
  const float lower = *std::max_element(scratch, scratch + mid);
  return (upper + lower) * 0.5f;
}

int nv_find_candidates(const nv_specgram*, double, double, double, double, double, int,
                       nv_candidate*, double* median_out, double* sigma_out) {
  if (median_out) *median_out = 0.0;
  if (sigma_out) *sigma_out = 1e-9;
  return 0;
}

void nv_spec_frame(nv_specgram* sg, int nsoft, const nv_code_ops* ops) {
  nsoft = std::clamp(nsoft, 0, static_cast<int>(NV_MAX_SOFT));
  sg->nsoft = nsoft;
  sg->nchips = 2 * nsoft + 1;
  sg->ops = ops;
}

int nv_chip_energies(const struct nv_baseband*, int, int nchips, int, double, double,
                     float* energy) {
  for (int k = 0; k < nchips; ++k) energy[k] = -1.0f;
  return 0;
}

int nv_chip_energies_sp(const struct nv_baseband* bb, const nv_specgram* sg, int start,
                        double freq_offset, double drift, float* energy) {
  return nv_chip_energies(bb, sg->chip_len, sg->nchips, start, freq_offset, drift, energy);
}

void energies_to_soft(const float* energy, int nsoft, double noise, double scale, float* soft) {
  for (int k = 0; k < nsoft; ++k) {
    const float a = energy[2 * k + 1], b = energy[2 * k + 2];
    soft[k] =
        (a < 0 || b < 0) ? 0.0f : static_cast<float>(static_cast<double>(b - a) / noise * scale);
  }
}

double nv_noise_at(const nv_specgram* sg, double freq_offset) {
  if (!sg->noise || sg->nbins <= 0) return 1e-30;
  long bin = std::lround(freq_offset / sg->bin_hz) + sg->half_bins;
  bin = std::clamp(bin, 0L, static_cast<long>(sg->nbins - 1));
  return sg->noise[bin];
}

int nv_refine(const struct nv_baseband*, const nv_specgram*, const nv_candidate*, double, double,
              nv_hypothesis* out) {
  if (out) std::memset(out, 0, sizeof *out);
  return -1;
}

int nv_fit_shift(const struct nv_baseband*, const nv_specgram*, const nv_hypothesis*, int, double,
                 nv_hypothesis*) {
  return -1;
}

double nv_estimate_snr(const nv_hypothesis*, const unsigned char*, double) {
  return -99.0;
}

double nv_estimate_snr_bb(const struct nv_baseband*, const nv_specgram*, const nv_hypothesis*,
                          const unsigned char*, double) {
  return -99.0;
}

}  // extern "C"
