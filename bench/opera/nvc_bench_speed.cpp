// Speed and memory of kerrad's OPERA decoding on a 120-s Op05 recording at
// 12000 Hz with one beacon: blind decoding, and blind decoding followed by
// the deep search with N listed callsigns.
//
// Usage: nvc_bench_speed [known] [repeats] [seconds]
//   known 0 = blind only (default); run each case in its own process so that
//   the peak resident memory reported belongs to it. seconds (default 120)
//   sets the recording's length, for the growth of time with length.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "opera/nvcdeep.h"
#include "pipeline/nvpipe.h"
#include "pipeline/opera/opera_synth.h"

// Processor time of this thread: on a loaded machine it follows the work
// better than the elapsed time.
static double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

int main(int argc, char** argv) {
  const int nknown = argc > 1 ? std::atoi(argv[1]) : 0;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const int rate = 12000;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 120;
  opera_test::beacon b{"DL1ABC", 17.3, 1523.0, -20.0, 0.0, 0.4};
  const std::vector<double> x = opera_test::recording(0.5, rate, seconds, {b}, 4242);

  std::vector<nvc_known> known(nknown > 0 ? nknown : 1);
  for (int i = 0; i < nknown; ++i) {
    // Distinct plausible callsigns: K<digit><three letters>.
    std::string c = "K0AAA";
    c[1] = static_cast<char>('0' + i % 10);
    c[2] = static_cast<char>('A' + (i / 10) % 26);
    c[3] = static_cast<char>('A' + (i / 260) % 26);
    c[4] = static_cast<char>('A' + i % 7);
    if (nvc_known_init(c.c_str(), &known[i]) != 0) return 1;
  }
  nv_params p;
  nv_params_default(&p);
  p.protocols = NV_FAMILY_OPERA_BIT;
  if (nknown > 0) {
    p.known = known.data();
    p.known_count = nknown;
  }
  std::vector<nv_spot> spots(64);
  double best = 1e30, best_cpu = 1e30;
  int n = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    n = nv_decode_real(x.data(), static_cast<long>(x.size()), rate, &p, spots.data(), 64);
    const auto t1 = std::chrono::steady_clock::now();
    best_cpu = std::min(best_cpu, cpu_seconds() - c0);
    const double s = std::chrono::duration<double>(t1 - t0).count();
    if (s < best) best = s;
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "Op05 %.0f s at %d Hz, tol 200 Hz, %d listed callsign(s): %d spot(s), best of %d: "
      "%.3f s (%.3f s of processor time), peak RSS %.1f MB (recording itself %.1f MB)\n",
      seconds, rate, nknown, n, repeats, best, best_cpu, ru.ru_maxrss / 1024.0, x.size() * 8.0 / 1048576.0);
  for (int i = 0; i < n; ++i)
    std::printf("  %s%s dt %.3f f %.2f snr %.1f\n", spots[i].call, spots[i].deep ? " *" : "",
                spots[i].dt, spots[i].freq, spots[i].snr);
  return 0;
}
