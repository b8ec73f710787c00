// The bounded-memory scan against the whole-map scan it replaced: the same
// hits (frequency and z, exactly, with the same single-precision transforms)
// on several captures and settings, from arrays and through a read
// function, in one pass or in blocks of bins; and the same hits as the
// double-precision scan (frequency exactly, z to a part in 10^4).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "common/nvscan_detail.h"
#include "scan_reference.h"
#include "synth/ooksynth.h"

namespace {

constexpr int kRate = 12000;
constexpr double kChip = 0.128;

struct capture {
  std::vector<double> i, q;  // q empty for audio
};

// Noise, keyed Op05 frames at `freqs` (one every 40 s from `first`), and
// optionally a steady carrier.
capture make_capture(bool iq, double seconds, const std::vector<double>& freqs, double snr_db,
                     double steady_hz, std::uint64_t seed) {
  capture c;
  c.i.assign(static_cast<std::size_t>(seconds * kRate), 0.0);
  if (iq) {
    c.q.assign(c.i.size(), 0.0);
    ook_add_noise_iq(c.i, c.q, 1.0, seed);
  } else {
    ook_add_noise(c.i, 1.0, seed);
  }
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    const std::vector<unsigned char> pat = ook_manchester(ook_random_bits(119, seed + 10 + k));
    for (double t = 1.0 + 2.3 * static_cast<double>(k); t < seconds; t += 40.0) {
      ook_signal s;
      s.pattern = pat.data();
      s.nchips = 239;
      s.chip = kChip;
      s.start = t;
      s.freq = freqs[k];
      if (iq) {
        s.amplitude = ook_amplitude_iq(snr_db, 1.0, kRate);
        ook_add_iq(c.i, c.q, kRate, s);
      } else {
        s.amplitude = ook_amplitude_real(snr_db, 1.0, kRate);
        ook_add_real(c.i, kRate, s);
      }
    }
  }
  if (steady_hz != 0) {
    const double a = ook_amplitude_real(0.0, 1.0, kRate);
    for (std::size_t n = 0; n < c.i.size(); ++n)
      c.i[n] += a * std::cos(2 * M_PI * steady_hz * static_cast<double>(n) / kRate);
  }
  return c;
}

struct agree_case {
  const char* name;
  bool iq;
  double seconds;
  std::vector<double> freqs;
  double snr_db, steady_hz, f_lo, f_hi, nsigma;
  int span;
  double min_var;
};

void PrintTo(const agree_case& c, std::ostream* os) {
  *os << c.name;
}

const agree_case kAgree[] = {
    // 40 s: fewer than 2000 windows, every one sampled for the noise.
    {"AudioKeyedAndSteady", false, 40, {1234.0, 1610.0}, -20, 1800, 500, 2500, 6.0, 238, 0.0},
    {"AudioNoiseOnlyLowThreshold", false, 40, {}, 0, 0, 100, 5900, 2.0, 238, 0.0},
    // 200 s: 6250 windows, noise sampled every third one; several frames per carrier.
    {"AudioLongSampledNoise", false, 200, {900.0, 1400.0, 2210.0}, -22, 0, 300, 3000, 5.0, 238, 0.0},
    // Shorter than a frame: per phase one block of all its jumps.
    {"AudioShorterThanAFrame", false, 20, {1500.0}, -12, 0, 1000, 2000, 4.0, 238, 0.0},
    {"AudioMinVarAndShortSpan", false, 60, {1000.0, 1700.0}, -20, 2300, 500, 2500, 3.0, 100, 0.3},
    {"AudioSpanBelowSixteen", false, 40, {1300.0}, -18, 0, 800, 1800, 3.0, 5, 0.0},
    // I/Q across 0 Hz, all below, all above.
    {"IqAcrossZero", true, 60, {-2100.0, 35.0, 1800.0}, -20, 0, -3000, 3000, 5.0, 238, 0.0},
    {"IqNegativeBand", true, 60, {-2100.0}, -20, 0, -5990, -1000, 4.0, 238, 0.0},
    {"IqPositiveBand", true, 60, {2600.0}, -20, 0, 100, 5999, 4.0, 238, 0.0},
};

class ScanAgrees : public ::testing::TestWithParam<agree_case> {};

struct array_ctx {
  const capture* c;
  long last_first = -1;
  int passes = 0;  // times the reading started again from an earlier sample
};

