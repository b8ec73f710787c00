// Seeded white Gaussian noise shared by the synthesisers: splitmix64 for
// uniform numbers and Box-Muller pairs, small and fully specified, so a seed
// gives the same numbers on every platform (no std distributions).
// Internal (C++ only): the synthesisers, and the benches that draw trials.
#pragma once

#include <cmath>
#include <cstdint>

namespace nvs_rng {

constexpr double kTwoPi = 6.283185307179586476925286766559;

struct splitmix {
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

// Standard normal values, one Box-Muller pair at a time: the cosine value
// first, then the sine value.
struct gauss {
  splitmix r;
  bool have = false;
  double spare = 0.0;
  explicit gauss(std::uint64_t seed) : r{seed} {}
  double next() {
    if (have) {
      have = false;
      return spare;
    }
    const double u1 = r.uniform(), u2 = r.uniform();
    const double m = std::sqrt(-2.0 * std::log(u1));
    spare = m * std::sin(kTwoPi * u2);
    have = true;
    return m * std::cos(kTwoPi * u2);
  }
};

}  // namespace nvs_rng
