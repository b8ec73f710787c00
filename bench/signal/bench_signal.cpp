// Signal front end on a 120-s Op05 recording at 12000 Hz, tol 200 Hz:
// spectrum + baseband + chip spectrogram + candidate search (plain energy
// scoring) + 30 refinements, timed stage by stage on the calling thread.
//
// Usage: bench_signal [repeats]   (default 7; the best and median run are shown)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/nvbb.h"
#include "common/nvsync.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 12000;
constexpr double kSeconds = 120.0;
// At 12000 Hz a chip is 1536 samples and a 239-chip frame is 367104 samples, or 30.592 s.
constexpr double kChip = 0.128;  // Op05
constexpr double kTol = 200.0;
constexpr int kBbRate = 500;  // the driver's choice for Op05, tol 200
constexpr int kRefinements = 30;

// Deterministic Gaussian noise (xorshift64* and Box-Muller).
struct rng {
  // Must start non-zero: the shifts and xors would keep a zero state at zero for good.
  std::uint64_t s;
  double uniform() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    // Keeps the top 53 bits of the product and scales them by 2^-53, so the result lies in [0, 1)
    // and can be exactly 0.
    return static_cast<double>((s * 2685821657736338717ULL) >> 11) * (1.0 / 9007199254740992.0);
  }
  double gauss() {
    double u = uniform();
    // A draw of 0 would make the logarithm infinite.
    if (u < 1e-300) u = 1e-300;
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * kPi * uniform());
  }
};

// Noise of unit variance plus three keyed Op05 frames (239 chips, Manchester
// pairs of random bits) at -20 dB in 2500 Hz, drifting slightly.
std::vector<double> make_recording() {
  const int n = static_cast<int>(kSeconds * kRate);
  std::vector<double> x(static_cast<std::size_t>(n));
  // The fixed seed gives each run of the program the same samples. The frame bits are drawn from
  // this generator after the noise, so changing the recording length changes them too.
  rng r{0x9e3779b97f4a7c15ULL};
  for (double& v : x) v = r.gauss();
  // Unit-variance noise fills 0 to 6000 Hz, so 2500 Hz of it holds 0.417 of the power. At -20 dB
  // the carrier needs 0.00417, and as a sine's power is amp^2 / 2, amp is about 0.091.
  const double amp = std::sqrt(2.0 * std::pow(10.0, -20.0 / 10) * 2500.0 / (kRate / 2.0));
  const double starts[] = {3.3, 41.7, 80.2};
  const double freqs[] = {1460.0, 1523.5, 1601.2};
  for (int f = 0; f < 3; ++f) {
    std::vector<unsigned char> chips(239);
    // A lone keyed chip comes first; the 119 pairs then fill chips 1 to 238. Each pair has exactly
    // one chip on: bit 1 gives off, on and bit 0 gives on, off.
    chips[0] = 1;
    for (int k = 0; k < 119; ++k) {
      const int bit = r.uniform() < 0.5;
      chips[2 * k + 1] = bit ? 0 : 1;
      chips[2 * k + 2] = bit ? 1 : 0;
    }
    const int first = static_cast<int>(starts[f] * kRate);
    const int len = static_cast<int>(239 * kChip * kRate);
    const double mid = starts[f] + 239 * kChip / 2;
    double phase = 0;
    for (int k = 0; k < len && first + k < n; ++k) {
      const double t = (first + k) / static_cast<double>(kRate);
      // The phase advances through unkeyed chips as well, so the carrier stays continuous across
      // gaps. The frequency equals freqs[f] at mid-frame and moves about 0.76 Hz to either side of
      // it.
      phase += 2 * kPi * (freqs[f] + 0.05 * (t - mid)) / kRate;
      if (chips[static_cast<std::size_t>(k / static_cast<int>(kChip * kRate))])
        x[static_cast<std::size_t>(first + k)] += amp * std::cos(phase);
    }
  }
  return x;
}

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct stage_times {
  double spectrum, baseband, specgram, search, refine, total;
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to one run, so report() never sees an empty
  // list.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::vector<double> x = make_recording();
  std::vector<stage_times> runs;
  // Overwritten on each repeat; the summary line prints the values of the last one.
  int found = 0, refined = 0;
  for (int rep = 0; rep < repeats; ++rep) {
    stage_times st{};
    const auto t_all = clock_type::now();
    auto t0 = clock_type::now();
    nv_spectrum spec;
    if (nv_spectrum_real(x.data(), static_cast<int>(x.size()), kRate, kBbRate, &spec) != 0) {
      std::fprintf(stderr, "bench_signal: spectrum failed\n");
      return 1;
    }
    st.spectrum = since(t0);

    t0 = clock_type::now();
    nv_baseband bb;
    const int bb_rc = nv_baseband_extract(&spec, 1500.0, &bb);
    // Released before the result is tested so that the failure path needs no cleanup of its own.
    // The time this takes counts towards the baseband stage.
    nv_spectrum_free(&spec);
    if (bb_rc != 0) {
      std::fprintf(stderr, "bench_signal: baseband failed\n");
      return 1;
    }
    st.baseband = since(t0);

    t0 = clock_type::now();
    nv_specgram sg;
    if (nv_spectrogram(&bb, kChip, kTol, 0.0, &sg) != 0) {
      std::fprintf(stderr, "bench_signal: spectrogram failed\n");
      nv_baseband_free(&bb);
      return 1;
    }
    st.specgram = since(t0);

    // Plain energy scoring (no operations table), every start in the file; a
    // low threshold so that the 30 refinements always have candidates.
    t0 = clock_type::now();
    nv_candidate cand[kRefinements];
    found =
        nv_find_candidates(&sg, -1e9, 1e9, kTol, 0.2, 0.0, kRefinements, cand, nullptr, nullptr);
    st.search = since(t0);

    t0 = clock_type::now();
    refined = 0;
    // Allows a drift of two spectrogram bins over the length of one frame.
    const double drift_limit = 2.0 * sg.bin_hz / (239 * kChip);
    // Reuses candidates in turn when fewer than 30 were found, keeping the workload constant: with
    // 12, the list is refined twice and then its first 6 again. With none, the stage does nothing.
    for (int k = 0; k < kRefinements && found > 0; ++k) {
      nv_hypothesis h;
      if (nv_refine(&bb, &sg, &cand[k % found], drift_limit, 0.2, &h) == 0) ++refined;
    }
    st.refine = since(t0);
    st.total = since(t_all);

    // These releases come after the total is taken, so they are not timed.
    nv_spectrogram_free(&sg);
    nv_baseband_free(&bb);
    runs.push_back(st);
  }

  // Each stage is sorted on its own, so the best times may come from different runs and need not
  // add up to the best total. For an even number of runs the median is the upper middle value,
  // such as the third smallest of 4.
  auto report = [&](const char* name, double stage_times::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    std::printf("%-28s best %8.4f s   median %8.4f s\n", name, v.front(), v[v.size() / 2]);
  };
  std::printf("Op05, %.0f s at %d Hz, tol %.0f Hz, baseband %d Hz, %d runs\n", kSeconds, kRate,
              kTol, kBbRate, repeats);
  // The sample count in this label is fixed text, 120 s times 12000 Hz, and must be edited if
  // either constant changes.
  report("spectrum (1.44M samples)", &stage_times::spectrum);
  report("baseband extraction", &stage_times::baseband);
  report("chip spectrogram", &stage_times::specgram);
  report("candidate search", &stage_times::search);
  report("30 refinements", &stage_times::refine);
  report("total", &stage_times::total);
  std::printf("candidates %d, refined %d of %d\n", found, refined, kRefinements);
  return 0;
}
