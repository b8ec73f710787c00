// Chip energies and refinement against straightforward reference
// computations with per-sample trigonometry.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sync_fixture.h"

namespace {

// |sum_n x[s+n] e^{-j 2 pi f_k n / R}|^2 with the chip frequency at the chip
// middle, -1 outside.
std::vector<double> reference_energies(const nv_baseband& bb, int L, int N, int start, double f,
                                       double drift) {
  // Chips not wholly inside the recording keep -1; a real energy is a squared magnitude and cannot
  // be negative, so the sign alone tells the two apart.
  std::vector<double> e(N, -1.0);
  // Drift pivots about the middle of the frame, so f is the frequency there. With L = 64, N = 239
  // and start = 1000 this is (1000 + 7648) / 500 = 17.296 s.
  const double tmid = (start + 0.5 * N * L) / bb.rate;
  for (int k = 0; k < N; ++k) {
    const long s = start + static_cast<long>(k) * L;
    // A partly covered chip counts as outside. From start -300 with L = 64, chip 4 begins at -44
    // and is dropped, while chip 5 begins at 20 and is measured.
    if (s < 0 || s + L > bb.count) continue;
    const double fk = f + drift * ((s + 0.5 * L) / bb.rate - tmid);
    double re = 0, im = 0;
    for (int n = 0; n < L; ++n) {
      // The phase restarts from zero on each chip. That only rotates the whole sum, and the
      // squared magnitude drops the rotation.
      const double ph = -2 * M_PI * fk * n / bb.rate;
      re += bb.data[s + n][0] * std::cos(ph) - bb.data[s + n][1] * std::sin(ph);
      im += bb.data[s + n][0] * std::sin(ph) + bb.data[s + n][1] * std::cos(ph);
    }
    e[k] = re * re + im * im;
  }
  return e;
}

struct energy_case {
  int L, N, start;
  double f, drift;
};

TEST(ChipEnergies, MatchReference) {
  bb_holder h;
  make_noise_baseband(&h.bb, 500, 40000, 1.0, 21);
  // The cosine goes into the real part only, so half its amplitude lies at +31 Hz and half at -31
  // Hz. The first case measures right on it, about (1.5 * 64)^2 = 9216 against a noise power of
  // 128.
  for (int n = 0; n < h.bb.count; ++n) h.bb.data[n][0] += 3 * std::cos(2 * M_PI * 31.0 * n / 500);
  const energy_case cases[] = {
      {64, 239, 1000, 31.0, 0.0},  {64, 239, -300, -12.7, 0.11}, {50, 321, 17, 88.8, -0.3},
      {16, 239, 39000, 5.5, 0.02}, {256, 119, 7, 200.1, 0.05},   {7, 5, 3, 1.0, 2.0},
      {64, 400, 500, -3.3, 0.07},  // longer than the largest frame: measured in pieces
  };
  for (const energy_case& c : cases) {
    std::vector<float> e(c.N);
    const std::vector<double> ref = reference_energies(h.bb, c.L, c.N, c.start, c.f, c.drift);
    int inside = 0;
    for (double v : ref) inside += v >= 0;
    EXPECT_EQ(nv_chip_energies(&h.bb, c.L, c.N, c.start, c.f, c.drift, e.data()), inside);
    for (int k = 0; k < c.N; ++k) {
      if (ref[k] < 0) {
        ASSERT_EQ(e[k], -1.0f) << k;
      } else {
        // The absolute term keeps the tolerance from vanishing on chips whose energy is close to
        // zero.
        ASSERT_NEAR(e[k], ref[k], 1e-5 * ref[k] + 1e-6 * c.L) << "L " << c.L << " chip " << k;
      }
    }
  }
}

// The spread energy is the sum of the energies at the 2u + 1 spread bins.
TEST(ChipEnergies, SpreadSumsTheSpreadBins) {
  bb_holder h;
  make_noise_baseband(&h.bb, 500, 20000, 1.0, 4);
  ASSERT_EQ(nv_spectrogram(&h.bb, 0.128, 200, 10, &h.sg), 0);
  ASSERT_EQ(h.sg.spread, 4);
  std::vector<float> e(239), one(239);
  std::vector<double> sum(239, 0.0);
  // The bins lie 1.953125 Hz apart, so the nine measurements run from 12.1875 to 27.8125 Hz. Chips
  // outside add up to -9 here, which is why they are checked separately below.
  for (int i = -4; i <= 4; ++i) {
    nv_chip_energies(&h.bb, 64, 239, -500, 20.0 + i * h.sg.bin_hz, 0.05, one.data());
    for (int k = 0; k < 239; ++k) sum[k] += one[k];
  }
  // Chip 7 begins at -500 + 448 = -52 and chip 8 at 12, so the first eight chips are outside.
  EXPECT_EQ(nv_chip_energies_sp(&h.bb, &h.sg, -500, 20.0, 0.05, e.data()), 239 - 8);
  for (int k = 0; k < 239; ++k) {
    if (k < 8) {
      EXPECT_EQ(e[k], -1.0f);
    } else {
      EXPECT_NEAR(e[k], sum[k], 1e-4 * sum[k]);
    }
  }
}

// The three refinement stages written out with the public measurements, in
// their stated order with strict improvement.
nv_hypothesis reference_refine(const nv_baseband& bb, const nv_specgram& sg,
                               const nv_candidate& cand, double drift_limit, double missing) {
  const int N = sg.nchips, hop = sg.hop;
  const double b = sg.bin_hz;
  // Rounded up: 0.2 missing of 239 chips gives ceil(191.2) = 192 required.
  const int min_chips = static_cast<int>(std::ceil((1 - missing) * N));
  nv_hypothesis best{};
  best.score = -1e300;
  auto try_one = [&](int start, double f, double d) {
    float e[NV_MAX_CHIPS], soft[NV_MAX_SOFT];
    const int in = nv_chip_energies_sp(&bb, &sg, start, f, d, e);
    if (in < min_chips) return;
    energies_to_soft(e, sg.nsoft, nv_noise_at(&sg, f), sg.soft_scale, soft);
    double m = 0;
    for (int k = 0; k < sg.nsoft; ++k) m += std::fabs(soft[k]);
    // On a tie the earlier trial stays, so the loop order below is part of the expected result.
    if (m > best.score) {
      best.start = start;
      best.freq_offset = f;
      best.drift = d;
      best.score = m;
      best.chips_in = in;
    }
  };
  // Start step in samples: hop 16 gives 4, hops 4 and 1 give 1.
  const int t1 = hop >= 4 ? hop / 4 : 1;
  for (int d = -hop; d <= hop; d += t1)
    for (int i = -4; i <= 4; ++i) try_one(cand.step * hop + d, cand.freq_offset + i * b * 0.25, 0);
  if (drift_limit > 0) {
    // One step changes the frequency by half a bin over the whole frame, a quarter bin at either
    // end. At 500 Hz with 0.128 s chips that is 0.977 / 30.592 = 0.032 Hz/s. A limit of 2.0 would
    // need 63 steps a side, so it is cut to 12 of 0.167 Hz/s.
    double delta = 0.5 * b / (N * sg.chip);
    int n = static_cast<int>(std::ceil(drift_limit / delta));
    if (n > 12) {
      n = 12;
      delta = drift_limit / 12;
    }
    // A copy is needed because try_one overwrites best; without it the search centre would move
    // during the loop.
    const nv_hypothesis s1 = best;
    for (int k = -n; k <= n; ++k)
      for (int i = -2; i <= 2; ++i)
        if (k != 0) try_one(s1.start, s1.freq_offset + i * b * 0.25, k * delta);
  }
  const int t2 = t1 > 3 ? t1 / 4 : 1;
  const nv_hypothesis s2 = best;
  // The last stage covers one coarse start step either way and an eighth of a bin in sixteenths,
  // with the drift held.
  for (int d = -t1; d <= t1; d += t2)
    for (int i = -2; i <= 2; ++i) try_one(s2.start + d, s2.freq_offset + i * b * 0.0625, s2.drift);
  return best;
}

// A start before zero places the frame partly ahead of the recording: -4.0 s is 31.25 chips,
// leaving 207 of 239 inside. A drift_limit of zero skips the drift stage.
struct refine_case {
  double chip;  // 0.128: hop 4; 0.512: hop 16; 0.096: L = 48, hop 1
  double start, offset, drift, snr, drift_limit, missing;
};

TEST(Refine, MatchesStagesWrittenOut) {
  const refine_case cases[] = {
      {0.128, 3.1, 22.2, 0.05, -12, 0.1277, 0.2},
      {0.512, 5.0, -40.3, 0.01, -18, 0.0319, 0.2},
      {0.096, 1.0, 60.1, 0.0, -10, 0.0, 0.2},
      {0.128, -4.0, 10.0, -0.08, -10, 2.0, 0.3},  // drift limit needing coarse steps
  };
  for (const refine_case& c : cases) {
    std::vector<unsigned char> pattern = ook_manchester(ook_random_bits(119, 77));
    ook_signal s;
    s.pattern = pattern.data();
    s.nchips = 239;
    s.chip = c.chip;
    s.start = c.start;
    s.freq = 1000 + c.offset;
    s.drift = c.drift;
    bb_holder h;
    const double seconds = 239 * c.chip + 10;
    ASSERT_EQ(make_audio_baseband(&h.bb, 4000, seconds, s, c.snr, 3, 1000.0), 0);
    ASSERT_EQ(nv_spectrogram(&h.bb, c.chip, 100, 0, &h.sg), 0);
    nv_candidate cand{};
    // The candidate is put off the true position on purpose, so refinement has to move. For start
    // 5.0 s and hop 16 it is step 157, sample 2512 instead of 2500.
    cand.step = static_cast<int>(std::lround(c.start * 500 / h.sg.hop)) + 1;
    cand.freq_offset = c.offset + 0.3 * h.sg.bin_hz;
    nv_hypothesis got;
    ASSERT_EQ(nv_refine(&h.bb, &h.sg, &cand, c.drift_limit, c.missing, &got), 0);
    const nv_hypothesis want = reference_refine(h.bb, h.sg, cand, c.drift_limit, c.missing);
    EXPECT_EQ(got.start, want.start) << c.chip;
    EXPECT_DOUBLE_EQ(got.freq_offset, want.freq_offset) << c.chip;
    EXPECT_DOUBLE_EQ(got.drift, want.drift) << c.chip;
    EXPECT_NEAR(got.score, want.score, 1e-9 * want.score) << c.chip;
    EXPECT_EQ(got.chips_in, want.chips_in);
    // The record is self-consistent: its energies are a fresh measurement.
    float e[NV_MAX_CHIPS];
    nv_chip_energies_sp(&h.bb, &h.sg, got.start, got.freq_offset, got.drift, e);
    for (int k = 0; k < 239; ++k) ASSERT_EQ(got.energy[k], e[k]);
  }
}

// No stage-1 hypothesis with enough chips inside: refused.
TEST(Refine, RefusesFramesMostlyOutside) {
  bb_holder h;
  make_noise_baseband(&h.bb, 500, 20000, 1.0, 8);
  ASSERT_EQ(nv_spectrogram(&h.bb, 0.128, 200, 0, &h.sg), 0);
  nv_candidate cand{};
  cand.step = -16 * 120;  // 120 chips before the recording
  nv_hypothesis out;
  // About 119 chips are inside, and stage one shifts the start by no more than a hop. A missing
  // fraction of 0.2 requires 192 chips, while 0.6 requires only 96.
  EXPECT_EQ(nv_refine(&h.bb, &h.sg, &cand, 0.1, 0.2, &out), -1);
  EXPECT_EQ(nv_refine(&h.bb, &h.sg, &cand, 0.1, 0.6, &out), 0);
}

}  // namespace
