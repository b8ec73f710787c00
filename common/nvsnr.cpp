// nvsnr: SNR estimates of measured frame hypotheses.
#include "common/nvsnr.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/nvbb.h"
#include "common/nvsync_detail.h"

namespace {

using nv_sync_detail::c_alloc;
using nv_sync_detail::c_array;
using nv_sync_detail::kLn2;
using nv_sync_detail::kTwoPi;

// SNR in dB in 2500 Hz from a carrier-to-noise energy ratio per chip.
double snr_from_ratio(double rho, double chip) {
  if (!(rho > 0.0001)) rho = 0.0001;
  return 10.0 * std::log10(rho / (2500.0 * chip));
}

}  // namespace

extern "C" {

double nv_estimate_snr(const nv_hypothesis* hyp, const unsigned char* pattern, double chip) {
  if (!hyp || !pattern || !(chip > 0) || hyp->nchips <= 0) return -99.0;
  const int n = std::min(hyp->nchips, static_cast<int>(NV_MAX_CHIPS));
  double on = 0, off = 0;
  int non = 0, noff = 0;
  for (int k = 0; k < n; ++k) {
    const float e = hyp->energy[k];
    if (!(e >= 0)) continue;
    if (pattern[k]) {
      on += e;
      ++non;
    } else {
      off += e;
      ++noff;
    }
  }
  if (non == 0 || noff == 0) return -99.0;
  on /= non;
  off /= noff;
  if (!(off > 0)) return -99.0;  // no noise at all: nothing to compare with
  double rho = (on - off) / off;
  if (hyp->spread_dof > 0) rho *= hyp->spread_dof;
  return snr_from_ratio(rho, chip);
}

double nv_estimate_snr_bb(const struct nv_baseband* bb, const nv_specgram* sg,
                          const nv_hypothesis* hyp, const unsigned char* pattern, double chip) {
  if (!bb || !bb->data || !sg || !hyp || !pattern || !(chip > 0) || !(bb->rate > 0)) return -99.0;
  const int L = sg->chip_len;
  if (sg->spread > 0 || L <= 15) return nv_estimate_snr(hyp, pattern, chip);
  if (hyp->nchips <= 0) return -99.0;
  const int n = std::min(hyp->nchips, static_cast<int>(NV_MAX_CHIPS));
  double on = 0;
  int non = 0;
  for (int k = 0; k < n; ++k)
    if (pattern[k] && hyp->energy[k] >= 0) {
      on += hyp->energy[k];
      ++non;
    }
  if (non == 0) return -99.0;
  on /= non;

  const double R = bb->rate;
  // Noise samples above the carrier from the front of the array, those below
  // it from the back.
  const std::size_t cap = static_cast<std::size_t>(L) * non;
  std::size_t na = 0, nb = 0;
  c_array<float> samples = c_alloc<float>(cap);
  {
    nv_fftw_array<fftw_complex> r = nv_fftw_alloc<fftw_complex>(L);
    nv_fftw_array<fftw_complex> Y = nv_fftw_alloc<fftw_complex>(L);
    if (!samples || !r || !Y) return nv_estimate_snr(hyp, pattern, chip);
    nv_plan plan = nv_make_plan(
        [&] { return fftw_plan_dft_1d(L, r.get(), Y.get(), FFTW_FORWARD, FFTW_ESTIMATE); });
    if (!plan || n == 1) return nv_estimate_snr(hyp, pattern, chip);
    const double tmid = (hyp->start + 0.5 * static_cast<double>(n) * L) / R;
    for (int j = 1; j < n; ++j) {
      if (!pattern[j - 1] || !pattern[j] || !(hyp->energy[j - 1] >= 0) || !(hyp->energy[j] >= 0))
        continue;
      const long long w = hyp->start + static_cast<long long>(j - 1) * L + L / 2;
      if (w < 0 || w + L > bb->count) continue;
      const double f = hyp->freq_offset + hyp->drift * ((w + 0.5 * L) / R - tmid);
      const fftw_complex* x = bb->data + w;
      const double ang = -kTwoPi * f / R;
      const double sr = std::cos(ang), si = std::sin(ang);
      // Carrier fit a = mean of x[n] e^{-j2pi f n/R}.
      double ar = 0, ai = 0, wr = 1, wi = 0;
      for (int k = 0; k < L; ++k) {
        ar += x[k][0] * wr - x[k][1] * wi;
        ai += x[k][0] * wi + x[k][1] * wr;
        const double t = wr * sr - wi * si;
        wi = wr * si + wi * sr;
        wr = t;
      }
      ar /= L;
      ai /= L;
      // Residual x[n] - a e^{+j2pi f n/R}; the conjugate of the same factor.
      wr = 1;
      wi = 0;
      for (int k = 0; k < L; ++k) {
        r[k][0] = x[k][0] - (ar * wr + ai * wi);
        r[k][1] = x[k][1] - (ai * wr - ar * wi);
        const double t = wr * sr - wi * si;
        wi = wr * si + wi * sr;
        wr = t;
      }
      plan.execute();
      const double cd = f / R * L;
      const long c = std::isfinite(cd) ? std::lround(std::clamp(cd, -1e9, 1e9)) : 0;
      for (int q = 0; q < L; ++q) {
        long dm = (static_cast<long>(q) - c) % L;
        if (dm < 0) dm += L;
        const long dist = std::min(dm, L - dm);
        if (dist <= 15) continue;
        const float pw = static_cast<float>(Y[q][0] * Y[q][0] + Y[q][1] * Y[q][1]);
        if (dm <= L / 2)
          samples[na++] = pw;
        else
          samples[cap - ++nb] = pw;
      }
    }
  }
  const std::size_t ns = na + nb;
  if (ns < 200) return nv_estimate_snr(hyp, pattern, chip);
  float* s = samples.get();
  auto median = [](float* v, std::size_t k) {
    std::nth_element(v, v + k / 2, v + k);
    return static_cast<double>(v[k / 2]);
  };
  // The noise of the quieter side: a strong signal beside the carrier (FSK,
  // another mode's tones) fills one side of the band and would otherwise
  // raise the noise and lower the SNR. With too few samples on one side,
  // both sides together.
  double med = 0;
  if (na >= 100 && nb >= 100) {
    med = std::min(median(s, na), median(s + cap - nb, nb));
  } else {
    std::copy(s + cap - nb, s + cap, s + na);
    med = median(s, ns);
  }
  // Nor above the level the chip map measured at the carrier over time.
  const double noise = std::min(med / kLn2, nv_noise_at(sg, hyp->freq_offset));
  if (!(noise > 0)) return nv_estimate_snr(hyp, pattern, chip);
  return snr_from_ratio((on - noise) / noise, chip);
}

}  // extern "C"
