// Wideband decoding: the scan summary, the tiles, and the merge of tile spots.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/nvpass.h"
#include "stub_passes.h"
#include "synth/ooksynth.h"

namespace {

constexpr double kFrame = 239 * 0.128;  // Op05

// Fields not passed in stay zero, so two spots differ only in what a test row names.
nv_spot spot(const char* call, double dt, double snr, int deep) {
  nv_spot s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.call, call);
  s.dt = dt;
  s.snr = snr;
  s.deep = deep;
  return s;
}

// A blind spot (deep 0) displaces a deep one even at lower SNR; between two blind spots the higher
// SNR wins.
TEST(MergeTile, OneSpotPerTransmissionPreferringBlindThenSnr) {
  struct merge_case {
    const char* what;
    nv_spot listed, tile;
    int count;
    double snr;  // of the spot kept in place of `listed`
    int deep;
  };
  // With kFrame = 30.592 s, half a frame is 15.296 s. A gap of exactly that already makes two
  // transmissions, while the rows 0.5 s or 1 s apart make one.
  const merge_case cases[] = {
      {"blind replaces deep", spot("K1ABC", 10, -20, 1), spot("K1ABC", 10.5, -25, 0), 1, -25, 0},
      {"deep never replaces", spot("K1ABC", 10, -25, 0), spot("K1ABC", 10, -15, 1), 1, -25, 0},
      {"deep never replaces deep", spot("K1ABC", 10, -25, 1), spot("K1ABC", 10, -15, 1), 1, -25, 1},
      {"higher SNR replaces", spot("K1ABC", 10, -25, 0), spot("K1ABC", 11, -22, 0), 1, -22, 0},
      {"lower SNR kept out", spot("K1ABC", 10, -22, 0), spot("K1ABC", 11, -25, 0), 1, -22, 0},
      {"half a frame apart", spot("K1ABC", 0, -25, 0), spot("K1ABC", 0.5 * kFrame, -20, 0), 2, -25,
       0},
      {"other callsign", spot("K1ABC", 10, -25, 0), spot("K1ABD", 10, -20, 0), 2, -25, 0},
  };
  for (const merge_case& c : cases) {
    // Room for four, so a count of 1 means the tile's spot was merged, not that the array was
    // full.
    nv_spot spots[4] = {c.listed};
    EXPECT_EQ(nv_merge_tile(spots, 1, 4, &c.tile, 1, kFrame), c.count) << c.what;
    EXPECT_EQ(spots[0].snr, c.snr) << c.what;
    EXPECT_EQ(spots[0].deep, c.deep) << c.what;
  }
}

// B1B takes the last slot and C1C finds none, which ends the merge before the stronger A1A (-10
// against -20) is looked at.
TEST(MergeTile, StopsWhenTheArrayIsFull) {
  nv_spot spots[2] = {spot("A1A", 1, -20, 0)};
  const nv_spot tile[] = {spot("B1B", 2, -20, 0), spot("C1C", 3, -20, 0), spot("A1A", 1, -10, 0)};
  EXPECT_EQ(nv_merge_tile(spots, 1, 2, tile, 3, kFrame), 2);
  EXPECT_STREQ(spots[1].call, "B1B");
  EXPECT_EQ(spots[0].snr, -20);  // the full array ends the merge, even for a replacement
  // A tile count of -1, as a failed pass returns, leaves the list and its count unchanged.
  EXPECT_EQ(nv_merge_tile(spots, 2, 2, tile, -1, kFrame), 2);
}

class Wide : public ::testing::Test {
 protected:
  void SetUp() override {
    nv_params_default(&p);
#if NV_FAMILY_OPERA
    p.protocols = 1;
#else
    p.protocols = 2;  // one pass per tile
#endif
    // Centre and half-width together span 0 to 3000 Hz, which covers both test carriers.
    p.tol = 1500;
    p.freq = 1500;
    // 40 s of samples hold a whole frame: one starting at 4 s ends at about 34.6 s.
    x.assign(40 * 12000, 0.0);
    ook_add_noise(x, 1.0, 31);
    // The log and script outlive a test, so each test starts from an empty log and a script that
    // yields no spots.
    g_calls.clear();
    g_script = pass_script{};
  }
  // Adds a keyed Op05 frame at `hz`, -20 dB in 2500 Hz.
  void add_carrier(double hz, std::uint64_t seed) {
    // The chips are kept in the fixture because the signal only points at them. 119 bits give 2 *
    // 119 + 1 = 239 chips.
    patterns.push_back(ook_manchester(ook_random_bits(119, seed)));
    ook_signal s;
    s.pattern = patterns.back().data();
    s.nchips = 239;
    s.start = 4.0;
    s.freq = hz;
    s.amplitude = ook_amplitude_real(-20.0, 1.0, 12000);
    ook_add_real(x, 12000, s);
  }
  // Diagnostics go to stderr, so they are switched on and captured around the call; the text lands
  // in `err` and the spots in the fixture's array.
  int decode(int max_freqs, std::string* err) {
    p.diagnostics = 1;
    testing::internal::CaptureStderr();
    const int n = nv_decode_wide(x.data(), nullptr, static_cast<long>(x.size()), 12000, &p, 6.0,
                                 max_freqs, spots, 8);
    *err = testing::internal::GetCapturedStderr();
    return n;
  }
  nv_params p;
  std::vector<double> x;
  std::vector<std::vector<unsigned char>> patterns;
  nv_spot spots[8];
};

