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
  // A carrier 50 times the noise cleaned block by block, as a stream is
  // (4096 samples, 85 ms at 48000 Hz: the blocks' ends cut its chips). A
  // chip's edge in an end sub-window, with nothing of the chip beyond the
  // block to judge it by, may lose samples there; nowhere else.
  for (int rate : {12000, 48000}) {
    SCOPED_TRACE(rate);
    const std::vector<double> x0 = keyed_real(rate, 40, 1e-3, 0.05);
    std::vector<double> x = x0;
    const std::size_t len = static_cast<std::size_t>(rate / 64);
    for (std::size_t a = 0; a < x.size(); a += 4096) {
      nv_clean_report r;
      const std::size_t n = std::min<std::size_t>(4096, x.size() - a);
      const int more = (a > 0 ? NV_CLEAN_MORE_BEFORE : 0) |
                       (a + n < x.size() ? NV_CLEAN_MORE_AFTER : 0);
      ASSERT_EQ(nv_clean_real_part(x.data() + a, static_cast<long>(n), rate, more, &r), 0);
      for (std::size_t k = len; k + 2 * len < n; ++k) ASSERT_EQ(x[a + k], x0[a + k]) << a + k;
    }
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

// Crashes of 5 to 50 ms, alone or ten a second, are blanked sample for sample
// over noise and over a strong keyed carrier (whose ON chips last 128 ms and
// stay); nothing else changes. Audio and I/Q, from the lowest I/Q rate up.
TEST(NvClean, BurstsAndTrainsGoCarriersStay) {
  struct c {
    int rate;
    bool iq;
    double ms, every;  // burst length; one every `every` s
  };
  for (const c& k : {c{8000, false, 50, 2.3}, c{8000, true, 6.25, 2.3}, c{11025, false, 20, 0.1},
                     c{12000, true, 50, 0.1}, c{48000, false, 5, 0.1}, c{48000, true, 50, 1.7},
                     c{192000, true, 20, 0.1}, c{125, true, 50, 0.1}, c{600, false, 50, 0.1}}) {
    SCOPED_TRACE(k.rate);
    SCOPED_TRACE(k.ms);
    const std::size_t n = static_cast<std::size_t>(k.rate * 34.0);
    std::vector<double> i(n, 0.0), q(k.iq ? n : 0, 0.0);
    const std::vector<unsigned char> pat = ook_manchester(ook_random_bits(119, 5));
    ook_signal s;
    s.pattern = pat.data();
    s.nchips = static_cast<int>(pat.size());
    s.start = 1.1;
    s.freq = k.rate / 7.3;
    s.amplitude = 0.3;  // 30 times the noise
    if (k.iq) {
      ook_add_iq(i, q, k.rate, s);
      ook_add_noise_iq(i, q, 0.01, 8);
    } else {
      ook_add_real(i, k.rate, s);
      ook_add_noise(i, 0.01, 8);
    }
    std::vector<bool> hit(n, false);
    const long len = std::max(1L, std::lround(k.ms * k.rate / 1000));
    std::uint64_t seed = 99;
    auto next = [&seed] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    const std::vector<double> i0 = i, q0 = q;
    for (double t = 0.21; (t + 0.06) * k.rate < n; t += k.every) {
      const std::size_t a = static_cast<std::size_t>(t * k.rate);
      for (std::size_t j = a; j < a + static_cast<std::size_t>(len); ++j) {
        const double m = 30 * (0.5 + 0.5 * next());
        i[j] = next() < 0.5 ? -m : m;
        if (k.iq) q[j] = next() < 0.5 ? -m : m;
        hit[j] = true;
      }
    }
    nv_clean_report r;
    ASSERT_EQ(k.iq ? nv_clean_iq(i.data(), q.data(), static_cast<long>(n), k.rate, &r)
                   : nv_clean_real(i.data(), static_cast<long>(n), k.rate, &r),
              0);
    long want = 0;
    for (std::size_t j = 0; j < n; ++j) {
      want += hit[j];
      ASSERT_EQ(i[j], hit[j] ? 0.0 : i0[j]) << j;
      if (k.iq) {
        ASSERT_EQ(q[j], hit[j] ? 0.0 : q0[j]) << j;
      }
    }
    EXPECT_EQ(r.blanked, want);
  }
}

// Dithered near-silence of a muted 16-bit receiver (samples of -1, 0 and +1
// step, sparse or dense) is no impulse: nothing is blanked or changed.
TEST(NvClean, DitheredSilenceStays) {
  for (double density : {0.0005, 0.01, 0.2, 0.6}) {
    SCOPED_TRACE(density);
    std::uint64_t seed = 3;
    std::vector<double> x(12000 * 30), i(48000 * 5), q(i.size());
    auto dither = [&](std::vector<double>& v) {
      for (double& s : v) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(seed >> 11) / 9007199254740992.0;
        s = u < density / 2 ? -1 / 32768.0 : u < density ? 1 / 32768.0 : 0.0;
      }
    };
    dither(x);
    dither(i);
    dither(q);
    const std::vector<double> x0 = x, i0 = i, q0 = q;
    nv_clean_report r;
    ASSERT_EQ(nv_clean_real(x.data(), static_cast<long>(x.size()), 12000, &r), 0);
    EXPECT_EQ(r.blanked, 0);
    ASSERT_EQ(nv_clean_iq(i.data(), q.data(), static_cast<long>(i.size()), 48000, &r), 0);
    EXPECT_EQ(r.blanked, 0);
    EXPECT_TRUE(x == x0 && i == i0 && q == q0);
  }
}

