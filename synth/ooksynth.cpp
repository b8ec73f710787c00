/*
 * Adds keyed carriers and noise to sample arrays the caller owns; everything is summed, so
 * overlapping transmissions mix. Both carrier functions share for_on_samples, which picks the ON
 * samples and computes their phase, and the amplitude helpers turn an SNR into the level those
 * functions expect.
 */
#include "synth/ooksynth.h"

#include <cmath>
#include <cstddef>

#include "synth/nvsrng.h"

namespace {

using nvs_rng::kTwoPi;

// Calls put(n, phase) for every sample n during which the carrier is ON.
template <class F>
void for_on_samples(std::size_t count, double rate, const ook_signal& s, F&& put) {
  if (!s.pattern || s.nchips <= 0 || rate <= 0 || s.chip <= 0) return;
  const double tmid = s.start + 0.5 * s.nchips * s.chip;
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / rate;
    // floor, not a cast: half a chip before the start gives -1 and is skipped, where truncation
    // would give chip 0. With a start of -0.2 s and 0.128 s chips, sample 0 falls in chip 1.
    const double k = std::floor((t - s.start) / s.chip);
    if (k < 0 || k >= s.nchips || !s.pattern[static_cast<int>(k)]) continue;
    const double d = t - tmid;
    // Computed from t alone, so the phase runs on through OFF chips without accumulating error.
    put(n, s.phase + kTwoPi * (s.freq * d + 0.5 * s.drift * d * d));
  }
}

}  // namespace

void ook_add_real(std::vector<double>& x, double rate, const ook_signal& s) {
  for_on_samples(x.size(), rate, s,
                 [&](std::size_t n, double ph) { x[n] += s.amplitude * std::cos(ph); });
}

void ook_add_iq(std::vector<double>& i, std::vector<double>& q, double rate, const ook_signal& s) {
  const std::size_t count = i.size() < q.size() ? i.size() : q.size();
  for_on_samples(count, rate, s, [&](std::size_t n, double ph) {
    i[n] += s.amplitude * std::cos(ph);
    q[n] += s.amplitude * std::sin(ph);
  });
}

void ook_add_noise(std::vector<double>& x, double sigma, std::uint64_t seed) {
  nvs_rng::gauss g(seed);
  for (double& v : x) v += sigma * g.next();
}

void ook_add_noise_iq(std::vector<double>& i, std::vector<double>& q, double sigma,
                      std::uint64_t seed) {
  const std::size_t count = i.size() < q.size() ? i.size() : q.size();
  nvs_rng::gauss g(seed);
  for (std::size_t k = 0; k < count; ++k) {
    i[k] += sigma * g.next();
    q[k] += sigma * g.next();
  }
}

double ook_amplitude_real(double snr_db, double sigma, double rate) {
  // At 0 dB, sigma 1 and 5000 Hz this gives sqrt(2).
  return std::sqrt(2.0 * std::pow(10.0, snr_db / 10.0) * sigma * sigma * 2500.0 / (rate / 2.0));
}

double ook_amplitude_iq(double snr_db, double sigma, double rate) {
  return std::sqrt(std::pow(10.0, snr_db / 10.0) * 2.0 * sigma * sigma * 2500.0 / rate);
}

std::vector<unsigned char> ook_manchester(const std::vector<int>& bits) {
  std::vector<unsigned char> p(2 * bits.size() + 1, 0);
  p[0] = 1;
  // Bits 0, 1 give 1 1 0 0 1; no bits leave the single ON chip.
  for (std::size_t k = 0; k < bits.size(); ++k) p[2 * k + 1 + (bits[k] ? 1 : 0)] = 1;
  return p;
}

std::vector<int> ook_random_bits(int nbits, std::uint64_t seed) {
  nvs_rng::splitmix r{seed};
  std::vector<int> b(nbits > 0 ? nbits : 0);
  for (int& v : b) v = static_cast<int>(r.next() >> 63);
  return b;
}