// Matches at the very start of the text or right after a newline, so a phrase in the middle of a
// line does not count.
bool has_line_starting(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

TEST_F(Wide, ScanSummaryCountsItsFrequencies) {
  std::string err;
  EXPECT_EQ(decode(40, &err), 0);  // noise: nothing stands out
  EXPECT_TRUE(has_line_starting(err, "Scan: 0 frequencies above 6.0 sigma\n")) << err;
  // Without a hit there is no tile, so no pass may have run.
  EXPECT_TRUE(g_calls.empty());

  // Carriers add up in x: this decode sees one, the later ones see two. The expected 1234.4 Hz is
  // the scan's own estimate of the 1234.0 Hz carrier.
  add_carrier(1234.0, 1);
  decode(1, &err);
  EXPECT_TRUE(has_line_starting(err, "Scan: 1 frequency above 6.0 sigma\n")) << err;
  EXPECT_TRUE(has_line_starting(err, "--- tile 1/1: 1234.4 Hz (scan z=")) << err;

  add_carrier(2222.0, 2);
  decode(40, &err);
  EXPECT_TRUE(has_line_starting(err, "Scan: 2 frequencies above 6.0 sigma\n")) << err;
  EXPECT_TRUE(has_line_starting(err, "--- tile 2/2: ")) << err;

  // Both carriers are still present, yet a limit of zero gives an empty scan and a result of 0,
  // not an error.
  EXPECT_EQ(decode(0, &err), 0);  // room for no hits
  EXPECT_TRUE(has_line_starting(err, "Scan: 0 frequencies above 6.0 sigma\n")) << err;
}

TEST_F(Wide, TilesShareTheFalseAlarmBudgetAndMergeDuplicates) {
  add_carrier(1234.0, 1);
  add_carrier(2222.0, 2);
  // The two times lie 32.6 s apart, more than half a frame, so they stay separate within a tile;
  // the second tile repeats both and must add nothing.
  g_script.dts = {10.0, 12.0 + kFrame};  // every tile decodes the same two transmissions
  std::string err;
  EXPECT_EQ(decode(40, &err), 2) << err;
  EXPECT_TRUE(has_line_starting(err, "Scan: 2 frequencies above 6.0 sigma\n")) << err;
  // Each tile runs the driver on a 250 Hz baseband searched +/- 20 Hz.
  EXPECT_TRUE(has_line_starting(err, "Baseband: 250 Hz around ")) << err;
  ASSERT_EQ(g_calls.size(), 2u);
  for (const pass_call& c : g_calls) {
    EXPECT_EQ(c.tol, 20.0);
    // The default budget of 1e-4 is split over two tiles, 5e-5 each.
    EXPECT_DOUBLE_EQ(c.false_alarms, 1e-4 / 2);
    EXPECT_EQ(c.capacity, 16);
  }
  EXPECT_EQ(spots[0].dt, 10.0);
  EXPECT_EQ(spots[1].dt, 12.0 + kFrame);
}

// Failure is -1, distinct from the 0 of a usable recording without hits. The cases are a zero
// sample rate, a recording too short and a negative length.
TEST_F(Wide, UnusableRecordingsFail) {
  std::string err;
  EXPECT_EQ(
      nv_decode_wide(x.data(), nullptr, static_cast<long>(x.size()), 0, &p, 6.0, 40, spots, 8), -1);
  EXPECT_EQ(nv_decode_wide(x.data(), nullptr, 12000, 12000, &p, 6.0, 40, spots, 8), -1);  // 1 s
  EXPECT_EQ(nv_decode_wide(x.data(), nullptr, -1, 12000, &p, 6.0, 40, spots, 8), -1);
}

}  // namespace
