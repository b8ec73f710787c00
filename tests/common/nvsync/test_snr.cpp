// SNR estimates of keyed carriers in white noise, referred to 2500 Hz, for
// the carrier while ON.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sync_fixture.h"

namespace {

constexpr int kInRate = 4000;
constexpr double kChip = 0.128;
constexpr double kFloorOp05 = -65.05149978319906;  // 10 log10(1e-4 / (2500 * 0.128))

struct snr_scene {
  std::vector<unsigned char> pattern;
  bb_holder h;
  nv_hypothesis hyp{};
  // One Op05 frame at 2 s, 18.3 Hz above the 1000 Hz baseband centre, in 35 s.
  snr_scene(double snr_db, std::uint64_t seed, bool signal = true) {
    pattern = ook_manchester(ook_random_bits(119, seed));
    ook_signal s;
    s.pattern = pattern.data();
    s.nchips = 239;
    s.chip = kChip;
    s.start = 2.0;
    s.freq = 1018.3;
    s.drift = 0.0;
    EXPECT_EQ(
        make_audio_baseband(&h.bb, kInRate, 35.0, s, signal ? snr_db : -300, seed * 7 + 1, 1000.0),
        0);
    EXPECT_EQ(nv_spectrogram(&h.bb, kChip, 200, 0, &h.sg), 0);
    hyp.start = 1000;
    hyp.freq_offset = 18.3;
    hyp.nchips = 239;
    hyp.spread_dof = 1.0;
    hyp.soft_scale = 1.0;
    hyp.noise = nv_noise_at(&h.sg, 18.3);
    hyp.chips_in = nv_chip_energies_sp(&h.bb, &h.sg, hyp.start, 18.3, 0.0, hyp.energy);
  }
};

// Within 1 dB of the true SNR from -5 to -25 dB. At -25 dB the carrier
// energy of an Op05 chip is about the noise energy, and the mean over the
// 120 ON chips of one frame scatters by about 0.6 dB: there single frames
// may miss by more, and the mean over the seeds is held to 0.5 dB.
TEST(EstimateSnrBb, WithinOneDbOfTrueSnr) {
  for (double snr = -5; snr >= -25; snr -= 5) {
    double sum = 0;
    const int seeds = 5;
    for (int seed = 1; seed <= seeds; ++seed) {
      snr_scene sc(snr, seed);
      const double est = nv_estimate_snr_bb(&sc.h.bb, &sc.h.sg, &sc.hyp, sc.pattern.data(), kChip);
      EXPECT_NEAR(est, snr, snr > -24 ? 1.0 : 2.0) << "seed " << seed;
      sum += est;
    }
    EXPECT_NEAR(sum / seeds, snr, 0.5) << snr;
  }
}

// The chip-mean estimate tracks the same SNR, less precisely at the bottom.
TEST(EstimateSnr, ChipMeansTrackTrueSnr) {
  for (double snr : {-5.0, -15.0}) {
    snr_scene sc(snr, 3);
    EXPECT_NEAR(nv_estimate_snr(&sc.hyp, sc.pattern.data(), kChip), snr, 1.0);
  }
}

// Pure noise: a ratio near 0, clamped; never -inf, never far above.
TEST(EstimateSnrBb, PureNoiseGivesClampedFloor) {
  int at_floor = 0;
  for (int seed = 1; seed <= 6; ++seed) {
    snr_scene sc(0, seed, false);
    const double est = nv_estimate_snr_bb(&sc.h.bb, &sc.h.sg, &sc.hyp, sc.pattern.data(), kChip);
    ASSERT_TRUE(std::isfinite(est));
    EXPECT_GE(est, kFloorOp05 - 1e-9);
    EXPECT_LT(est, -30.0);
    at_floor += std::fabs(est - kFloorOp05) < 1e-9;
    const double mean = nv_estimate_snr(&sc.hyp, sc.pattern.data(), kChip);
    ASSERT_TRUE(std::isfinite(mean));
    EXPECT_GE(mean, kFloorOp05 - 1e-9);
  }
  EXPECT_GE(at_floor, 1);
}

TEST(EstimateSnr, FallbacksAndRefusals) {
  snr_scene sc(-10, 2);
  const double bb_est = nv_estimate_snr_bb(&sc.h.bb, &sc.h.sg, &sc.hyp, sc.pattern.data(), kChip);
  const double mean_est = nv_estimate_snr(&sc.hyp, sc.pattern.data(), kChip);

  // No OFF chip: the chip means cannot compare, the baseband estimate can.
  std::vector<unsigned char> all_on(239, 1);
  EXPECT_EQ(nv_estimate_snr(&sc.hyp, all_on.data(), kChip), -99.0);
  EXPECT_TRUE(std::isfinite(nv_estimate_snr_bb(&sc.h.bb, &sc.h.sg, &sc.hyp, all_on.data(), kChip)));
  // No ON chip, or no chips at all: nothing to measure.
  std::vector<unsigned char> all_off(239, 0);
  EXPECT_EQ(nv_estimate_snr(&sc.hyp, all_off.data(), kChip), -99.0);
  EXPECT_EQ(nv_estimate_snr_bb(&sc.h.bb, &sc.h.sg, &sc.hyp, all_off.data(), kChip), -99.0);
  nv_hypothesis empty = sc.hyp;
  empty.nchips = 0;
  EXPECT_EQ(nv_estimate_snr(&empty, sc.pattern.data(), kChip), -99.0);
  EXPECT_EQ(nv_estimate_snr_bb(&sc.h.bb, &sc.h.sg, &empty, sc.pattern.data(), kChip), -99.0);

  // No noise at all in the OFF chips: nothing to compare with; a chip
  // duration of 0 cannot be referred to 2500 Hz.
  nv_hypothesis silent = sc.hyp;
  for (int k = 0; k < 239; ++k) silent.energy[k] = sc.pattern[k] ? 5.0f : 0.0f;
  EXPECT_EQ(nv_estimate_snr(&silent, sc.pattern.data(), kChip), -99.0);
  EXPECT_EQ(nv_estimate_snr(&sc.hyp, sc.pattern.data(), 0.0), -99.0);
  EXPECT_EQ(nv_estimate_snr_bb(&sc.h.bb, &sc.h.sg, &sc.hyp, sc.pattern.data(), 0.0), -99.0);

  // Spread mode uses the chip means, scaled by the independent bins per sum.
  nv_specgram spread = sc.h.sg;
  spread.spread = 4;
  nv_hypothesis sp = sc.hyp;
  sp.spread_dof = 2.25;
  EXPECT_NEAR(nv_estimate_snr_bb(&sc.h.bb, &spread, &sp, sc.pattern.data(), kChip),
              mean_est + 10 * std::log10(2.25), 1e-9);

  // Too few carrier-free noise samples (four ON-ON pairs of 33 bins each):
  // the chip means are used. Keep the OFF chips and four separate ON pairs.
  nv_hypothesis few = sc.hyp;
  int pairs = 0;
  for (int k = 0; k < 239; ++k) {
    if (!sc.pattern[k]) continue;
    const bool pair = pairs < 4 && k + 1 < 239 && sc.pattern[k + 1] &&
                      (k == 0 || few.energy[k - 1] < 0 || !sc.pattern[k - 1]);
    if (pair) {
      ++pairs;
      if (k + 2 < 239 && sc.pattern[k + 2]) few.energy[k + 2] = -1.0f;
      k += 2;
      continue;
    }
    few.energy[k] = -1.0f;
  }
  ASSERT_EQ(pairs, 4);
  EXPECT_DOUBLE_EQ(nv_estimate_snr_bb(&sc.h.bb, &sc.h.sg, &few, sc.pattern.data(), kChip),
                   nv_estimate_snr(&few, sc.pattern.data(), kChip));
  EXPECT_NE(bb_est, mean_est);
}

// 16 samples per chip leave no bin farther than 15 from the carrier.
TEST(EstimateSnrBb, SixteenSampleChipsUseChipMeans) {
  std::vector<unsigned char> pattern = ook_manchester(ook_random_bits(119, 9));
  ook_signal s;
  s.pattern = pattern.data();
  s.nchips = 239;
  s.chip = kChip;
  s.start = 2.0;
  s.freq = 1010.0;
  bb_holder h;
  ASSERT_EQ(make_audio_baseband(&h.bb, kInRate, 35.0, s, -10, 5, 1000.0, 125), 0);
  ASSERT_EQ(nv_spectrogram(&h.bb, kChip, 20, 0, &h.sg), 0);
  ASSERT_EQ(h.sg.chip_len, 16);
  nv_hypothesis hyp{};
  hyp.start = 250;
  hyp.freq_offset = 10.0;
  hyp.nchips = 239;
  hyp.spread_dof = 1.0;
  nv_chip_energies_sp(&h.bb, &h.sg, hyp.start, 10.0, 0.0, hyp.energy);
  const double mean = nv_estimate_snr(&hyp, pattern.data(), kChip);
  EXPECT_DOUBLE_EQ(nv_estimate_snr_bb(&h.bb, &h.sg, &hyp, pattern.data(), kChip), mean);
  EXPECT_NEAR(mean, -10.0, 1.5);
}

}  // namespace