// The rule written out plainly: magnitudes; the 75th percentile of each
// sub-window; each level lowered to the highest that some run of R
// sub-windows through it holds (runs may reach past an end that `more` says
// the recording goes on beyond); the largest of five such neighbouring
// levels, or the smallest non-zero magnitude if larger, times the factor.
// Returns each sample's limit.
std::vector<double> plain_limits(const std::vector<double>& i, const std::vector<double>* q,
                                 int rate, int more = 0) {
  const long n = static_cast<long>(i.size());
  const long len = std::max<long>(q ? 2 : 8, rate / 64);
  const long nwin = std::max(1L, n / len);
  const long run = std::clamp(std::lround(0.094 * rate / static_cast<double>(len)), 1L, 6L);
  auto mag = [&](long k) {
    return q ? std::sqrt(i[k] * i[k] + (*q)[k] * (*q)[k]) : std::fabs(i[k]);
  };
  auto end = [&](long w) { return w == nwin - 1 ? n : (w + 1) * len; };
  std::vector<double> lv(static_cast<std::size_t>(nwin));
  double step = HUGE_VAL;
  for (long w = 0; w < nwin; ++w) {
    std::vector<double> m;
    for (long k = w * len; k < end(w); ++k) {
      m.push_back(mag(k));
      if (m.back() > 0) step = std::min(step, m.back());
    }
    if (m.empty()) continue;
    std::nth_element(m.begin(), m.begin() + static_cast<long>(3 * m.size() / 4), m.end());
    lv[static_cast<std::size_t>(w)] = m[3 * m.size() / 4];
  }
  if (step == HUGE_VAL) step = 0;
  // Runs lie inside the array, or reach past an end where the recording
  // goes on (`more`) and hold the sub-windows inside; a short array without
  // such an end is one run.
  std::vector<double> held(lv.size(), 0.0);
  const long from = more & NV_CLEAN_MORE_BEFORE ? 1 - run : 0;
  const long to = std::max(from, more & NV_CLEAN_MORE_AFTER ? nwin - 1 : nwin - run);
  for (long s = from; s <= to; ++s) {
    const long a = std::max(0L, s), b = std::min(nwin, s + run);
    const double low = *std::min_element(lv.begin() + a, lv.begin() + b);
    for (long w = a; w < b; ++w)
      held[static_cast<std::size_t>(w)] = std::max(held[static_cast<std::size_t>(w)], low);
  }
  std::vector<double> limit(i.size());
  for (long w = 0; w < nwin; ++w) {
    double ref = step;
    for (long j = std::max(0L, w - 2); j <= std::min(nwin - 1, w + 2); ++j)
      ref = std::max(ref, held[static_cast<std::size_t>(j)]);
    for (long k = w * len; k < end(w); ++k) limit[static_cast<std::size_t>(k)] = NV_CLEAN_FACTOR * ref;
  }
  return limit;
}

