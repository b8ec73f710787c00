#include "synth/ooksynth.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// splitmix64: small, fully specified, the same numbers everywhere.
struct rng64 {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1), never 0.
  double uniform() {
    return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
};

// Box-Muller pairs of standard normal values.
template <class F>
void gaussian_pairs(std::size_t n, std::uint64_t seed, F&& put) {
  rng64 r{seed};
  for (std::size_t k = 0; k < n; ++k) {
    const double u1 = r.uniform(), u2 = r.uniform();
    const double m = std::sqrt(-2.0 * std::log(u1));
    put(k, m * std::cos(kTwoPi * u2), m * std::sin(kTwoPi * u2));
  }
}

// Calls put(n, phase) for every sample n during which the carrier is ON.
template <class F>
void for_on_samples(std::size_t count, double rate, const ook_signal& s, F&& put) {
  if (!s.pattern || s.nchips <= 0 || rate <= 0 || s.chip <= 0) return;
  const double tmid = s.start + 0.5 * s.nchips * s.chip;
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double k = std::floor((t - s.start) / s.chip);
    if (k < 0 || k >= s.nchips || !s.pattern[static_cast<int>(k)]) continue;
    const double d = t - tmid;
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
  const std::size_t n = x.size();
  gaussian_pairs((n + 1) / 2, seed, [&](std::size_t k, double a, double b) {
    x[2 * k] += sigma * a;
    if (2 * k + 1 < n) x[2 * k + 1] += sigma * b;
  });
}

void ook_add_noise_iq(std::vector<double>& i, std::vector<double>& q, double sigma,
                      std::uint64_t seed) {
  const std::size_t count = i.size() < q.size() ? i.size() : q.size();
  gaussian_pairs(count, seed, [&](std::size_t k, double a, double b) {
    i[k] += sigma * a;
    q[k] += sigma * b;
  });
}

double ook_amplitude_real(double snr_db, double sigma, double rate) {
  return std::sqrt(2.0 * std::pow(10.0, snr_db / 10.0) * sigma * sigma * 2500.0 / (rate / 2.0));
}

double ook_amplitude_iq(double snr_db, double sigma, double rate) {
  return std::sqrt(std::pow(10.0, snr_db / 10.0) * 2.0 * sigma * sigma * 2500.0 / rate);
}

std::vector<unsigned char> ook_manchester(const std::vector<int>& bits) {
  std::vector<unsigned char> p(2 * bits.size() + 1, 0);
  p[0] = 1;
  for (std::size_t k = 0; k < bits.size(); ++k) p[2 * k + 1 + (bits[k] ? 1 : 0)] = 1;
  return p;
}

std::vector<int> ook_random_bits(int nbits, std::uint64_t seed) {
  rng64 r{seed};
  std::vector<int> b(nbits > 0 ? nbits : 0);
  for (int& v : b) v = static_cast<int>(r.next() >> 63);
  return b;
}
