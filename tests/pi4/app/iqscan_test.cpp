// Wideband search of I/Q captures and mixing of one carrier to audio.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

#include "pi4/app/app_util.h"
#include "pi4/pi4iqmix.h"
#include "pi4/pi4iqscan.h"

namespace {

constexpr int kRate = 48000;
constexpr double kBin = 5.859375;

struct capture {
  std::vector<double> i, q;
};

capture make(double seconds, const std::vector<pi4app::tx>& txs, double sigma = 0.05) {
  capture c;
  pi4app::iq(seconds, kRate, txs, sigma, 21, c.i, c.q);
  return c;
}

int scan(const capture& c, double freq, double tol, int max_out, pi4_iq_candidate* out,
         int threshold = 55, double dt_max = 2.0) {
  return iq_scan(c.i.data(), c.q.data(), static_cast<int>(c.i.size()), kRate, freq, tol, dt_max,
                 threshold, max_out, out);
}

TEST(IqScan, CarriersAboveAndBelowTheCentre) {
  const capture c = make(27, {{"OK1XYZ", 1.0, 12000, 0}, {"F5ABC", 0.5, -5000, -3}});
  pi4_iq_candidate out[20] = {};
  // The strongest alone.
  ASSERT_EQ(scan(c, 0, 24000, 1, out), 1);
  EXPECT_NEAR(out[0].freq, 12000, kBin);
  EXPECT_NEAR(out[0].dt, 1.0, 1.0 / 120 + 1e-9);
  EXPECT_GE(out[0].score, 95);
  // With room for more, both signals lead the list (noise also reaches the
  // 55 % agreement somewhere across the band); the one below the centre is
  // found through the wrap of the bins.
  ASSERT_GE(scan(c, 0, 24000, 20, out), 2);
  EXPECT_NEAR(out[0].freq, 12000, kBin);
  EXPECT_NEAR(out[1].freq, -5000, kBin);
  EXPECT_NEAR(out[1].dt, 0.5, 1.0 / 120 + 1e-9);
  EXPECT_GE(out[1].score, 90);
  // A narrow search around the lower carrier finds it first.
  ASSERT_GE(scan(c, -5000, 100, 20, out), 1);
  EXPECT_NEAR(out[0].freq, -5000, kBin);
}

TEST(IqScan, CleanSignalAgreesFully) {
  const capture c = make(26, {{"DL1ABC", 0.25, 3000, 10}}, 0.0005);
  pi4_iq_candidate out[1] = {};
  ASSERT_EQ(scan(c, 3000, 200, 1, out, 100), 1);
  EXPECT_EQ(out[0].score, 100);
  EXPECT_NEAR(out[0].freq, 3000, kBin);
  EXPECT_NEAR(out[0].dt, 0.25, 1.0 / 120 + 1e-9);
}

// True when a candidate lies within two bins of `hz`.
bool has(const pi4_iq_candidate* out, int n, double hz) {
  for (int k = 0; k < n; ++k) {
    if (std::fabs(out[k].freq - hz) <= 2 * kBin) return true;
  }
  return false;
}

TEST(IqScan, CloseCarriersGiveOneCandidate) {
  pi4_iq_candidate out[20] = {};
  // 300 Hz apart: closer than two tone spacings (80 bins, 468.75 Hz), so the
  // weaker one is not reported.
  const capture close = make(26, {{"OK1XYZ", 1.0, 2000, 0}, {"F5ABC", 1.0, 2300, -2}});
  int n = scan(close, 2000, 1500, 20, out);
  ASSERT_GE(n, 1);
  EXPECT_NEAR(out[0].freq, 2000, kBin);
  EXPECT_FALSE(has(out, n, 2300));
  // 1000 Hz apart: both, best first.
  const capture apart = make(26, {{"OK1XYZ", 1.0, 2000, 0}, {"F5ABC", 1.0, 3000, -2}});
  n = scan(apart, 2500, 1500, 20, out);
  ASSERT_GE(n, 2);
  EXPECT_NEAR(out[0].freq, 2000, kBin);
  EXPECT_NEAR(out[1].freq, 3000, kBin);
}

TEST(IqScan, ThresholdAndCapacity) {
  const capture c = make(26, {});
  pi4_iq_candidate out[20] = {};
  EXPECT_EQ(scan(c, 0, 2000, 20, out, 100), 0);  // noise never agrees fully
  EXPECT_EQ(scan(c, 0, 2000, 0, out), 0);
  EXPECT_EQ(scan(c, 0, 2000, -1, out), 0);
}

TEST(IqScan, UnusableInputs) {
  const capture c = make(26, {{"OK1XYZ", 1.0, 1000, 0}});
  const int n = static_cast<int>(c.i.size());
  pi4_iq_candidate out[4] = {};
  for (int rate : {0, -48000}) {
    EXPECT_EQ(iq_scan(c.i.data(), c.q.data(), n, rate, 0, 24000, 2, 55, 4, out), -1) << rate;
  }
  // Shorter than one transform, and one transform short of a transmission.
  EXPECT_EQ(iq_scan(c.i.data(), c.q.data(), 8191, kRate, 0, 24000, 2, 55, 4, out), -1);
  EXPECT_EQ(iq_scan(c.i.data(), c.q.data(), 8192, kRate, 0, 24000, 2, 55, 4, out), -1);
  EXPECT_EQ(iq_scan(c.i.data(), c.q.data(), 24 * kRate, kRate, 0, 24000, 2, 55, 4, out), -1);
  // No start position: a window before the first hop.
  EXPECT_EQ(iq_scan(c.i.data(), c.q.data(), n, kRate, 0, 24000, 0.001, 55, 4, out), -1);
}

TEST(IqScan, CandidateOrder) {
  struct order_case {
    freq_cand a, b;
    int sign;
  };
  const order_case cases[] = {
      {{0, 0, 90, 1.0}, {5, 0, 80, 9.0}, -1},  // more matches first
      {{0, 0, 80, 1.0}, {5, 0, 90, 0.5}, 1},
      {{0, 0, 80, 2.0}, {5, 9, 80, 1.0}, -1},  // then more energy
      {{0, 0, 80, 1.0}, {5, 9, 80, 2.0}, 1},
      {{0, 0, 80, 1.0}, {5, 9, 80, 1.0}, 0},  // offsets and positions do not count
  };
  for (const order_case& c : cases) {
    const int r = freq_cand_cmp_desc(&c.a, &c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

// Amplitude of the `hz` component of `x` sampled at `rate`, for a tone that
// fits a whole number of cycles.
double tone_amplitude(const double* x, int n, int rate, double hz) {
  std::complex<double> acc = 0;
  for (int k = 0; k < n; ++k) acc += x[k] * std::polar(1.0, -2 * M_PI * hz * k / rate);
  return 2.0 * std::abs(acc) / n;
}

TEST(IqMix, ShiftsTheCarrierAndKeepsOnlyThePi4Band) {
  // I/Q: the carrier at +12000 Hz, a second tone at +12600 Hz (inside the band
  // once shifted: 1400 Hz) and one at +14000 Hz (2800 Hz: removed).
  const int n = kRate * 2;
  std::vector<double> i(n), q(n);
  for (int k = 0; k < n; ++k) {
    std::complex<double> z = std::polar(1.0, 2 * M_PI * 12000.0 * k / kRate) +
                             std::polar(0.5, 2 * M_PI * 12600.0 * k / kRate) +
                             std::polar(0.5, 2 * M_PI * 14000.0 * k / kRate);
    i[k] = z.real();
    q[k] = z.imag();
  }
  double* out = nullptr;
  int m = 0;
  ASSERT_EQ(iq_mix_to_audio(i.data(), q.data(), n, kRate, 12000, 800, 12000, &out, &m), 0);
  ASSERT_EQ(m, 24000);
  EXPECT_NEAR(tone_amplitude(out, m, 12000, 800), 1.0, 1e-6);
  EXPECT_NEAR(tone_amplitude(out, m, 12000, 1400), 0.5, 1e-6);
  EXPECT_NEAR(tone_amplitude(out, m, 12000, 2800), 0.0, 1e-6);
  std::free(out);

  // Carrier = target: no shift. The in-phase cosine at 900 Hz is half at
  // +900 Hz (kept) and half at -900 Hz (the mirror band, dropped); the
  // quadrature tone and the tone above the band are removed.
  for (int k = 0; k < n; ++k) {
    i[k] = std::cos(2 * M_PI * 900.0 * k / kRate) + 0.5 * std::cos(2 * M_PI * 3000.0 * k / kRate);
    q[k] = std::sin(2 * M_PI * 5000.0 * k / kRate);
  }
  ASSERT_EQ(iq_mix_to_audio(i.data(), q.data(), n, kRate, 800, 800, 12000, &out, &m), 0);
  EXPECT_NEAR(tone_amplitude(out, m, 12000, 900), 0.5, 1e-6);
  EXPECT_NEAR(tone_amplitude(out, m, 12000, 3000), 0.0, 1e-6);
  EXPECT_NEAR(tone_amplitude(out, m, 12000, 5000), 0.0, 1e-6);
  std::free(out);
}

TEST(IqMix, MirrorBandDoesNotFoldOntoTheAudio) {
  // A station 1600 Hz below the carrier lands at -800 Hz once shifted; the
  // real part alone would double the 800 Hz tone.
  const int n = kRate * 2;
  std::vector<double> i(n), q(n);
  for (int k = 0; k < n; ++k) {
    std::complex<double> z = std::polar(1.0, 2 * M_PI * 12000.0 * k / kRate) +
                             std::polar(1.0, 2 * M_PI * 10400.0 * k / kRate);
    i[k] = z.real();
    q[k] = z.imag();
  }
  double* out = nullptr;
  int m = 0;
  ASSERT_EQ(iq_mix_to_audio(i.data(), q.data(), n, kRate, 12000, 800, 12000, &out, &m), 0);
  EXPECT_NEAR(tone_amplitude(out, m, 12000, 800), 1.0, 1e-6);
  std::free(out);
}

TEST(IqMix, UnusableInputs) {
  std::vector<double> i(1000, 0.1), q(1000, 0.0);
  double* out = reinterpret_cast<double*>(&i);  // must stay untouched
  double* const before = out;
  int m = -7;
  EXPECT_EQ(iq_mix_to_audio(i.data(), q.data(), 0, kRate, 0, 800, 12000, &out, &m), -1);
  EXPECT_EQ(iq_mix_to_audio(i.data(), q.data(), 1000, 0, 0, 800, 12000, &out, &m), -1);
  EXPECT_EQ(iq_mix_to_audio(i.data(), q.data(), 1000, -1, 0, 800, 12000, &out, &m), -1);
  EXPECT_EQ(iq_mix_to_audio(i.data(), q.data(), 1, kRate, 0, 800, 12000, &out, &m), -1);
  EXPECT_EQ(out, before);
  EXPECT_EQ(m, -7);
}

}  // namespace
