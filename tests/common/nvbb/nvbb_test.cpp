#include "common/nvbb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct size_case {
  int count, rate, bb_rate;
  int rc, nfft, bb_len;
};

// Lengths are the smallest multiple of rate/gcd not below count for which both
// transforms are 7-smooth and their ratio is exactly rate : bb_rate.
constexpr size_case kSizes[] = {
    {12000, 12000, 250, 0, 12000, 250},   // exact fit
    {12001, 12000, 250, 0, 12096, 252},   // next 7-smooth pair
    {0, 12000, 250, 0, 48, 1},            // empty input: smallest admissible length
    {44100, 11025, 500, 0, 44100, 2000},  // d = 441, u = 20
    {1000, 11000, 500, -1, 0, 0},         // d = 22 = 2 x 11: never 7-smooth
    {12000, 12000, 0, -1, 0, 0},          // no baseband rate: search runs out
    {12000, 0, 250, -1, 0, 0},            // a rate of 0 would divide by zero
    {12000, -8000, 250, -1, 0, 0},       {-1, 12000, 250, -1, 0, 0},
    {2147483647, 12000, 250, -1, 0, 0},  // transform length would not fit an int
};

void PrintTo(const size_case& c, std::ostream* os) {
  *os << c.count << " samples at " << c.rate << " Hz, baseband " << c.bb_rate << " Hz";
}

class Sizes : public ::testing::TestWithParam<size_case> {};