namespace {

// The synthesiser's I/Q amplitude follows the same convention: a complex
// carrier in complex noise measures at the SNR asked for.
TEST(EstimateSnrBb, IqSynthesisMeasuresAsAsked) {
  for (double snr : {-8.0, -16.0}) {
    std::vector<unsigned char> pattern = ook_manchester(ook_random_bits(119, 4));
    ook_signal s;
    s.pattern = pattern.data();
    s.nchips = 239;
    s.chip = kChip;
    s.start = 2.0;
    s.freq = -600.0 + 18.3;  // below the capture centre
    s.amplitude = ook_amplitude_iq(snr, 1.0, kInRate);
    std::vector<double> i(35 * kInRate, 0.0), q(35 * kInRate, 0.0);
    ook_add_iq(i, q, kInRate, s);
    ook_add_noise_iq(i, q, 1.0, 12);
    bb_holder h;
    ASSERT_EQ(
        nv_baseband_iq(i.data(), q.data(), static_cast<int>(i.size()), kInRate, -600.0, 500, &h.bb),
        0);
    ASSERT_EQ(nv_spectrogram(&h.bb, kChip, 200, 0, &h.sg), 0);
    nv_hypothesis hyp{};
    hyp.start = 1000;
    hyp.freq_offset = 18.3;
    hyp.nchips = 239;
    hyp.spread_dof = 1.0;
    nv_chip_energies_sp(&h.bb, &h.sg, hyp.start, 18.3, 0.0, hyp.energy);
    EXPECT_NEAR(nv_estimate_snr_bb(&h.bb, &h.sg, &hyp, pattern.data(), kChip), snr, 1.0);
  }
}

}  // namespace
