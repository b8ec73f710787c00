// Sample cleaning: non-finite values and impulses go, noise and keyed
// carriers stay exactly as they are.
#include "common/nvclean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "synth/ooksynth.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A keyed carrier (random Manchester frame, hard keying) at `rate`, with
// noise of `sigma` (0: none).
std::vector<double> keyed_real(int rate, double seconds, double sigma, double amp) {
  std::vector<double> x(static_cast<std::size_t>(rate * seconds), 0.0);
  const std::vector<unsigned char> pat = ook_manchester(ook_random_bits(119, 7));
  ook_signal s;
  s.pattern = pat.data();
  s.nchips = static_cast<int>(pat.size());
  s.start = 0.3;
  s.freq = rate / 7.3;
  s.amplitude = amp;
  ook_add_real(x, rate, s);
  if (sigma > 0) ook_add_noise(x, sigma, 11);
  return x;
}

TEST(NvClean, NonFiniteSamplesBecomeZeroAndAreCounted) {
  std::vector<double> x(1000, 0.01);
  x[17] = kNan;
  x[400] = kInf;
  x[401] = -kInf;
  nv_clean_report r;
  ASSERT_EQ(nv_clean_real(x.data(), static_cast<long>(x.size()), 1000, &r), 0);
  EXPECT_EQ(r.nonfinite, 3);
  EXPECT_EQ(r.first_nonfinite, 17);
  EXPECT_EQ(r.blanked, 0);
  EXPECT_EQ(r.first_blanked, -1);
  EXPECT_EQ(x[17], 0.0);
  EXPECT_EQ(x[400], 0.0);
  EXPECT_EQ(x[401], 0.0);
  EXPECT_EQ(x[402], 0.01);

  std::vector<double> i(500, 0.1), q(500, 0.1);
  q[250] = kNan;
  i[499] = -kInf;
  ASSERT_EQ(nv_clean_iq(i.data(), q.data(), 500, 500, &r), 0);
  EXPECT_EQ(r.nonfinite, 2);
  EXPECT_EQ(r.first_nonfinite, 250);
  EXPECT_EQ(i[250], 0.0);  // the whole pair goes
  EXPECT_EQ(q[499], 0.0);
}

// Recordings without impulses come back bit for bit: noise alone, noiseless
// keyed carriers at the lowest and at common rates, and strong carriers far
// above the noise.
TEST(NvClean, NoiseAndKeyedCarriersAreLeftExactlyAsTheyAre) {
  struct c {
    int rate;
    double sigma, amp;
  };
  for (const c& k : {c{12000, 1.0, 0.0}, c{125, 0.0, 0.5}, c{500, 0.0, 1.0}, c{8000, 0.0, 0.9},
                     c{48000, 1e-4, 0.9}, c{8000, 0.03, 0.01}, c{1500, 1e-3, 0.5}}) {
    SCOPED_TRACE(k.rate);
    const std::vector<double> x0 = keyed_real(k.rate, 40, k.sigma, k.amp);
    std::vector<double> x = x0;
    nv_clean_report r;
    ASSERT_EQ(nv_clean_real(x.data(), static_cast<long>(x.size()), k.rate, &r), 0);
    EXPECT_EQ(r.blanked, 0);
    EXPECT_EQ(r.nonfinite, 0);
    EXPECT_TRUE(x == x0);
  }
  // I/Q: a noiseless keyed exponential and one in complex noise.
  for (double sigma : {0.0, 0.03}) {
    std::vector<double> i(48000 * 20, 0.0), q(i.size(), 0.0);
    const std::vector<unsigned char> pat = ook_manchester(ook_random_bits(119, 3));
    ook_signal s;
    s.pattern = pat.data();
    s.nchips = static_cast<int>(pat.size());
    s.freq = -3000;
    s.amplitude = 0.2;
    ook_add_iq(i, q, 48000, s);
    if (sigma > 0) ook_add_noise_iq(i, q, sigma, 5);
    const std::vector<double> i0 = i, q0 = q;
    nv_clean_report r;
    ASSERT_EQ(nv_clean_iq(i.data(), q.data(), static_cast<long>(i.size()), 48000, &r), 0);
    EXPECT_EQ(r.blanked, 0);
    EXPECT_TRUE(i == i0 && q == q0);
  }
}

