// Entry points and the driver's arithmetic: baseband rate, drift limit, start
// window, and the cases where no baseband can be made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/nvpass.h"
#include "stub_passes.h"
#include "synth/ooksynth.h"

namespace {

// One row of inputs with the expected baseband rate in Hz; a rate of -1 means that none can be
// chosen.
struct rate_case {
  double mode, tol, spread_hz;
  int rate;
};

// The rate starts at 125 Hz and doubles until it covers the bound and gives enough samples per
// chip. A bound of 486.875 passes over 125 and 250 and stops at 500, while 126.875 just misses 125
// and takes 250.
constexpr rate_case kRates[] = {
    {0.5, 200, 0, 500},     // bound 486.875
    {0.5, 20, 0, 250},      // bound 126.875 (also a wideband tile)
    {32, 200, 0, 500},      // bound 440.73
    {0.5, 200, 40, 1000},   // the spread width widens the band
    {0.5, 1000, 0, 4000},   // the widest narrow-band search
    {0.5, 0, 0, 125},       // 16 samples per chip exactly at 125 Hz
    {0.390625, 0, 0, 250},  // 0.1 s chips: bound 100 fits 125 Hz, but 12.5 samples per chip do not
    {0, 200, 0, -1},        // no chip
    {-1, 200, 0, -1},      {0.5, HUGE_VAL, 0, -1}, {0.5, 1e12, 0, -1},  // no representable rate
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// rate_case. Without it a failing row would be printed as raw bytes.
void PrintTo(const rate_case& c, std::ostream* os) {
  *os << "Op" << c.mode << " tol " << c.tol << " spread " << c.spread_hz;
}

class BbRate : public ::testing::TestWithParam<rate_case> {};

TEST_P(BbRate, DoublesFrom125Hz) {
  const rate_case& c = GetParam();
  // A chip lasts 0.256 s times the mode number, so Op0.5 has 0.128 s chips and Op32 has 8.192 s
  // chips.
  EXPECT_EQ(nv_pick_bb_rate(0.256 * c.mode, c.tol, c.spread_hz), c.rate);
}

INSTANTIATE_TEST_SUITE_P(Table, BbRate, ::testing::ValuesIn(kRates));

TEST(DriftLimit, ZeroMeansNoneAndNegativeMeansAutomatic) {
  nv_params p;
  nv_params_default(&p);
  // A frame is 239 chips of 0.128 s, or 30.592 s. The automatic limit is a drift of two bins over
  // one frame: 2 * 1.953125 / 30.592 = 0.12769 Hz/s.
  const double bin = 500.0 / 256, frame = 239 * 0.128;
  p.drift_max = 0;
  EXPECT_EQ(nv_drift_limit(&p, bin, frame), 0.0);
  p.drift_max = 0.05;
  EXPECT_EQ(nv_drift_limit(&p, bin, frame), 0.05);
  // Only the sign counts: tiny and large negative values select the same automatic limit.
  for (double neg : {-1.0, -1e-9, -100.0}) {
    p.drift_max = neg;
    EXPECT_NEAR(nv_drift_limit(&p, bin, frame), 0.12768, 1e-5) << neg;
  }
}

// Limits on start and end in seconds, then the start window expected from them. End limits become
// start limits by subtracting the frame length; the larger lower bound and the smaller upper bound
// win. A maximum of -1 stands for no limit and acts as 1e9.
struct window_case {
  double start_min, start_max, end_min, end_max;
  double lo, hi;
};

// Op05: T = 30.592 s.
constexpr window_case kWindows[] = {
    {-1e9, -1, -1e9, -1, -1e9, 1e9 - 30.592},  // defaults: open
    {-1e9, -1, -1e9, 100, -1e9, 69.408},       // only the end bounded
    {-1e9, -1, 42, 45, 11.408, 14.408},        // -e 42:45
    {5, 12, 42, 45, 11.408, 12},               // -d 5:12 with -e 42:45
    {20, 25, -1e9, -1, 20, 25},                // -d 20:25
    {0, 10, 50, -1, 19.408, 10},               // contradictory: empty window
};

void PrintTo(const window_case& c, std::ostream* os) {
  *os << "d " << c.start_min << ":" << c.start_max << " e " << c.end_min << ":" << c.end_max;
}

class StartWindow : public ::testing::TestWithParam<window_case> {};

TEST_P(StartWindow, FromStartAndEndLimits) {
  const window_case& c = GetParam();
  nv_params p;
  nv_params_default(&p);
  p.start_min = c.start_min;
  p.start_max = c.start_max;
  p.end_min = c.end_min;
  p.end_max = c.end_max;
  double lo = 0, hi = 0;
  // The frame length follows from the mode in p, and the table's numbers hold for the default
  // mode, whose frame is 30.592 s. Another default would shift the rows that limit the end.
  nv_start_window(&p, nv_frame_s(&p), &lo, &hi);
  EXPECT_NEAR(lo, c.lo, 1e-9);
  // Looser than for lo because an open window ends near 1e9, where neighbouring doubles are about
  // 1.2e-7 apart.
  EXPECT_NEAR(hi, c.hi, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, StartWindow, ::testing::ValuesIn(kWindows));

// Sets up default parameters, 5 s of noise and a clean record of pass calls. The passes are stubs:
// they log their arguments in g_calls and return what g_script tells them, so these tests see the
// driver's decisions and not real decoding.
class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    nv_params_default(&p);
#if NV_FAMILY_OPERA
    p.protocols = 1;
#else
    // Bit 2 selects NOLVA-S and bit 4 NOLVA-L, so 6 asks for both.
    p.protocols = 6;
#endif
    x.assign(12000 * 5, 0.0);
    ook_add_noise(x, 1.0, 7);
    q = x;
    ook_add_noise(q, 1.0, 8);
    // Both are globals that outlive the fixture; without this reset a test would see the calls and
    // script of the one before it.
    g_calls.clear();
    g_script = pass_script{};
  }
  nv_params p;
  std::vector<double> x, q;
  // Capacities passed to the entry points must not exceed these 8 elements.
  nv_spot spots[8];
};

TEST_F(EntryPoints, RateOfZeroOrLessIsRejected) {
  for (int rate : {0, -1, -12000}) {
    EXPECT_EQ(nv_decode_real(x.data(), static_cast<long>(x.size()), rate, &p, spots, 8), -1);
    EXPECT_EQ(nv_decode_iq(x.data(), q.data(), static_cast<long>(x.size()), rate, &p, spots, 8),
              -1);
  }
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(EntryPoints, BadCountsAndModesAreRejected) {
  EXPECT_EQ(nv_decode_real(x.data(), -1, 12000, &p, spots, 8), -1);
  EXPECT_EQ(nv_decode_iq(x.data(), q.data(), -5, 12000, &p, spots, 8), -1);
  // Three billion is more than a 32-bit int can hold. The buffer has 60000 samples, so the count
  // must be refused before the samples are read.
  EXPECT_EQ(nv_decode_real(x.data(), 3000000000L, 12000, &p, spots, 8), -1);
  // Changed last because p is shared by the calls in this test; a mode of 0 gives a chip of no
  // length.
  p.mode = 0;
  EXPECT_EQ(nv_decode_real(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 8), -1);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(EntryPoints, NoFamilySelectedFindsNothingWithoutLookingAtSamples) {
  p.protocols = 8;  // PI4 only: not decoded here
  // The null samples and the rate of 0 would otherwise be errors. A result of 0 shows that the
  // protocol selection is checked before the other arguments.
  EXPECT_EQ(nv_decode_real(nullptr, 1000000, 0, &p, spots, 8), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(EntryPoints, RecordingShorterThanOneChipFails) {
  // 0.1 s at 12000 Hz: shorter than a 0.128 s chip.
  p.diagnostics = 1;
  testing::internal::CaptureStderr();
  // One chip is 1536 samples at 12000 Hz, so 1200 cannot hold it.
  EXPECT_EQ(nv_decode_real(x.data(), 1200, 12000, &p, spots, 8), -1);
  EXPECT_EQ(nv_decode_iq(x.data(), q.data(), 1200, 12000, &p, spots, 8), -1);
  const std::string err = testing::internal::GetCapturedStderr();
#if NV_FAMILY_OPERA
  const std::string line = "kerrad: recording too short or invalid for Op0.5\n";
#else
  const std::string line = "nolvad: recording too short or invalid for Op0.5\n";
#endif
  // The real and the IQ call each print the message once.
  EXPECT_EQ(err, line + line);
  EXPECT_TRUE(g_calls.empty());

  p.diagnostics = 0;
  testing::internal::CaptureStderr();
  // Switching diagnostics off silences the message but not the error code.
  EXPECT_EQ(nv_decode_real(x.data(), 1200, 12000, &p, spots, 8), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

// What the driver reports and hands the pass on 5 s of noise at 12000 Hz
// (baseband 2500 samples at 500 Hz: 610 positions).
class Driver : public EntryPoints {
 protected:
  // Runs the real-input entry point with diagnostics on. Each call replaces *err with its own
  // output, so a check after several calls sees only the last one. The capacity may be at most 8,
  // the size of spots.
  int decode(int capacity, std::string* err) {
    p.diagnostics = 1;
    testing::internal::CaptureStderr();
    const int n = nv_decode_real(x.data(), static_cast<long>(x.size()), 12000, &p, spots, capacity);
    *err = testing::internal::GetCapturedStderr();
    return n;
  }
};

TEST_F(Driver, ReportsTheSetUpAndHandsThePassItsLimits) {
  std::string err;
  // 5 s of samples give bins of 1 / 5 = 0.2 Hz; 1500.33 / 0.2 = 7501.65 rounds to 7502, which is
  // 1500.4 Hz.
  p.freq = 1500.33;  // 0.2 Hz bins: rounded to 1500.4 Hz
  EXPECT_EQ(decode(8, &err), 0);
  EXPECT_EQ(err,
            "Baseband: 500 Hz around 1500.40 Hz, chip 0.128 s = 64 samples, bins 1.953 Hz, 610 "
            "positions x 255 bins, drift search +/-0.128 Hz/s\n");
  ASSERT_EQ(g_calls.size(), p.protocols == 6 ? 2u : 1u);
  for (const pass_call& c : g_calls) {
    // The pass gets the unrounded limit; the 0.128 in the report is the same value printed to
    // three decimals.
    EXPECT_NEAR(c.drift_limit, 2 * (500.0 / 256) / (239 * 0.128), 1e-12);
    EXPECT_EQ(c.chip_len, 64);
    EXPECT_EQ(c.npos, 610);
    EXPECT_EQ(c.capacity, 8);
  }
#if NV_FAMILY_OPERA
  EXPECT_EQ(g_calls[0].start_lo, -1e9);
  EXPECT_NEAR(g_calls[0].start_hi, 1e9 - 30.592, 1e-6);
#endif
}

TEST_F(Driver, DriftLimitAndStartWindowReachThePass) {
  std::string err;
  p.end_min = 42;
  p.end_max = 45;
  for (double drift : {0.0, 0.3, -0.5}) {
    // Calls accumulate, so without this g_calls[0] would still be the one from the first drift
    // value.
    g_calls.clear();
    p.drift_max = drift;
    decode(8, &err);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_NEAR(g_calls[0].drift_limit, drift >= 0 ? drift : 0.12768, 1e-5) << drift;
#if NV_FAMILY_OPERA
    EXPECT_NEAR(g_calls[0].start_lo, 11.408, 1e-9);
    EXPECT_NEAR(g_calls[0].start_hi, 14.408, 1e-9);
#endif
  }
  // Refers to the last round, drift -0.5, where the automatic limit is reported and not the
  // negative number.
  EXPECT_NE(err.find("drift search +/-0.128 Hz/s\n"), std::string::npos) << err;
}

TEST_F(Driver, SpreadModeLineOnlyWithSpread) {
  std::string err;
  p.spread_hz = 10;  // 4 bins each side of 1.953 Hz
  decode(8, &err);
  // Four bins each side and the centre make 9, and 9 * 1.953125 = 17.58 Hz.
  const std::string line = "Spread mode: energy summed over 9 bins = 17.6 Hz, noise rescale ";
  const std::size_t at = err.find(line);
  // Must stop the test here: with at equal to npos, the offset into err below would point outside
  // the string.
  ASSERT_NE(at, std::string::npos) << err;
  // The rescale factor follows the matched text. It is only required to be a positive number, so
  // the test does not fix its value.
  EXPECT_GT(std::atof(err.c_str() + at + line.size()), 0.0);
  p.spread_hz = 0;
  decode(8, &err);
  EXPECT_EQ(err.find("Spread mode"), std::string::npos) << err;
}

TEST_F(Driver, IqCentreIsAnOffset) {
  p.freq = -1000;
  p.diagnostics = 1;
  testing::internal::CaptureStderr();
  // Called directly because decode() runs the real-input entry point. In IQ data the centre may
  // lie below zero, and the report must keep its sign.
  EXPECT_EQ(nv_decode_iq(x.data(), q.data(), static_cast<long>(x.size()), 12000, &p, spots, 8), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Baseband: 500 Hz around -1000.00 Hz, chip 0.128 s = 64 samples,", 0), 0u)
      << err;
}

TEST_F(Driver, SpotsComeBackSortedAndFailuresPassThrough) {
  std::string err;
  // Deliberately out of order, so the sorted result must come from the driver.
  g_script.dts = {5.0, 1.0, 3.0};
  const int n = decode(8, &err);
#if NV_FAMILY_OPERA
  ASSERT_EQ(n, 3);
#else
  ASSERT_EQ(n, 6);  // NOLVA-S, then NOLVA-L after it
#endif
  for (int k = 1; k < n; ++k) EXPECT_LE(spots[k - 1].dt, spots[k].dt);
  EXPECT_EQ(spots[0].dt, 1.0);

  g_script.fail = true;
  // One failing pass makes the whole decode return -1 in place of a spot count.
  EXPECT_EQ(decode(8, &err), -1);
  g_script.fail = false;

  g_calls.clear();
  EXPECT_EQ(decode(0, &err), 0);  // no room: no pass runs
  EXPECT_TRUE(g_calls.empty());
}

#if NV_FAMILY_OPERA
TEST_F(Driver, OperaPassOnlyForItsBit) {
  std::string err;
  // These bits belong to the other family. Unlike protocols = 8, they still let the baseband be
  // made and reported, but no pass runs and the result is 0.
  p.protocols = 6;
  EXPECT_EQ(decode(8, &err), 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(err.rfind("Baseband: ", 0), 0u);
}
#else
TEST_F(Driver, NolvaShortFramesFirstThenLong) {
  std::string err;
  g_script.dts = {2.0, 1.0};
  // The long-frame pass runs alone and starts with an empty spot array, hence count 0 below.
  p.protocols = 4;  // NOLVA-L only, from spot 0
  EXPECT_EQ(decode(8, &err), 2);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].long_frame, 1);
  EXPECT_EQ(g_calls[0].count, 0);

  g_calls.clear();
  p.protocols = 6;
  // Each stub pass adds the two scripted spots, so two passes give four.
  EXPECT_EQ(decode(8, &err), 4);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].long_frame, 0);
  EXPECT_EQ(g_calls[1].long_frame, 1);
  EXPECT_EQ(g_calls[1].count, 2);  // sees the NOLVA-S spots

  g_calls.clear();
  // The first pass uses up both places, so the driver stops before the second pass and returns
  // what it has.
  EXPECT_EQ(decode(2, &err), 2);  // NOLVA-S filled the array: no NOLVA-L pass
  EXPECT_EQ(g_calls.size(), 1u);
}
#endif

}  // namespace
