// pi4iqmix: one carrier of an I/Q capture turned into PI4 audio.
#include "pi4/pi4iqmix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/nvbb.h"
#include "pi4/pi4resample.h"

namespace {

constexpr double kHalfSpacing = 117.1875;  // tone 0 below the carrier, Hz
constexpr double kToneSpan = 703.125;      // tone 0 up to tone 3, Hz
constexpr double kTol = 150.0;             // carrier tolerance kept around tone 0, Hz
constexpr double kGuard = 50.0;            // extra room on both sides, Hz

struct c_free {
  void operator()(void* p) const noexcept { std::free(p); }
};

// Keeps only the bins between lo and hi Hz (by magnitude of frequency) of
// `n` real samples at `rate` Hz, in place. false when no memory was left.
bool band_limit(double* x, int n, int rate, double lo, double hi) {
  nv_fftw_array<fftw_complex> buf = nv_fftw_alloc<fftw_complex>(static_cast<size_t>(n));
  if (!buf) return false;
  nv_plan fwd = nv_make_plan(
      [&] { return fftw_plan_dft_1d(n, buf.get(), buf.get(), FFTW_FORWARD, FFTW_ESTIMATE); });
  nv_plan inv = nv_make_plan(
      [&] { return fftw_plan_dft_1d(n, buf.get(), buf.get(), FFTW_BACKWARD, FFTW_ESTIMATE); });
  if (!fwd || !inv) return false;
  for (int k = 0; k < n; ++k) {
    buf[k][0] = x[k];
    buf[k][1] = 0.0;
  }
  fwd.execute();
  for (int k = 0; k < n; ++k) {
    const double bins = k <= n / 2 ? k : n - k;
    const double f = bins * rate / n;
    if (f < lo || f > hi) {
      buf[k][0] = 0.0;
      buf[k][1] = 0.0;
    }
  }
  inv.execute();
  for (int k = 0; k < n; ++k) x[k] = buf[k][0] / n;
  return true;
}

// The shifted capture as real audio without its mirror image: the complex
// signal (I + jQ) e^{j omega n} keeps only its positive frequencies between
// lo and hi Hz, and its real part becomes the audio (a carrier e^{j w n} of
// amplitude A becomes a cosine of amplitude A). Taking the real part of the whole shifted band
// would fold the band below 0 Hz onto the audio: the noise of the mirror band (3 dB more noise) and
// any signal there (a false copy of a station 2 x target Hz below the carrier). false when no
// memory was left (nothing written).
bool image_rejected(const double* i, const double* q, int count, int rate, double omega, double lo,
                    double hi, double* real) {
  nv_fftw_array<fftw_complex> z = nv_fftw_alloc<fftw_complex>(static_cast<size_t>(count));
  if (!z) return false;
  nv_plan fwd = nv_make_plan(
      [&] { return fftw_plan_dft_1d(count, z.get(), z.get(), FFTW_FORWARD, FFTW_ESTIMATE); });
  nv_plan inv = nv_make_plan(
      [&] { return fftw_plan_dft_1d(count, z.get(), z.get(), FFTW_BACKWARD, FFTW_ESTIMATE); });
  if (!fwd || !inv) return false;
  double phi = 0.0;
  for (int k = 0; k < count; ++k) {
    const double c = std::cos(phi), s = std::sin(phi);
    z[k][0] = i[k] * c - q[k] * s;
    z[k][1] = i[k] * s + q[k] * c;
    phi += omega;
    if (phi < -1000000.0 || phi > 1000000.0) phi = std::fmod(phi, 2.0 * M_PI);
  }
  fwd.execute();
  for (int k = 0; k < count; ++k) {
    const double f = static_cast<double>(k) * rate / count;
    if (k > count / 2 || f < lo || f > hi) {
      z[k][0] = 0.0;
      z[k][1] = 0.0;
    }
  }
  inv.execute();
  for (int k = 0; k < count; ++k) real[k] = z[k][0] / count;
  return true;
}

}  // namespace

extern "C" int iq_mix_to_audio(const double* i_samples, const double* q_samples, int count,
                               int rate, double carrier, double target, int out_rate,
                               double** output, int* output_count) {
  if (count <= 0 || rate <= 0 || !i_samples || !q_samples || !output || !output_count) return -1;
  std::unique_ptr<double[], c_free> real(
      static_cast<double*>(std::malloc(static_cast<size_t>(count) * sizeof(double))));
  if (!real) return -1;
  const double lo = std::max(0.0, target - kHalfSpacing - kTol - kGuard);
  const double hi = target - kHalfSpacing + kTol + kToneSpan + kGuard;

  // (I + jQ) * e^{j phi}, phi advancing by omega per sample; the phase is
  // folded back only when it grows large, to keep its precision.
  const double omega = (target - carrier) * 2.0 * M_PI / rate;
  if (!image_rejected(i_samples, q_samples, count, rate, omega, lo, hi, real.get())) {
    // No memory for the complex band: the plain real part, image included.
    double phi = 0.0;
    for (int k = 0; k < count; ++k) {
      real[k] = i_samples[k] * std::cos(phi) - q_samples[k] * std::sin(phi);
      phi += omega;
      if (phi < -1000000.0 || phi > 1000000.0) phi = std::fmod(phi, 2.0 * M_PI);
    }
  }

  double* audio = nullptr;
  int n = 0;
  const int rc = resample_to_rate(real.get(), count, rate, out_rate, &audio, &n);
  real.reset();
  if (rc != 0) return rc;

  band_limit(audio, n, out_rate, lo, hi);  // unfiltered audio is still usable
  *output = audio;
  *output_count = n;
  return 0;
}
