// Candidate search, refinement and chip shifts on synthesised keyed carriers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sync_fixture.h"

namespace {

// Plain energy scoring as a frame family would supply it: the sum of
// |difference| per column, and the sum of |soft| as the frame metric.
void test_score_row(const float* diffs, int width, float* row, float*, float*) {
  for (int k = 0; k < 119; ++k)
    for (int c = 0; c < width; ++c) row[c] += std::fabs(diffs[k * width + c]);
}
double test_metric(const float* soft) {
  double m = 0;
  for (int k = 0; k < 119; ++k) m += std::fabs(soft[k]);
  return m;
}
const nv_code_ops kTestOps = {test_score_row, test_metric};

// Scoring matched to one known frame (+1 where chip 2k+2 is ON): unlike
// plain energy scoring it tells the true alignment from the same frame
// shifted by whole bit pairs.
signed char g_signs[119];
void matched_score_row(const float* diffs, int width, float* row, float*, float*) {
  for (int k = 0; k < 119; ++k)
    for (int c = 0; c < width; ++c) row[c] += g_signs[k] * diffs[k * width + c];
}
double matched_metric(const float* soft) {
  double m = 0;
  for (int k = 0; k < 119; ++k) m += g_signs[k] * soft[k];
  return m;
}
const nv_code_ops kMatchedOps = {matched_score_row, matched_metric};
void set_signs(const std::vector<unsigned char>& pattern) {
  for (int k = 0; k < 119; ++k) g_signs[k] = pattern[2 * k + 2] ? 1 : -1;
}

// Only bit 0 counts, signed: a single bright cell at position q gives one
// isolated peak at start q - 2 spc.
void bit0_score_row(const float* diffs, int width, float* row, float*, float*) {
  for (int c = 0; c < width; ++c) row[c] += diffs[c];
}
const nv_code_ops kBit0Ops = {bit0_score_row, nullptr};

constexpr int kInRate = 4000;
constexpr double kChip = 0.128;
constexpr double kCentre = 1000.0;

struct frame_case {
  double start, offset, drift, snr;
  std::uint64_t seed;
};

// One Op05 frame in 45 s of audio.
struct op05_scene {
  std::vector<unsigned char> pattern;
  bb_holder h;
  op05_scene(const frame_case& c, double seconds = 45.0) {
    pattern = ook_manchester(ook_random_bits(119, c.seed));
    ook_signal s;
    s.pattern = pattern.data();
    s.nchips = 239;
    s.chip = kChip;
    s.start = c.start;
    s.freq = kCentre + c.offset;
    s.drift = c.drift;
    EXPECT_EQ(make_audio_baseband(&h.bb, kInRate, seconds, s, c.snr, c.seed + 100, kCentre), 0);
    EXPECT_EQ(nv_spectrogram(&h.bb, kChip, 200, 0, &h.sg), 0);
  }
};

const frame_case kFrames[] = {
    {5.3, 37.3, 0.0, -18, 1},
    {11.07, -81.9, 0.09, -20, 2},
    {0.5, 120.4, -0.06, -16, 3},
};

class FindAndRefine : public ::testing::TestWithParam<frame_case> {};

// Plain energy scoring cannot tell a Manchester frame from itself shifted by
// whole bit pairs (the passes try chip shifts for that), so with it the
// candidate is checked modulo two chips; the matched scorer must hit the
// start itself. Refinement then reaches a few samples and a quarter bin.
TEST_P(FindAndRefine, LocatesTheFrame) {
  const frame_case& c = GetParam();
  op05_scene sc(c);
  set_signs(sc.pattern);
  const nv_specgram& sg = sc.h.sg;
  const double true_step = c.start * 500 / sg.hop;
  const double true_bin = c.offset / sg.bin_hz + sg.half_bins;
  for (const nv_code_ops* ops :
       {static_cast<const nv_code_ops*>(nullptr), &kTestOps, &kMatchedOps}) {
    const bool matched = ops == &kMatchedOps;
    nv_specgram copy = sg;
    nv_spec_frame(&copy, 119, ops);
    nv_candidate cand[8];
    double med = 0, sigma = 0;
    const int n = nv_find_candidates(&copy, 0, 1e9, 200, 0.2, 7, 8, cand, &med, &sigma);
    ASSERT_GE(n, 1);
    EXPECT_GT(sigma, 0);
    const double dstep = cand[0].step - true_step;
    if (matched) {
      EXPECT_NEAR(dstep, 0.0, 1.0);
    } else {
      EXPECT_LE(std::fabs(dstep), 6 * 16 + 1.0);
      EXPECT_NEAR(dstep - 32 * std::round(dstep / 32), 0.0, 1.0) << dstep;
    }
    EXPECT_NEAR(cand[0].bin, true_bin, 1.0);
    EXPECT_DOUBLE_EQ(cand[0].time, cand[0].step * 4 / 500.0);
    EXPECT_DOUBLE_EQ(cand[0].freq_offset, (cand[0].bin - 127) * sg.bin_hz);
    EXPECT_GT(cand[0].z, 7);
    for (int i = 1; i < n; ++i) EXPECT_LE(cand[i].score, cand[i - 1].score);

    nv_hypothesis hyp;
    ASSERT_EQ(nv_refine(&sc.h.bb, &copy, &cand[0], 0.1277, 0.2, &hyp), 0);
    const double want = c.start * 500 + (matched ? 0.0 : 64 * 2 * std::round(dstep / 32));
    EXPECT_NEAR(hyp.start, want, 3.0);
    EXPECT_NEAR(hyp.freq_offset, c.offset, 0.25 * sg.bin_hz);
    EXPECT_NEAR(hyp.drift, c.drift, 0.04);
    EXPECT_EQ(hyp.nchips, 239);
    EXPECT_DOUBLE_EQ(hyp.noise, nv_noise_at(&copy, hyp.freq_offset));
    if (!matched) continue;
    EXPECT_EQ(hyp.chips_in, 239);
    // The soft values carry the bits: positive where chip 2k+2 was ON.
    int agree = 0;
    for (int k = 0; k < 119; ++k) agree += (hyp.soft[k] > 0) == (sc.pattern[2 * k + 2] != 0);
    EXPECT_GE(agree, 105);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, FindAndRefine, ::testing::ValuesIn(kFrames));

TEST(Refine, ZeroDriftLimitKeepsDriftZero) {
  op05_scene sc({5.3, 37.3, 0.09, -12, 4});
  nv_candidate cand[1];
  ASSERT_EQ(nv_find_candidates(&sc.h.sg, 0, 1e9, 200, 0.2, 7, 1, cand, nullptr, nullptr), 1);
  nv_hypothesis hyp;
  ASSERT_EQ(nv_refine(&sc.h.bb, &sc.h.sg, cand, 0, 0.2, &hyp), 0);
  EXPECT_EQ(hyp.drift, 0.0);
  EXPECT_NEAR(hyp.freq_offset, 37.3, 0.5);
}

// A frame 30 chips before the recording is searched only when that many
// chips may be missing; its missing bits count as zero.
TEST(FindCandidates, FramesPartlyBeforeTheRecording) {
  const double start = -30 * kChip;
  op05_scene sc({start, 20.0, 0.0, -10, 5});
  set_signs(sc.pattern);
  nv_spec_frame(&sc.h.sg, 119, &kMatchedOps);
  nv_candidate cand[4];
  int n = nv_find_candidates(&sc.h.sg, -1e9, 1e9, 200, 0.2, 7, 4, cand, nullptr, nullptr);
  ASSERT_GE(n, 1);
  EXPECT_NEAR(cand[0].step, start * 500 / 4, 1.0);
  EXPECT_LT(cand[0].time, 0.0);
  nv_hypothesis hyp;
  ASSERT_EQ(nv_refine(&sc.h.bb, &sc.h.sg, cand, 0.1277, 0.2, &hyp), 0);
  EXPECT_NEAR(hyp.start, start * 500, 3.0);
  EXPECT_LE(hyp.chips_in, 239 - 30);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(hyp.energy[k], -1.0f);
  for (int k = 0; k < 14; ++k) EXPECT_EQ(hyp.soft[k], 0.0f);  // chips 1 ... 29 missing

  // missing_frac 0.1 (23 chips) cannot reach it, and 0.9 acts as 0.5.
  n = nv_find_candidates(&sc.h.sg, -1e9, 1e9, 200, 0.1, 7, 4, cand, nullptr, nullptr);
  for (int i = 0; i < n; ++i) EXPECT_GE(cand[i].step, -23 * 16);
  n = nv_find_candidates(&sc.h.sg, -1e9, 1e9, 200, 0.9, 7, 4, cand, nullptr, nullptr);
  ASSERT_GE(n, 1);
  EXPECT_NEAR(cand[0].step, start * 500 / 4, 1.0);
  // A negative fraction allows nothing outside.
  n = nv_find_candidates(&sc.h.sg, -1e9, 1e9, 200, -1, 7, 4, cand, nullptr, nullptr);
  for (int i = 0; i < n; ++i) EXPECT_GE(cand[i].step, 0);
}

TEST(FindCandidates, WindowsAndLimits) {
  op05_scene sc({5.3, 37.3, 0.0, -14, 6});
  set_signs(sc.pattern);
  nv_spec_frame(&sc.h.sg, 119, &kMatchedOps);
  nv_candidate cand[4];
  double med = -1, sigma = -1;
  // Empty start window: 0, statistics not written.
  EXPECT_EQ(nv_find_candidates(&sc.h.sg, 20, 10, 200, 0.2, 7, 4, cand, &med, &sigma), 0);
  EXPECT_EQ(med, -1);
  EXPECT_EQ(sigma, -1);
  // max_out 0: statistics only.
  EXPECT_EQ(nv_find_candidates(&sc.h.sg, 0, 1e9, 200, 0.2, 7, 0, cand, &med, &sigma), 0);
  EXPECT_GT(sigma, 0);
  // The start window excludes the frame; a window around it finds it.
  int n = nv_find_candidates(&sc.h.sg, 7, 1e9, 200, 0.2, 7, 4, cand, nullptr, nullptr);
  for (int i = 0; i < n; ++i) EXPECT_GE(cand[i].time, 7.0 - 1e-9);
  n = nv_find_candidates(&sc.h.sg, 5.0, 5.6, 200, 0.2, 7, 4, cand, nullptr, nullptr);
  ASSERT_GE(n, 1);
  EXPECT_NEAR(cand[0].time, 5.3, 0.01);
  // tol narrower than the offset misses it; wider than the map searches all bins.
  n = nv_find_candidates(&sc.h.sg, 0, 1e9, 20, 0.2, 7, 4, cand, nullptr, nullptr);
  for (int i = 0; i < n; ++i) EXPECT_LE(std::fabs(cand[i].freq_offset), 20.0);
  n = nv_find_candidates(&sc.h.sg, 0, 1e9, 1e6, 0.2, 7, 4, cand, nullptr, nullptr);
  ASSERT_GE(n, 1);
  EXPECT_NEAR(cand[0].freq_offset, 37.3, 2.0);
}

// Hand-made maps: thinning of near candidates and flat maps.
struct map_holder {
  std::vector<float> power, noise;
  nv_specgram sg{};
  map_holder(int npos, int nbins, float fill)
      : power(static_cast<std::size_t>(npos) * nbins, fill), noise(nbins, 1.0f) {
    sg.chip = 0.128;
    sg.rate = 500;
    sg.chip_len = 64;
    sg.steps_per_chip = 16;
    sg.hop = 4;
    sg.nfft = 256;
    sg.bin_hz = 1.953125;
    sg.nbins = nbins;
    sg.half_bins = nbins / 2;
    sg.npos = npos;
    sg.power = power.data();
    sg.noise = noise.data();
    sg.soft_scale = 1;
    sg.spread_dof = 1;
    nv_spec_frame(&sg, 119, nullptr);
  }
  // A small pseudo-random background so that the statistics have a scatter.
  void background() {
    std::mt19937 gen(12345);
    for (float& v : power) v = static_cast<float>(gen() >> 8) * (1.0f / 16777216.0f);
  }
};

TEST(FindCandidates, ThinsNeighbourhoodAndFlatMaps) {
  {
    map_holder m(16 * 260 + 400, 61, 1.0f);
    EXPECT_EQ(nv_find_candidates(&m.sg, 0, 1e9, 200, 0, 7, 4, nullptr, nullptr, nullptr), 0);
    double med = -1, sigma = -1;
    nv_candidate c[4];
    EXPECT_EQ(nv_find_candidates(&m.sg, 0, 1e9, 200, 0, 7, 4, c, &med, &sigma), 0);
    EXPECT_EQ(med, 0.0);
    EXPECT_EQ(sigma, 1e-9);
  }
  struct thin_case {
    int dchips, dbins;  // second peak's offset from the first
    int want;           // strong candidates expected
  };
  // 1 / chip Hz = 4 bins; 2 / chip Hz = 8 bins and 7 chips are the limits,
  // both inclusive.
  const thin_case cases[] = {{6, 4, 1}, {8, 4, 2}, {6, 9, 2}, {7, 8, 1}, {-7, -8, 1}, {0, 0, 1}};
  for (const thin_case& t : cases) {
    map_holder m(4400, 61, 0.0f);
    nv_spec_frame(&m.sg, 119, &kBit0Ops);
    m.background();
    m.power[400 * 61 + 20] += 50.0f;
    if (t.dchips || t.dbins) m.power[(400 + 16 * t.dchips) * 61 + 20 + t.dbins] += 30.0f;
    nv_candidate c[8];
    const int n = nv_find_candidates(&m.sg, 0, 1e9, 200, 0, 7, 8, c, nullptr, nullptr);
    int strong = 0;
    for (int i = 0; i < n; ++i) strong += c[i].z > 50;
    EXPECT_EQ(strong, t.want) << t.dchips << " chips, " << t.dbins << " bins";
    ASSERT_GE(n, 1);
    EXPECT_EQ(c[0].step, 400 - 32);
    EXPECT_EQ(c[0].bin, 20);
  }
  // A plateau of equal maxima: every cell qualifies, one is kept.
  map_holder m(4400, 61, 0.0f);
  nv_spec_frame(&m.sg, 119, &kBit0Ops);
  m.background();
  for (int dp = 0; dp < 2; ++dp)
    for (int db = 0; db < 2; ++db) m.power[(400 + dp) * 61 + 30 + db] = 40.0f;
  nv_candidate c[8];
  const int n = nv_find_candidates(&m.sg, 0, 1e9, 200, 0, 7, 8, c, nullptr, nullptr);
  int strong = 0;
  for (int i = 0; i < n; ++i) strong += c[i].z > 50;
  EXPECT_EQ(strong, 1);
}

// Shifts move the start by whole chips and measure again; the required
// number of chips inside follows missing_frac.
TEST(FitShift, WholeChipsAndMissingFraction) {
  op05_scene sc({5.3, 37.3, 0.0, -12, 7});
  set_signs(sc.pattern);
  nv_spec_frame(&sc.h.sg, 119, &kMatchedOps);
  nv_hypothesis base{};
  base.start = static_cast<int>(5.3 * 500);
  base.freq_offset = 37.3;
  base.noise = nv_noise_at(&sc.h.sg, 37.3);
  base.nchips = 239;
  nv_hypothesis out;
  ASSERT_EQ(nv_fit_shift(&sc.h.bb, &sc.h.sg, &base, 0, 0.2, &out), 0);
  const double aligned = out.score;
  for (int shift : {-6, -2, 2, 6}) {
    ASSERT_EQ(nv_fit_shift(&sc.h.bb, &sc.h.sg, &base, shift, 0.2, &out), 0);
    EXPECT_EQ(out.start, base.start + shift * 64);
    EXPECT_EQ(out.freq_offset, base.freq_offset);
    EXPECT_LT(out.score, 0.8 * aligned) << shift;
    float e[239];
    nv_chip_energies(&sc.h.bb, 64, 239, out.start, 37.3, 0.0, e);
    for (int k = 0; k < 239; ++k) ASSERT_EQ(out.energy[k], e[k]);
  }
  // 47 chips outside with missing_frac 0.2 are measured, 48 refused.
  nv_hypothesis early = base;
  early.start = 0;
  EXPECT_EQ(nv_fit_shift(&sc.h.bb, &sc.h.sg, &early, -47, 0.2, &out), 0);
  EXPECT_EQ(out.chips_in, 192);
  EXPECT_EQ(nv_fit_shift(&sc.h.bb, &sc.h.sg, &early, -48, 0.2, &out), -1);
  // Past the end likewise: 45 s = 22500 samples, 351 whole chips.
  nv_hypothesis late = base;
  late.start = 22500 - 239 * 64;
  EXPECT_EQ(nv_fit_shift(&sc.h.bb, &sc.h.sg, &late, 47, 0.2, &out), 0);
  EXPECT_EQ(out.chips_in, 192);
  EXPECT_EQ(nv_fit_shift(&sc.h.bb, &sc.h.sg, &late, 48, 0.2, &out), -1);
}

// A hypothesis starting 10 chips early: chips 0-9 missing, bits 0-4 zero.
TEST(ChipEnergies, ChipsOutsideAreMarkedAndSoftIsSigned) {
  op05_scene sc({5.3, 37.3, 0.0, -5, 8});
  float e[239], soft[119];
  EXPECT_EQ(nv_chip_energies(&sc.h.bb, 64, 239, -640, 37.3, 0, e), 229);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(e[k], -1.0f);
  for (int k = 10; k < 239; ++k) EXPECT_GE(e[k], 0.0f);
  energies_to_soft(e, 119, 1.0, 1.0, soft);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(soft[k], 0.0f);
  EXPECT_NE(soft[5], 0.0f);

  const int start = static_cast<int>(5.3 * 500);
  EXPECT_EQ(nv_chip_energies(&sc.h.bb, 64, 239, start, 37.3, 0, e), 239);
  energies_to_soft(e, 119, nv_noise_at(&sc.h.sg, 37.3), 2.0, soft);
  for (int k = 0; k < 119; ++k) EXPECT_EQ(soft[k] > 0, sc.pattern[2 * k + 2] != 0) << k;
}

// The chip energy of a complex tone is (A L)^2 at its frequency, and a
// drifting tone keeps it on every chip when measured with its drift.
TEST(ChipEnergies, ToneEnergyAndDrift) {
  bb_holder h;
  make_noise_baseband(&h.bb, 500, 20000, 0.0, 1);
  const double f0 = 13.7, drift = 0.1, tmid = (1000 + 0.5 * 239 * 64) / 500.0;
  double ph = 0;
  for (int n = 0; n < h.bb.count; ++n) {
    const double t = n / 500.0;
    ph = 2 * M_PI * (f0 * (t - tmid) + 0.5 * drift * (t - tmid) * (t - tmid));
    h.bb.data[n][0] = 0.5 * std::cos(ph);
    h.bb.data[n][1] = 0.5 * std::sin(ph);
  }
  float e[239];
  ASSERT_EQ(nv_chip_energies(&h.bb, 64, 239, 1000, f0, drift, e), 239);
  for (int k = 0; k < 239; ++k) ASSERT_NEAR(e[k], 32.0 * 32.0, 1.0) << k;
  nv_chip_energies(&h.bb, 64, 239, 1000, f0, 0.0, e);
  EXPECT_LT(e[0], 0.95 * 1024);  // 1.5 Hz off at the first chip: sinc^2 = 0.89
  EXPECT_NEAR(e[119], 1024, 1.0);
}

TEST(SpecFrame, CapsAt160) {
  nv_specgram sg{};
  nv_spec_frame(&sg, 200, &kTestOps);
  EXPECT_EQ(sg.nsoft, 160);
  EXPECT_EQ(sg.nchips, 321);
  EXPECT_EQ(sg.ops, &kTestOps);
  nv_spec_frame(&sg, 80, nullptr);
  EXPECT_EQ(sg.nchips, 161);
  EXPECT_EQ(sg.ops, nullptr);
}

}  // namespace
