#include "common/nvscan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "synth/ooksynth.h"

namespace {

constexpr int kRate = 12000;
constexpr double kChip = 0.128;

struct geometry_case {
  long count;
  double chip, f_lo, f_hi;
  bool iq;
  int rc_or_bins;  // -1, or the number of bins scanned
};

// Op05 at 12000 Hz: L = 1536, bins of 3.90625 Hz, windows 384 samples apart.
constexpr geometry_case kGeometry[] = {
    {13440, kChip, 0, 6000, false, 1535},       // 32 windows; 0 Hz and the bin at L excluded
    {13439, kChip, 0, 6000, false, -1},         // 31 windows
    {120000, kChip, 1000, 2000, false, 257},    // bins 256 ... 512
    {120000, kChip, -6000, 6000, true, 3071},   // I/Q: bins -1535 ... 1535
    {120000, kChip, -20, -1, false, -1},        // nothing above 0 Hz for audio
    {120000, kChip, 1000, 1015, false, -1},     // 4 bins only
    {120000, 7.0 / kRate, 0, 6000, false, -1},  // 7 samples per chip
    {0, kChip, 0, 6000, false, -1},
};

void PrintTo(const geometry_case& c, std::ostream* os) {
  *os << c.count << " samples, chip " << c.chip << " s, " << c.f_lo << ".." << c.f_hi << " Hz"
      << (c.iq ? " I/Q" : " audio");
}

class ScanGeometry : public ::testing::TestWithParam<geometry_case> {};

TEST_P(ScanGeometry, BinsAndFailures) {
  const geometry_case& c = GetParam();
  std::vector<double> x(static_cast<std::size_t>(c.count) + 1), q(x.size());
  ook_add_noise(x, 1.0, 3);
  ook_add_noise(q, 1.0, 4);
  nv_scan_hit hits[4];
  int bins = -7;
  const int rc = nv_scan(x.data(), c.iq ? q.data() : nullptr, c.count, kRate, c.chip, c.f_lo,
                         c.f_hi, 6.0, 30.0, 4, hits, &bins, 0);
  if (c.rc_or_bins < 0) {
    EXPECT_EQ(rc, -1);
  } else {
    EXPECT_GE(rc, 0);
    EXPECT_EQ(bins, c.rc_or_bins);  // written even without hits
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ScanGeometry, ::testing::ValuesIn(kGeometry));

// A 40-s audio recording: noise, keyed Op05 frames at the given frequencies
// and SNRs (dB in 2500 Hz), and a steady (unkeyed) carrier.
struct scene {
  std::vector<double> x;
  std::vector<std::vector<unsigned char>> patterns;
};

scene make_scene(const std::vector<double>& freqs, double snr_db, double steady_hz,
                 std::uint64_t seed) {
  scene s;
  s.x.assign(40 * kRate, 0.0);
  ook_add_noise(s.x, 1.0, seed);
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    s.patterns.push_back(ook_manchester(ook_random_bits(119, seed + 10 + k)));
    ook_signal sig;
    sig.pattern = s.patterns.back().data();
    sig.nchips = 239;
    sig.chip = kChip;
    sig.start = 3.0 + 1.3 * static_cast<double>(k);
    sig.freq = freqs[k];
    sig.amplitude = ook_amplitude_real(snr_db, 1.0, kRate);
    ook_add_real(s.x, kRate, sig);
  }
  if (steady_hz > 0) {
    const double a = ook_amplitude_real(0.0, 1.0, kRate);  // far above the keyed ones
    for (std::size_t n = 0; n < s.x.size(); ++n)
      s.x[n] += a * std::cos(2 * M_PI * steady_hz * static_cast<double>(n) / kRate);
  }
  return s;
}

TEST(Scan, FindsKeyedCarriersAndIgnoresASteadyOne) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    scene s = make_scene({1234.0, 1610.0}, -20.0, 1800.0, seed);
    nv_scan_hit hits[8];
    const int n = nv_scan(s.x.data(), nullptr, static_cast<long>(s.x.size()), kRate, kChip, 500,
                          2500, 6.0, 30.0, 8, hits, nullptr, 0);
    ASSERT_GE(n, 2) << seed;
    // The two keyed carriers come first, within a bin.
    const double f0 = std::fmin(hits[0].freq, hits[1].freq);
    const double f1 = std::fmax(hits[0].freq, hits[1].freq);
    EXPECT_NEAR(f0, 1234.0, 3.91) << seed;
    EXPECT_NEAR(f1, 1610.0, 3.91) << seed;
    for (int k = 0; k < n; ++k) {
      // The steady carrier's own bin jumps too little against its power; only
      // its weak skirts, near noise level, may show (well below the keyed ones).
      EXPECT_GT(std::fabs(hits[k].freq - 1800.0), 4.0) << seed;
      if (k >= 2) {
        EXPECT_LT(hits[k].z, 0.7 * hits[1].z) << seed;
      }
      if (k > 0) {
        EXPECT_GE(hits[k - 1].z, hits[k].z);
      }
      for (int j = 0; j < k; ++j) EXPECT_GE(std::fabs(hits[j].freq - hits[k].freq), 30.0);
    }
  }
}

TEST(Scan, NoiseAloneGivesNoHitsAndCapacityIsRespected) {
  scene noise = make_scene({}, 0, 0, 9);
  nv_scan_hit hits[4];
  EXPECT_EQ(nv_scan(noise.x.data(), nullptr, static_cast<long>(noise.x.size()), kRate, kChip, 100,
                    5900, 6.0, 30.0, 4, hits, nullptr, 0),
            0);
  scene two = make_scene({1000.0, 2000.0}, -18.0, 0, 5);
  EXPECT_EQ(nv_scan(two.x.data(), nullptr, static_cast<long>(two.x.size()), kRate, kChip, 500, 2500,
                    6.0, 30.0, 1, hits, nullptr, 0),
            1);
  EXPECT_EQ(nv_scan(two.x.data(), nullptr, static_cast<long>(two.x.size()), kRate, kChip, 500, 2500,
                    6.0, 30.0, 0, hits, nullptr, 0),
            0);
}

TEST(Scan, IqCarrierAtNegativeOffset) {
  std::vector<double> i(40 * kRate, 0.0), q(i.size(), 0.0);
  ook_add_noise_iq(i, q, 1.0, 21);
  const std::vector<unsigned char> pat = ook_manchester(ook_random_bits(119, 22));
  ook_signal sig;
  sig.pattern = pat.data();
  sig.nchips = 239;
  sig.chip = kChip;
  sig.start = 4.0;
  sig.freq = -2100.0;
  sig.amplitude = ook_amplitude_iq(-20.0, 1.0, kRate);
  ook_add_iq(i, q, kRate, sig);
  nv_scan_hit hits[4];
  testing::internal::CaptureStderr();
  const int n = nv_scan(i.data(), q.data(), static_cast<long>(i.size()), kRate, kChip, -3000, 3000,
                        6.0, 30.0, 4, hits, nullptr, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_GE(n, 1);
  EXPECT_NEAR(hits[0].freq, -2100.0, 3.91);
  EXPECT_EQ(err.rfind("Scan: 1537 bins of 3.91 Hz from -3000 to 3000 Hz, 1247 windows; jump "
                      "statistic median ",
                      0),
            0u)
      << err;
}

}  // namespace