// Single samples and short bursts far above the local level are blanked,
// wherever they fall, in noise and on top of a carrier; the rest stays.
TEST(NvClean, ImpulsesAndShortBurstsAreBlanked) {
  const int rate = 12000;  // sub-windows of 187 samples: bursts up to 46 go
  std::vector<double> x = keyed_real(rate, 40, 0.03, 0.05);
  const std::vector<double> x0 = x;
  x[1000] = 100;                                    // a click in the noise
  for (int k = 0; k < 40; ++k) x[200000 + k] = -5;  // a 3 ms crash
  x[230000] = 2.5;                                  // on top of the carrier
  nv_clean_report r;
  ASSERT_EQ(nv_clean_real(x.data(), static_cast<long>(x.size()), rate, &r), 0);
  EXPECT_EQ(r.blanked, 42);
  EXPECT_EQ(r.first_blanked, 1000);
  for (std::size_t k = 0; k < x.size(); ++k) {
    const bool hit = k == 1000 || k == 230000 || (k >= 200000 && k < 200040);
    ASSERT_EQ(x[k], hit ? 0.0 : x0[k]) << k;
  }

  // One sample behind the last whole sub-window, and the very first one.
  std::vector<double> t(187 * 100 + 1);
  ook_add_noise(t, 0.03, 4);
  t.front() = -60;
  t.back() = 60;
  ASSERT_EQ(nv_clean_real(t.data(), static_cast<long>(t.size()), rate, &r), 0);
  EXPECT_EQ(r.blanked, 2);
  EXPECT_EQ(t.front(), 0.0);
  EXPECT_EQ(t.back(), 0.0);

  std::vector<double> i(48000 * 10), q(i.size());
  ook_add_noise_iq(i, q, 0.03, 9);
  i[123456] = 100;
  q[123457] = -100;
  ASSERT_EQ(nv_clean_iq(i.data(), q.data(), static_cast<long>(i.size()), 48000, &r), 0);
  EXPECT_EQ(r.blanked, 2);
  EXPECT_EQ(r.first_blanked, 123456);
  EXPECT_EQ(i[123456], 0.0);
  EXPECT_EQ(q[123456], 0.0);
  EXPECT_EQ(q[123457], 0.0);
}

// The rule written out plainly: magnitudes, the 75th percentile of each
// sub-window, the largest of five neighbouring levels times the factor.
// Returns which samples it blanks.
std::vector<bool> plain_rule(const std::vector<double>& i, const std::vector<double>* q,
                             int rate) {
  const long n = static_cast<long>(i.size());
  const long len = std::max<long>(8, rate / 64);
  const long nwin = std::max(1L, n / len);
  auto mag = [&](long k) {
    return q ? std::sqrt(i[k] * i[k] + (*q)[k] * (*q)[k]) : std::fabs(i[k]);
  };
  auto end = [&](long w) { return w == nwin - 1 ? n : (w + 1) * len; };
  std::vector<double> lv(static_cast<std::size_t>(nwin));
  for (long w = 0; w < nwin; ++w) {
    std::vector<double> m;
    for (long k = w * len; k < end(w); ++k) m.push_back(mag(k));
    if (m.empty()) continue;
    std::nth_element(m.begin(), m.begin() + static_cast<long>(3 * m.size() / 4), m.end());
    lv[static_cast<std::size_t>(w)] = m[3 * m.size() / 4];
  }
  std::vector<bool> hit(i.size(), false);
  for (long w = 0; w < nwin; ++w) {
    double ref = 0;
    for (long j = std::max(0L, w - 2); j <= std::min(nwin - 1, w + 2); ++j)
      ref = std::max(ref, lv[static_cast<std::size_t>(j)]);
    for (long k = w * len; k < end(w); ++k)
      hit[static_cast<std::size_t>(k)] = mag(k) > NV_CLEAN_FACTOR * ref;
  }
  return hit;
}

