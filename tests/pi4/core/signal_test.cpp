// Symbol metrics, SNR estimate and resampling, and the whole receive chain on
// a synthetic transmission.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "pi4/pi4dec.h"
#include "pi4/pi4demod.h"
#include "pi4/pi4enc.h"
#include "pi4/pi4resample.h"
#include "pi4/pi4snr.h"
#include "pi4/pi4sync.h"
#include "synth/pi4synth.h"

namespace {

constexpr double kBin = 12000.0 / 8192.0;
constexpr double kF0 = 466 * kBin;

// Synthesis and sync work in double while the metrics and the SNR estimate take float, so tests
// convert after the noise has been added.
std::vector<float> to_float(const std::vector<double>& x) {
  return std::vector<float>(x.begin(), x.end());
}

// A tone number is the sync bit plus twice the data bit, so tones 2 and 3 carry a data one. The
// signal is noise-free and measured at its true start and frequency, so the sign of each metric
// alone must give the data bit.
TEST(Pi4Metrics, SignsFollowTheDataBits) {
  pi4synth_tx tx;
  tx.f0 = kF0;
  tx.start = 0.5;
  // 25 s is 300000 samples. The transmission starts at sample 6000 and takes 146 * 2000 = 292000,
  // so it ends at 298000, inside the buffer.
  std::vector<float> x = to_float(pi4synth_audio(25.0, 12000, tx));
  std::vector<unsigned char> tones = pi4synth_tones(tx.text);
  std::vector<float> m(146);
  ASSERT_EQ(pi4_symbol_metrics(x.data(), static_cast<int>(x.size()), 0.5, kF0, 1, m.data()), 0);
  for (int i = 0; i < 146; i++) EXPECT_EQ(m[i] > 0, tones[i] >= 2) << i;
  // Inverted polarity reads the other pair of tones: flip 0 is flip -1.
  std::vector<float> inv(146), zero(146);
  ASSERT_EQ(pi4_symbol_metrics(x.data(), static_cast<int>(x.size()), 0.5, kF0, -1, inv.data()), 0);
  ASSERT_EQ(pi4_symbol_metrics(x.data(), static_cast<int>(x.size()), 0.5, kF0, 0, zero.data()), 0);
  EXPECT_EQ(inv, zero);
  EXPECT_NE(inv, m);
}

// Correlation of one symbol with a sine and cosine per sample, the phase
// accumulated sample by sample: the reference for the correlators.
double direct_power(const float* x, double w) {
  double phase = 0.0, re = 0.0, im = 0.0;
  for (int n = 0; n < 2000; n++) {
    phase += w;
    re += x[n] * std::cos(phase);
    im -= x[n] * std::sin(phase);
  }
  return re * re + im * im;
}

// Metrics and SNR against direct per-sample correlation, on a noisy
// transmission at an arbitrary frequency and start.
TEST(Pi4Metrics, MatchDirectCorrelation) {
  pi4synth_tx tx;
  // Neither value lies on a grid: the frequency falls between bins and 0.4321 s is 5185.2 samples.
  // The reference therefore has to round the start to 5185, as the measured code does, or the two
  // would correlate different samples.
  tx.f0 = 1234.567;
  tx.start = 0.4321;
  tx.amplitude = 0.3;
  std::vector<double> xd = pi4synth_audio(26.0, 12000, tx);
  pi4synth_add_noise(xd, 0.5, 8);
  std::vector<float> x = to_float(xd);
  const int n = static_cast<int>(x.size());
  const double dt = 0.4321, f0 = 1234.567;
  const long start = std::lround(dt * 12000);
  std::vector<float> m(146);
  ASSERT_EQ(pi4_symbol_metrics(x.data(), n, dt, f0, -1, m.data()), 0);
  double signal = 0, noise = 0;
  for (int i = 0; i < 146; i++) {
    const float* sym = x.data() + start + 2000 * i;
    double p[4];
    // The tone frequency in radians per sample; tone t lies 234.375 * t Hz above tone 0.
    for (int t = 0; t < 4; t++) p[t] = direct_power(sym, (f0 + 234.375 * t) * 2 * M_PI / 12000);
    const int s = PI4_SYNCVEC[i];
    // The sync bit s selects the pair of tones compared. With polarity inverted, s = 0 gives p[3]
    // - p[1] and s = 1 gives p[2] - p[0].
    const double want = 15.0 * (p[3 - s] - p[1 - s]);  // inverted polarity
    // The metrics are floats: at most one float step apart.
    EXPECT_NEAR(m[i], want, 2e-7 * std::fabs(want) + 1e-6) << i;
    // For the SNR the strongest tone of the symbol counts as signal and the mean of the other
    // three as noise. The choice uses neither the sync vector nor the decoded data.
    int best = 0;
    for (int t = 1; t < 4; t++)
      if (p[t] > p[best]) best = t;
    signal += p[best];
    double others = 0;
    for (int t = 0; t < 4; t++)
      if (t != best) others += p[t];
    noise += others / 3;
  }
  const double sn = signal / 146, nn = noise / 146;
  // A sine of amplitude A correlates to (1000 A)^2 over 2000 samples, and times 2 / 4e6 that is
  // its mean power A^2 / 2. White noise of variance v gives 2000 v, and times 2 / 24e6 that is v /
  // 6000, its density per Hz up to 6000 Hz; the factor 2500 then refers it to a 2500 Hz bandwidth.
  const double want_snr = 10 * std::log10(((sn - nn) * 2 / 4e6) / ((nn * 2 / 24e6) * 2500));
  EXPECT_NEAR(pi4_estimate_snr(x.data(), n, dt, f0), want_snr, 1e-9);
}

TEST(Pi4Metrics, WindowLimits) {
  std::vector<float> x(300000, 0.25f);
  std::vector<float> m(146, 9.0f);
  // A negative start measures from sample 0.
  std::vector<float> neg(146), at0(146);
  pi4synth_tx tx;
  std::vector<float> sig = to_float(pi4synth_audio(25.0, 12000, tx));
  // -0.3 s would be sample -3600. The result must equal a start at 0, so the start is clamped and
  // the call does not fail.
  ASSERT_EQ(pi4_symbol_metrics(sig.data(), 300000, -0.3, tx.f0, 1, neg.data()), 0);
  ASSERT_EQ(pi4_symbol_metrics(sig.data(), 300000, 0.0, tx.f0, 1, at0.data()), 0);
  EXPECT_EQ(neg, at0);
  // start + 292000 = count fits; one sample less does not (metrics untouched).
  const double dt = 8000 / 12000.0;
  EXPECT_EQ(pi4_symbol_metrics(x.data(), 300000, dt, kF0, 1, m.data()), 0);
  // The successful call above has overwritten m, so the marker value is restored before checking
  // that a failing call writes nothing.
  std::fill(m.begin(), m.end(), 9.0f);
  EXPECT_EQ(pi4_symbol_metrics(x.data(), 299999, dt, kF0, 1, m.data()), -1);
  EXPECT_EQ(m, std::vector<float>(146, 9.0f));
}

// Start and frequency are passed exactly as synthesised, so the tolerance covers the estimator and
// the noise and not a sync error. The noise seed is 40 + snr, giving 40, 30 and 25, so each level
// has its own repeatable noise.
TEST(Pi4Snr, EstimateWithinOneAndAHalfDecibels) {
  for (double snr : {0.0, -10.0, -15.0}) {
    pi4synth_tx tx;
    tx.f0 = kF0 + 0.4;
    tx.start = 1.0;
    tx.amplitude = 0.1;
    std::vector<double> x = pi4synth_audio(27.0, 12000, tx);
    pi4synth_add_noise(x, pi4synth_sigma_for_snr(snr, tx.amplitude, 12000), 40 + snr);
    std::vector<float> f = to_float(x);
    double est = pi4_estimate_snr(f.data(), static_cast<int>(f.size()), 1.0, tx.f0);
    EXPECT_NEAR(est, snr, 1.5) << snr;
  }
}

TEST(Pi4Snr, UnmeasurableCases) {
  pi4synth_tx tx;
  tx.start = 0.1;
  std::vector<float> x = to_float(pi4synth_audio(25.0, 12000, tx));
  // The buffer holds 300000 samples, but the count passed is 293200, which makes a start at 0.1 s
  // (sample 1200) the last one that fits.
  const int n = 292000 + 1200;
  // A negative start is refused here, unlike in the symbol metrics, where it is moved to sample 0.
  EXPECT_EQ(pi4_estimate_snr(x.data(), n, -0.001, tx.f0), -99.0);
  EXPECT_GT(pi4_estimate_snr(x.data(), n, 0.1, tx.f0), 20.0);  // b + 292000 = count
  EXPECT_EQ(pi4_estimate_snr(x.data(), n - 1, 0.1, tx.f0), -99.0);
  std::vector<float> silence(300000, 0.0f);
  // With no energy in any tone there is no ratio to form, and the result is the same -99 as for a
  // window that does not fit.
  EXPECT_EQ(pi4_estimate_snr(silence.data(), 300000, 0.0, 700.0), -99.0);
}

// Sine of `cycles` whole cycles over n samples.
std::vector<double> sine(int n, double cycles, double amp) {
  std::vector<double> x(n);
  for (int k = 0; k < n; k++) x[k] = amp * std::sin(2 * std::numbers::pi * cycles * k / n);
  return x;
}

double peak(const double* x, int n) {
  double p = 0;
  for (int k = 0; k < n; k++) p = std::max(p, std::fabs(x[k]));
  return p;
}

TEST(Pi4Resample, LengthsAndAmplitudes) {
  struct rs_case {
    int n, rate_in, rate_out, want;
    double keep_hz, drop_hz;  // a component below and one above the new Nyquist
  };
  const rs_case cases[] = {
      {480000, 48000, 12000, 120000, 1000.0, 9000.0},
      {11025, 11025, 12000, 12000, 1000.0, 0.0},
      {22050 * 3, 22050, 12000, 36000, 700.0, 8000.0},
  };
  for (const rs_case& c : cases) {
    const double secs = static_cast<double>(c.n) / c.rate_in;
    // Cycles are frequency times duration: 1000 Hz over 480000 / 48000 = 10 s is 10000 cycles. The
    // table keeps these products whole, which the tight error limit below relies on.
    std::vector<double> x = sine(c.n, c.keep_hz * secs, 0.5);
    // A drop_hz of 0 means there is no second tone; the 11025 Hz case raises the rate, so nothing
    // has to be removed.
    if (c.drop_hz > 0) {
      std::vector<double> hi = sine(c.n, c.drop_hz * secs, 0.3);
      for (int k = 0; k < c.n; k++) x[k] += hi[k];
    }
    double* y = nullptr;
    int m = 0;
    ASSERT_EQ(resample_to_rate(x.data(), c.n, c.rate_in, c.rate_out, &y, &m), 0);
    EXPECT_EQ(m, c.want);
    std::vector<double> want = sine(m, c.keep_hz * secs, 0.5);
    double err = 0;
    for (int k = 0; k < m; k++) err = std::max(err, std::fabs(y[k] - want[k]));
    // The high tone has amplitude 0.3, so whatever part of it folded back below 6000 Hz would show
    // up in this error.
    EXPECT_LT(err, 1e-9) << c.rate_in;
    EXPECT_NEAR(peak(y, m), 0.5, 1e-3);
    // The resampler allocates the output and the caller releases it with free, not delete.
    std::free(y);
  }
}

TEST(Pi4Resample, EqualRatesCopyAndUnusableLengthsFail) {
  std::vector<double> x = sine(1000, 7, 1.0);
  double* y = nullptr;
  int m = 0;
  ASSERT_EQ(resample_to_rate(x.data(), 1000, 12000, 12000, &y, &m), 0);
  EXPECT_EQ(m, 1000);
  EXPECT_EQ(std::vector<double>(y, y + m), x);
  std::free(y);

  struct bad_case {
    int n, rate_in, rate_out;
  };
  // One or two samples at 48000 Hz come to 0.25 and 0.5 of an output sample. The last entry has
  // equal rates, so the copy path must also refuse a negative length.
  const bad_case bad[] = {{1, 48000, 12000}, {2, 48000, 12000},     {0, 48000, 12000},
                          {1000, 0, 12000},  {1000, -48000, 12000}, {1000, 48000, 0},
                          {1000, 12000, -5}, {-3, 12000, 12000}};
  for (const bad_case& c : bad) {
    // The address of m serves as a recognisable non-null marker and is not dereferenced. A null
    // marker would hide a failing call that sets the pointer to null.
    double* out = reinterpret_cast<double*>(&m);
    int count = -77;
    EXPECT_EQ(resample_to_rate(x.data(), c.n, c.rate_in, c.rate_out, &out, &count), -1)
        << c.n << " " << c.rate_in << " " << c.rate_out;
    EXPECT_EQ(out, reinterpret_cast<double*>(&m));
    EXPECT_EQ(count, -77);
  }
}

// The receive chain at 12000 Hz: sync, SNR, metrics, decode.
TEST(Pi4Chain, NoisyTransmissionDecodes) {
  pi4synth_tx tx;
  tx.text = "DL2XYZ/P";
  tx.start = 1.23;
  // 713.8125 Hz, 31 Hz above the search centre and between two bins.
  tx.f0 = 800.0 - 117.1875 + 31.0;
  tx.amplitude = 0.2;
  std::vector<double> x = pi4synth_audio(30.0, 12000, tx);
  pi4synth_add_noise(x, pi4synth_sigma_for_snr(-16.0, tx.amplitude, 12000), 99);
  double dt, f0, pk;
  int flip;
  ASSERT_EQ(pi4_sync(x.data(), static_cast<int>(x.size()), 800 - 117.1875, 150, 2.0, 1.0 / 60, &dt,
                     &f0, &pk, &flip),
            0);
  // The search step is 200 samples and 1.23 s is sample 14760, or 73.8 steps, so an exact match is
  // impossible; one step and one bin are allowed instead.
  EXPECT_NEAR(dt, 1.23, 1.0 / 60);
  EXPECT_NEAR(f0, tx.f0, kBin);
  EXPECT_EQ(flip, 1);
  std::vector<float> f = to_float(x);
  EXPECT_NEAR(pi4_estimate_snr(f.data(), static_cast<int>(f.size()), dt, f0), -16.0, 1.5);
  std::vector<float> m(146);
  ASSERT_EQ(pi4_symbol_metrics(f.data(), static_cast<int>(f.size()), dt, f0, flip, m.data()), 0);
  // Room for eight characters and the terminating null; the text sent here uses all eight.
  char msg[9];
  ASSERT_EQ(pi4_decode_message(m.data(), msg, nullptr), 0);
  EXPECT_STREQ(msg, "DL2XYZ/P");
}

}  // namespace