long read_arrays(void* p, long first, long count, double* i, double* q) {
  array_ctx& a = *static_cast<array_ctx*>(p);
  if (first < a.last_first) ++a.passes;
  a.last_first = first;
  if (first < 0 || first + count > static_cast<long>(a.c->i.size())) return -1;
  for (long k = 0; k < count; ++k) {
    i[k] = a.c->i[static_cast<std::size_t>(first + k)];
    if (q) q[k] = a.c->q[static_cast<std::size_t>(first + k)];
  }
  return count;
}

void expect_same(const std::vector<nv_scan_hit>& want, int nwant, const std::vector<nv_scan_hit>& got,
                 int ngot, const char* how) {
  ASSERT_EQ(ngot, nwant) << how;
  for (int k = 0; k < nwant; ++k) {
    EXPECT_EQ(got[k].freq, want[k].freq) << how << " hit " << k;
    EXPECT_EQ(got[k].z, want[k].z) << how << " hit " << k;
  }
}

TEST_P(ScanAgrees, SameHitsAsTheWholeMapScan) {
  const agree_case& c = GetParam();
  const capture cap = make_capture(c.iq, c.seconds, c.freqs, c.snr_db, c.steady_hz, 31);
  const long count = static_cast<long>(cap.i.size());
  const double* q = c.iq ? cap.q.data() : nullptr;
  constexpr int kMax = 40;
  std::vector<nv_scan_hit> want(kMax), got(kMax);
  int bins_want = 0, bins_got = 0;
  const int nwant = ref_scan_w(cap.i.data(), q, count, kRate, kChip, c.f_lo, c.f_hi, c.nsigma,
                               30.0, kMax, want.data(), &bins_want, c.span, c.min_var, true);
  ASSERT_GE(nwant, static_cast<int>(c.freqs.size()) > 0 ? 1 : 0);
  std::vector<nv_scan_hit> dbl(kMax);
  const int ndbl = ref_scan_w(cap.i.data(), q, count, kRate, kChip, c.f_lo, c.f_hi, c.nsigma, 30.0,
                              kMax, dbl.data(), nullptr, c.span, c.min_var, false);
  ASSERT_EQ(nwant, ndbl);
  for (int k = 0; k < nwant; ++k) {
    EXPECT_EQ(want[k].freq, dbl[k].freq) << "hit " << k;
    EXPECT_NEAR(want[k].z, dbl[k].z, 1e-4 * std::fabs(dbl[k].z)) << "hit " << k;
  }

  const int n1 = nv_scan_w(cap.i.data(), q, count, kRate, kChip, c.f_lo, c.f_hi, c.nsigma, 30.0,
                           kMax, got.data(), &bins_got, c.span, c.min_var, 0);
  EXPECT_EQ(bins_got, bins_want);
  expect_same(want, nwant, got, n1, "arrays");

  array_ctx ctx{&cap};
  const int n2 = nv_scan_source(read_arrays, &ctx, c.iq, count, kRate, kChip, c.f_lo, c.f_hi,
                                c.nsigma, 30.0, kMax, got.data(), nullptr, c.span, c.min_var, 0);
  expect_same(want, nwant, got, n2, "read function");
  // The noise windows, then the others: none left when every window is sampled.
  const long L = std::lround(kChip * kRate), nw = (count - L) / (L / 4) + 1;
  const long stride = nw > 2000 ? nw / 2000 : 1, ns = (nw + stride - 1) / stride;
  EXPECT_EQ(ctx.passes, stride > 1 ? 1 : 0);

  // A budget of 64 bins' sampled powers: the noise pass goes over the
  // windows once per block of bins.
  array_ctx small{&cap};
  const int n3 = nv_scan_detail::scan_source(read_arrays, &small, c.iq, count, kRate, kChip, c.f_lo,
                                             c.f_hi, c.nsigma, 30.0, kMax, got.data(), nullptr,
                                             c.span, c.min_var, 0,
                                             static_cast<std::size_t>(64 * ns) * sizeof(float));
  expect_same(want, nwant, got, n3, "blocks of bins");
  EXPECT_EQ(small.passes, (bins_want + 63) / 64);
}

INSTANTIATE_TEST_SUITE_P(Captures, ScanAgrees, ::testing::ValuesIn(kAgree),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