// The cleaner blanks exactly what the plain rule blanks, also for samples
// placed right at and just above a threshold and at magnitudes whose squares
// overflow or underflow.
TEST(NvClean, BlanksExactlyWhatThePlainRuleBlanks) {
  struct c {
    int rate;
    double scale;
    bool iq;
  };
  for (const c& k : {c{12000, 0.03, false}, c{100000, 0.03, true}, c{400, 1.0, true},
                     c{8000, 1e150, true}, c{8000, 1e-160, true}, c{8000, 1e-170, false},
                     c{48000, 0.5, true}}) {
    SCOPED_TRACE(k.scale);
    const long n = 20L * k.rate + 77;
    std::vector<double> i(static_cast<std::size_t>(n)), q(k.iq ? i.size() : 0);
    if (k.iq)
      ook_add_noise_iq(i, q, 1.0, 21);
    else
      ook_add_noise(i, 1.0, 21);
    for (double& v : i) v *= k.scale;
    for (double& v : q) v *= k.scale;
    std::vector<double>* qp = k.iq ? &q : nullptr;
    // Samples exactly at, and one step above, the threshold of their place,
    // a run of zeros that sets a level of 0, and impulses.
    const std::vector<bool> before = plain_rule(i, qp, k.rate);
    const long len = std::max<long>(8, k.rate / 64);
    for (long w = 3; w + 3 < n / len; w += 7) {
      std::vector<double> m;
      for (long j = (w - 2) * len; j < (w + 3) * len; ++j)
        m.push_back(k.iq ? std::sqrt(i[j] * i[j] + q[j] * q[j]) : std::fabs(i[j]));
      double ref = 0;
      for (long v = 0; v < 5; ++v) {
        std::vector<double> s(m.begin() + v * len, m.begin() + (v + 1) * len);
        std::nth_element(s.begin(), s.begin() + 3 * len / 4, s.end());
        ref = std::max(ref, s[3 * len / 4]);
      }
      const double limit = NV_CLEAN_FACTOR * ref;
      const long at = w * len + (w % 3);
      i[at] = (w / 7) % 2 ? std::nextafter(limit, HUGE_VAL) : limit;
      if (k.iq) q[at] = 0;
      if (w % 5 == 0) i[at + 1] = 1e3 * limit;
    }
    for (long j = n / 2; j < n / 2 + 5 * len; ++j) {
      i[j] = 0;
      if (k.iq) q[j] = 0;
    }
    i[n / 2 + 3 * len] = k.scale;
    const std::vector<bool> expect = plain_rule(i, qp, k.rate);
    long want = 0;
    for (bool b : expect) want += b;
    ASSERT_GT(want, 3);
    ASSERT_NE(expect, before);
    nv_clean_report r;
    const int rc = k.iq ? nv_clean_iq(i.data(), q.data(), n, k.rate, &r)
                        : nv_clean_real(i.data(), n, k.rate, &r);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(r.blanked, want);
    for (long j = 0; j < n; ++j) {
      if (expect[static_cast<std::size_t>(j)]) {
        ASSERT_EQ(i[j], 0.0) << j;
      }
    }
  }
}

TEST(NvClean, ReportLinesAndArgumentChecks) {
  nv_clean_report r{3, 1200, 7, 24000, 12000};
  char buf[512] = {};
  FILE* f = fmemopen(buf, sizeof buf, "w");
  ASSERT_NE(f, nullptr);
  nv_clean_print(f, "zintad", &r);
  r.nonfinite = r.blanked = 0;
  nv_clean_print(f, "zintad", &r);  // nothing changed: nothing printed
  std::fclose(f);
  EXPECT_EQ(std::string(buf),
            "zintad: 3 non-finite sample(s) replaced by 0 (first at sample 1200, 0.100 s)\n"
            "zintad: 7 impulse sample(s) blanked (first at sample 24000, 2.000 s)\n");

  EXPECT_EQ(nv_clean_real(nullptr, 0, 8000, &r), 0);
  EXPECT_EQ(r.blanked, 0);
  EXPECT_EQ(nv_clean_real(nullptr, 5, 8000, &r), -1);
  double one = 1;
  EXPECT_EQ(nv_clean_real(&one, -1, 8000, nullptr), -1);
  EXPECT_EQ(nv_clean_real(&one, 1, 0, nullptr), 0);  // a lone sample is its own level
  EXPECT_EQ(one, 1.0);
}

}  // namespace
