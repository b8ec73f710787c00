// clean_bench SECONDS RATE: times nv_clean_real on SECONDS of noise at RATE Hz
// and nv_clean_iq on the same length of complex noise, each holding one
// impulse per second; prints the time per call and per hour of recording.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/nvclean.h"

namespace {

// Deterministic noise of about 0.03 rms (sum of uniforms).
void noise(std::vector<double>& x, std::uint64_t seed) {
  for (double& v : x) {
    double s = 0;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      s += static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    }
    v = 0.03 * s * 0.866;
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double secs = argc > 1 ? std::atof(argv[1]) : 600;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 12000;
  const long n = static_cast<long>(secs * rate);
  if (n <= 0 || rate <= 0) {
    std::fprintf(stderr, "usage: %s SECONDS RATE\n", argv[0]);
    return 2;
  }
  std::vector<double> x(static_cast<std::size_t>(n)), q(x.size());
  noise(x, 1);
  noise(q, 2);
  for (long k = rate / 2; k < n; k += rate) x[static_cast<std::size_t>(k)] = 100;
  nv_clean_report r;
  auto t0 = std::chrono::steady_clock::now();
  nv_clean_real(x.data(), n, rate, &r);
  const double tr = seconds_since(t0);
  std::printf("real: %ld samples at %d Hz: %.3f s (%.2f s per hour), %ld blanked\n", n, rate, tr,
              tr * 3600 / secs, r.blanked);
  noise(x, 3);
  for (long k = rate / 2; k < n; k += rate) q[static_cast<std::size_t>(k)] = -100;
  t0 = std::chrono::steady_clock::now();
  nv_clean_iq(x.data(), q.data(), n, rate, &r);
  const double ti = seconds_since(t0);
  std::printf("I/Q:  %ld samples at %d Hz: %.3f s (%.2f s per hour), %ld blanked\n", n, rate, ti,
              ti * 3600 / secs, r.blanked);
  return 0;
}