TEST_P(Sizes, MatchTable) {
  const size_case& c = GetParam();
  int nfft = -5, bb_len = -5;
  EXPECT_EQ(choose_sizes(c.count, c.rate, c.bb_rate, &nfft, &bb_len), c.rc);
  EXPECT_EQ(nfft, c.nfft);
  EXPECT_EQ(bb_len, c.bb_len);
  if (c.rc == 0) {
    EXPECT_GE(nfft, c.count);
    EXPECT_EQ(static_cast<long long>(nfft) * c.bb_rate, static_cast<long long>(bb_len) * c.rate);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Sizes, ::testing::ValuesIn(kSizes));

bool all_zero(const void* p, std::size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (std::size_t k = 0; k < n; ++k)
    if (b[k]) return false;
  return true;
}

TEST(Spectrum, RecordsSizesAndBasebandCount) {
  std::vector<double> x(12001, 0.25);
  nv_spectrum s;
  ASSERT_EQ(nv_spectrum_real(x.data(), 12001, 12000, 250, &s), 0);
  EXPECT_EQ(s.nfft, 12096);
  EXPECT_EQ(s.nbins, 12096 / 2 + 1);
  EXPECT_EQ(s.complex_input, 0);
  EXPECT_EQ(s.rate, 12000);
  EXPECT_EQ(s.bb_rate, 250);
  EXPECT_EQ(s.bb_len, 252);
  EXPECT_EQ(s.bb_count, 250);
  // DC bin holds the unnormalised sum.
  EXPECT_NEAR(s.data[0][0], 0.25 * 12001, 1e-6);

  nv_baseband bb;
  ASSERT_EQ(nv_baseband_extract(&s, 0.0, &bb), 0);
  EXPECT_EQ(bb.count, 250);  // the zero-filled tail is not counted
  EXPECT_EQ(bb.rate, 250.0);
  nv_baseband_free(&bb);
  nv_spectrum_free(&s);
  EXPECT_TRUE(all_zero(&s, sizeof s));
  EXPECT_TRUE(all_zero(&bb, sizeof bb));
  nv_spectrum_free(&s);  // a cleared record can be released again
  nv_baseband_free(&bb);

  std::vector<double> i(100, 1.0), q(100, 0.0);
  ASSERT_EQ(nv_spectrum_iq(i.data(), q.data(), 100, 12000, 250, &s), 0);
  EXPECT_EQ(s.complex_input, 1);
  EXPECT_EQ(s.nbins, s.nfft);
  nv_spectrum_free(&s);
}

TEST(Spectrum, EmptyInputGivesEmptyBaseband) {
  nv_baseband bb;
  ASSERT_EQ(nv_baseband_real(nullptr, 0, 12000, 1500.0, 250, &bb), 0);
  EXPECT_EQ(bb.count, 0);
  EXPECT_NE(bb.data, nullptr);
  nv_baseband_free(&bb);
}

TEST(Spectrum, FailuresLeaveRecordsCleared) {
  std::vector<double> x(1000, 1.0);
  nv_spectrum s;
  std::memset(&s, 0x5a, sizeof s);
  EXPECT_EQ(nv_spectrum_real(x.data(), 1000, 11000, 500, &s), -1);
  EXPECT_TRUE(all_zero(&s, sizeof s));
  nv_baseband bb;
  std::memset(&bb, 0x5a, sizeof bb);
  EXPECT_EQ(nv_baseband_real(x.data(), 1000, 12000, 1500.0, 0, &bb), -1);
  EXPECT_TRUE(all_zero(&bb, sizeof bb));
  std::memset(&bb, 0x5a, sizeof bb);
  EXPECT_EQ(nv_baseband_iq(x.data(), x.data(), 1000, 0, 0.0, 250, &bb), -1);
  EXPECT_TRUE(all_zero(&bb, sizeof bb));
  std::memset(&bb, 0x5a, sizeof bb);
  EXPECT_EQ(nv_baseband_extract(&s, 100.0, &bb), -1);  // cleared spectrum
  EXPECT_TRUE(all_zero(&bb, sizeof bb));

  ASSERT_EQ(nv_spectrum_real(x.data(), 1000, 12000, 250, &s), 0);
  std::memset(&bb, 0x5a, sizeof bb);
  EXPECT_EQ(nv_baseband_extract(&s, std::nan(""), &bb), -1);
  EXPECT_TRUE(all_zero(&bb, sizeof bb));
  EXPECT_EQ(nv_baseband_extract(&s, HUGE_VAL, &bb), -1);
  nv_spectrum_free(&s);
}

// Largest deviation of bb sample m from amp * exp(j (2 pi off m / rate + phase)).
double tone_error(const nv_baseband& bb, double amp, double off, double phase) {
  double worst = 0;
  for (int m = 0; m < bb.count; ++m) {
    const double a = 2 * kPi * off * m / bb.rate + phase;
    worst = std::fmax(
        worst, std::hypot(bb.data[m][0] - amp * std::cos(a), bb.data[m][1] - amp * std::sin(a)));
  }
  return worst;
}

TEST(Baseband, RealCosineComesOutAtHalfAmplitude) {
  // 1 Hz bins (12000 samples at 12000 Hz); 1510 Hz cosine, request 1500.4 Hz.
  const int n = 12000, rate = 12000;
  const double amp = 3.0, f = 1510.0, phase = 0.7;
  std::vector<double> x(n);
  for (int k = 0; k < n; ++k) x[k] = amp * std::cos(2 * kPi * f * k / rate + phase);
  nv_baseband bb;
  ASSERT_EQ(nv_baseband_real(x.data(), n, rate, 1500.4, 250, &bb), 0);
  EXPECT_DOUBLE_EQ(bb.freq, 1500.0);  // on the bin grid
  EXPECT_EQ(bb.count, 250);
  EXPECT_LT(tone_error(bb, amp / 2, 10.0, phase), 1e-9);
  nv_baseband_free(&bb);
}

TEST(Baseband, RealBandIsCutAtZeroHertzNotFolded) {
  // A 5 Hz cosine seen from a 10 Hz centre: only its positive half exists, at
  // offset -5 Hz. Folding bins below 0 Hz would add a second tone at -15 Hz.
  const int n = 12000, rate = 12000;
  std::vector<double> x(n);
  for (int k = 0; k < n; ++k) x[k] = 2.0 * std::cos(2 * kPi * 5.0 * k / rate);
  nv_baseband bb;
  ASSERT_EQ(nv_baseband_real(x.data(), n, rate, 10.0, 250, &bb), 0);
  EXPECT_LT(tone_error(bb, 1.0, -5.0, 0.0), 1e-9);
  nv_baseband_free(&bb);
}

TEST(Baseband, ComplexToneAtNegativeFrequency) {
  // I/Q exponential at -2990 Hz, centre requested at -3000 Hz: taken from the
  // upper half of the transform, full amplitude, +10 Hz offset.
  const int n = 12000, rate = 12000;
  const double amp = 0.8, f = -2990.0;
  std::vector<double> i(n), q(n);
  for (int k = 0; k < n; ++k) {
    i[k] = amp * std::cos(2 * kPi * f * k / rate);
    q[k] = amp * std::sin(2 * kPi * f * k / rate);
  }
  nv_baseband bb;
  ASSERT_EQ(nv_baseband_iq(i.data(), q.data(), n, rate, -3000.0, 250, &bb), 0);
  EXPECT_DOUBLE_EQ(bb.freq, -3000.0);
  EXPECT_LT(tone_error(bb, amp, 10.0, 0.0), 1e-9);
  nv_baseband_free(&bb);
}

TEST(Baseband, OneSpectrumServesManyCarriersAtOddRates) {
  // 11025 Hz input, 500 Hz baseband: two complex tones, each extracted at its
  // own offset from the same spectrum.
  const int n = 44100, rate = 11025;
  std::vector<double> i(n), q(n);
  for (int k = 0; k < n; ++k) {
    const double a1 = 2 * kPi * 1000.0 * k / rate, a2 = 2 * kPi * 2500.0 * k / rate;
    i[k] = std::cos(a1) + 0.5 * std::cos(a2);
    q[k] = std::sin(a1) + 0.5 * std::sin(a2);
  }
  nv_spectrum s;
  ASSERT_EQ(nv_spectrum_iq(i.data(), q.data(), n, rate, 500, &s), 0);
  EXPECT_EQ(s.nfft, 44100);
  EXPECT_EQ(s.bb_len, 2000);
  nv_baseband a, b;
  ASSERT_EQ(nv_baseband_extract(&s, 980.0, &a), 0);
  ASSERT_EQ(nv_baseband_extract(&s, 2500.0, &b), 0);
  EXPECT_DOUBLE_EQ(a.freq, 980.0);
  EXPECT_LT(tone_error(a, 1.0, 20.0, 0.0), 1e-9);
  EXPECT_LT(tone_error(b, 0.5, 0.0, 0.0), 1e-9);
  nv_baseband_free(&a);
  nv_baseband_free(&b);
  nv_spectrum_free(&s);
}

TEST(Baseband, ConcurrentCallsAgree) {
  const int n = 24000, rate = 12000;
  std::vector<double> x(n);
  for (int k = 0; k < n; ++k) x[k] = std::cos(2 * kPi * 1234.0 * k / rate);
  std::vector<double> err(6, 1.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int rep = 0; rep < 5; ++rep) {
        nv_baseband bb;
        if (nv_baseband_real(x.data(), n, rate, 1234.0 - t, 500, &bb) != 0) return;
        err[t] = tone_error(bb, 0.5, t, 0.0);
        nv_baseband_free(&bb);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_LT(err[t], 1e-9) << t;
}

}  // namespace

// Spectra made while plans are kept are bit for bit those made without,
// for lengths that repeat and lengths that change, real and I/Q, and
// nested keepers release nothing early.
TEST(Spectrum, KeptPlansGiveTheSameSpectra) {
  const int rate = 8000;
  std::vector<double> x(30000), y(30000);
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] = std::sin(0.37 * static_cast<double>(k)) + 1e-3 * static_cast<double>(k % 17);
    y[k] = std::cos(0.11 * static_cast<double>(k * k % 101));
  }
  auto make = [&](int count, bool iq, std::vector<double>& out) {
    nv_spectrum s;
    const int rc = iq ? nv_spectrum_iq(x.data(), y.data(), count, rate, 250, &s)
                      : nv_spectrum_real(x.data(), count, rate, 250, &s);
    ASSERT_EQ(rc, 0);
    const double* d = &s.data[0][0];
    out.assign(d, d + 2 * static_cast<std::size_t>(s.nbins));
    nv_spectrum_free(&s);
  };
  const int counts[] = {30000, 30000, 12345, 30000, 29999};
  std::vector<std::vector<double>> plain;
  for (bool iq : {false, true})
    for (int n : counts) {
      plain.emplace_back();
      make(n, iq, plain.back());
    }
  const nv_spectrum_plan_keeper outer;
  std::size_t at = 0;
  for (bool iq : {false, true})
    for (int n : counts) {
      const nv_spectrum_plan_keeper inner;
      std::vector<double> kept;
      make(n, iq, kept);
      EXPECT_TRUE(kept == plain[at++]) << n << (iq ? " I/Q" : " real");
    }
}