std::vector<bool> plain_rule(const std::vector<double>& i, const std::vector<double>* q,
                             int rate, int more = 0) {
  const std::vector<double> limit = plain_limits(i, q, rate, more);
  std::vector<bool> hit(i.size());
  for (std::size_t k = 0; k < i.size(); ++k) {
    const double m = q ? std::sqrt(i[k] * i[k] + (*q)[k] * (*q)[k]) : std::fabs(i[k]);
    hit[k] = m > limit[k];
  }
  return hit;
}

// The cleaner blanks exactly what the plain rule blanks, also for samples
// placed right at and just above a threshold, at magnitudes whose squares
// overflow or underflow, at low rates and on quantised near-silence.
TEST(NvClean, BlanksExactlyWhatThePlainRuleBlanks) {
  struct c {
    int rate;
    double scale;
    bool iq;
    int more = 0;  // the _part form with these flags
  };
  for (const c& k : {c{12000, 0.03, false}, c{100000, 0.03, true}, c{400, 1.0, true},
                     c{8000, 1e150, true}, c{8000, 1e-160, true}, c{8000, 1e-170, false},
                     c{48000, 0.5, true}, c{125, 1.0, false}, c{300, 1.0, false},
                     c{125, 1.0, true}, c{12000, 0.03, false, NV_CLEAN_MORE_BEFORE},
                     c{8000, 0.5, true, NV_CLEAN_MORE_AFTER},
                     c{8000, 0.5, false, NV_CLEAN_MORE_BEFORE | NV_CLEAN_MORE_AFTER}}) {
    SCOPED_TRACE(k.scale);
    SCOPED_TRACE(k.rate);
    SCOPED_TRACE(k.more);
    const long n = 20L * k.rate + 77;
    std::vector<double> i(static_cast<std::size_t>(n)), q(k.iq ? i.size() : 0);
    if (k.iq)
      ook_add_noise_iq(i, q, 1.0, 21);
    else
      ook_add_noise(i, 1.0, 21);
    for (double& v : i) v *= k.scale;
    for (double& v : q) v *= k.scale;
    std::vector<double>* qp = k.iq ? &q : nullptr;
    // Samples exactly at, and one step above, the limit of their place, runs
    // of zeros that set levels of 0, and impulses.
    const std::vector<bool> before = plain_rule(i, qp, k.rate, k.more);
    const std::vector<double> limits = plain_limits(i, qp, k.rate, k.more);
    const long len = std::max<long>(k.iq ? 2 : 8, k.rate / 64);
    for (long w = 3; w + 3 < n / len; w += 7) {
      const long at = w * len + (w % 3) % len;
      const double limit = limits[static_cast<std::size_t>(at)];
      i[at] = (w / 7) % 2 ? std::nextafter(limit, HUGE_VAL) : limit;
      if (k.iq) q[at] = 0;
      if (w % 5 == 0) i[at + 1] = 1e3 * limit;
    }
    for (long j = n / 2; j < n / 2 + 5 * len; ++j) {
      i[j] = 0;
      if (k.iq) q[j] = 0;
    }
    i[n / 2 + 3 * len] = k.scale;
    const std::vector<bool> expect = plain_rule(i, qp, k.rate, k.more);
    long want = 0;
    for (bool b : expect) want += b;
    ASSERT_GT(want, 3);
    ASSERT_NE(expect, before);
    nv_clean_report r;
    const int rc = k.iq ? nv_clean_iq_part(i.data(), q.data(), n, k.rate, k.more, &r)
                        : nv_clean_real_part(i.data(), n, k.rate, k.more, &r);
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
