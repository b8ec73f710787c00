#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sync_fixture.h"

namespace {

struct geom_case {
  const char* name;
  double rate, chip, tol, spread_hz;
  int count;
  int rc, L, hop, spc, nfft, half_bins, spread;
  double bin_hz, dof;
};

// Expected geometry worked out by hand from the sizing rules.
const geom_case kGeom[] = {
    // Op05 at 500 Hz: v = 111 does not fit with its margin, so W = 127.
    {"op05", 500, 0.128, 200, 0, 4000, 0, 64, 4, 16, 256, 127, 0, 1.953125, 1.0},
    // Op2 at 500 Hz: v = 418, W = 418 + 32.
    {"op2", 500, 0.512, 200, 0, 4000, 0, 256, 16, 16, 1024, 450, 0, 0.48828125, 1.0},
    // L = 600: hop 1, m = 2, margin 16; v = ceil((3.333 + 20) / 0.8333) = 28.
    {"l600", 1000, 0.6, 20, 0, 3000, 0, 600, 1, 600, 1200, 44, 0, 1000.0 / 1200, 1.0},
    // One chip of samples: a single position.
    {"one_chip", 500, 0.128, 200, 0, 64, 0, 64, 4, 16, 256, 127, 0, 1.953125, 1.0},
    // Spread 10 Hz: u = max(4, 3) = 4, 9 bins, dof 9/4; W = 127 - 4.
    {"spread10", 500, 0.128, 200, 10, 4000, 0, 64, 4, 16, 256, 123, 4, 1.953125, 2.25},
    // Spread 30 Hz at tol 20 fits with its margin: u = lround(7.68) = 8, v = 19.
    {"spread30", 500, 0.128, 20, 30, 4000, 0, 64, 4, 16, 256, 51, 8, 1.953125, 4.25},
    // 12.8 samples per chip, shorter than a chip, chip of 3 samples: refused.
    {"fractional", 100, 0.128, 20, 0, 4000, -1, 0, 0, 0, 0, 0, 0, 0, 0},
    {"short", 500, 0.128, 200, 0, 63, -1, 0, 0, 0, 0, 0, 0, 0, 0},
    {"three", 500, 0.006, 10, 0, 4000, -1, 0, 0, 0, 0, 0, 0, 0, 0},
    // A spread so wide that no bin is left.
    {"spread_too_wide", 500, 0.128, 200, 600, 4000, -1, 0, 0, 0, 0, 0, 0, 0, 0},
};

class Geometry : public ::testing::TestWithParam<geom_case> {};

TEST_P(Geometry, MatchesSizingRules) {
  const geom_case& c = GetParam();
  bb_holder h;
  make_noise_baseband(&h.bb, c.rate, c.count, 1.0, 7);
  ASSERT_EQ(nv_spectrogram(&h.bb, c.chip, c.tol, c.spread_hz, &h.sg), c.rc);
  if (c.rc != 0) {
    EXPECT_EQ(h.sg.power, nullptr);
    EXPECT_EQ(h.sg.nbins, 0);
    EXPECT_EQ(h.sg.soft_scale, 0.0);
    return;
  }
  const nv_specgram& s = h.sg;
  EXPECT_EQ(s.chip_len, c.L);
  EXPECT_EQ(s.hop, c.hop);
  EXPECT_EQ(s.steps_per_chip, c.spc);
  EXPECT_EQ(s.nfft, c.nfft);
  EXPECT_DOUBLE_EQ(s.bin_hz, c.bin_hz);
  EXPECT_EQ(s.half_bins, c.half_bins);
  EXPECT_EQ(s.nbins, 2 * c.half_bins + 1);
  EXPECT_EQ(s.npos, (c.count - c.L) / c.hop + 1);
  EXPECT_EQ(s.spread, c.spread);
  EXPECT_DOUBLE_EQ(s.spread_dof, c.dof);
  EXPECT_EQ(s.nsoft, 119);
  EXPECT_EQ(s.nchips, 239);
  EXPECT_EQ(s.ops, nullptr);
  EXPECT_GT(s.soft_scale, 0.0);
  for (int b = 0; b < s.nbins; ++b) ASSERT_GT(s.noise[b], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, Geometry, ::testing::ValuesIn(kGeom),
                         [](const auto& i) { return std::string(i.param.name); });

// Mean and median of the normalised map of white noise: an exponential power
// of mean 1 has median ln 2. The noise level comes out as the raw power of
// one chip of noise: L * 2 sigma^2.
TEST(Spectrogram, WhiteNoiseNormalisesToUnitMean) {
  for (double chip : {0.128, 1.2}) {  // L = 64 (hop 4) and L = 600 (hop 1)
    bb_holder h;
    make_noise_baseband(&h.bb, 500, chip < 1 ? 30000 : 15000, 0.5, 11);
    ASSERT_EQ(nv_spectrogram(&h.bb, chip, 20, 0, &h.sg), 0);
    const nv_specgram& s = h.sg;
    std::vector<float> all(s.power, s.power + static_cast<std::size_t>(s.npos) * s.nbins);
    double mean = 0;
    for (float v : all) mean += v;
    mean /= all.size();
    std::vector<float> scratch(all.size());
    const float med = median_of(all.data(), static_cast<int>(all.size()), scratch.data());
    EXPECT_NEAR(mean, 1.0, 0.05) << chip;
    EXPECT_NEAR(med, std::log(2.0), 0.04) << chip;
    const double expect = s.chip_len * 2 * 0.25;
    EXPECT_NEAR(nv_noise_at(&s, 0.0) / expect, 1.0, 0.06) << chip;
  }
}

// The map's bin b, position p is the chip-long energy starting at p * hop at
// (b - W) * bin_hz: a tone on a bin lights that bin in every position.
TEST(Spectrogram, ToneLandsOnItsBinAtEveryPosition) {
  bb_holder h;
  make_noise_baseband(&h.bb, 500, 6000, 0.01, 3);
  const double f = 10 * 1.953125;  // bin W + 10
  for (int n = 0; n < h.bb.count; ++n) {
    h.bb.data[n][0] += std::cos(2 * M_PI * f * n / 500);
    h.bb.data[n][1] += std::sin(2 * M_PI * f * n / 500);
  }
  ASSERT_EQ(nv_spectrogram(&h.bb, 0.128, 200, 0, &h.sg), 0);
  const nv_specgram& s = h.sg;
  for (int p = 0; p < s.npos; p += 97) {
    const float* row = s.power + static_cast<std::size_t>(p) * s.nbins;
    int best = 0;
    for (int b = 1; b < s.nbins; ++b)
      if (row[b] > row[best]) best = b;
    EXPECT_EQ(best, s.half_bins + 10);
    // Raw energy (A L)^2 = 4096 on a noise level of 64 * 2e-4.
    EXPECT_NEAR(row[best] * s.noise[best] / 4096.0, 1.0, 0.01);
  }
}

// Spread mode rescales the summed map so that noise scatters about its median
// as an unspread map does; with one chip of positions the rescale stays 1.
TEST(Spectrogram, SpreadRescaleMatchesUnspreadScatter) {
  bb_holder h;
  make_noise_baseband(&h.bb, 500, 20000, 1.0, 5);
  ASSERT_EQ(nv_spectrogram(&h.bb, 0.128, 200, 20, &h.sg), 0);
  const nv_specgram& s = h.sg;
  EXPECT_EQ(s.spread, 5);
  EXPECT_GT(s.soft_scale, 1.5);  // the sum of 11 correlated bins scatters less
  EXPECT_LT(s.soft_scale, 6.0);
  std::vector<float> all(s.power, s.power + static_cast<std::size_t>(s.npos) * s.nbins);
  std::vector<float> scratch(all.size());
  const float med = median_of(all.data(), static_cast<int>(all.size()), scratch.data());
  for (float& v : all) v = std::fabs(v - med);
  EXPECT_NEAR(median_of(all.data(), static_cast<int>(all.size()), scratch.data()), 0.4812, 0.01);

  bb_holder one;
  make_noise_baseband(&one.bb, 500, 64 + 3 * 16 * 4, 1.0, 5);  // npos 49 > 16: estimated
  ASSERT_EQ(nv_spectrogram(&one.bb, 0.128, 200, 20, &one.sg), 0);
  EXPECT_NE(one.sg.soft_scale, 1.0);
  bb_holder chip1;
  make_noise_baseband(&chip1.bb, 500, 64 + 15 * 4, 1.0, 5);  // npos 16: not estimated
  ASSERT_EQ(nv_spectrogram(&chip1.bb, 0.128, 200, 20, &chip1.sg), 0);
  EXPECT_EQ(chip1.sg.npos, 16);
  EXPECT_EQ(chip1.sg.soft_scale, 1.0);
}

// Digital silence gives noise levels of 1e-30; a carrier on it must still
// leave a finite map.
TEST(Spectrogram, SilenceWithCarrierStaysFinite) {
  bb_holder h;
  make_noise_baseband(&h.bb, 500, 20000, 0.0, 1);
  for (int n = 3000; n < 3400; ++n) h.bb.data[n][0] = 1e4;
  ASSERT_EQ(nv_spectrogram(&h.bb, 0.128, 200, 0, &h.sg), 0);
  EXPECT_EQ(nv_noise_at(&h.sg, 0.0), 1e-30f);
  const std::size_t n = static_cast<std::size_t>(h.sg.npos) * h.sg.nbins;
  for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(h.sg.power[i])) << i;
  // Soft values of a frame across the burst stay finite too.
  nv_hypothesis hyp;
  nv_candidate cand{};
  cand.step = (3000 - 64 * 40) / 4;
  ASSERT_EQ(nv_refine(&h.bb, &h.sg, &cand, 0, 0.2, &hyp), 0);
  for (int k = 0; k < 119; ++k) ASSERT_TRUE(std::isfinite(hyp.soft[k])) << k;
  EXPECT_TRUE(std::isfinite(hyp.score));
}

}  // namespace
