// The NOLVA pass end to end: synthesised audio recordings through
// nv_decode_real, both frame types, duplicates across the types, acceptance
// tests and diagnostics, and pure noise.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/nvbb.h"
#include "common/nvsync.h"
#include "nolva/nolva.h"
#include "pipeline/nolva/nolva_synth.h"
#include "pipeline/nvpass.h"
#include "pipeline/nvpipe.h"
#include "synth/ooksynth.h"

namespace {

constexpr int kRate = 12000;
constexpr double kSigma = 0.05;

std::vector<double> noise(double seconds, uint64_t seed) {
  std::vector<double> x(static_cast<size_t>(seconds * kRate), 0.0);
  ook_add_noise(x, kSigma, seed);
  return x;
}

nv_params nolva_params() {
  nv_params p;
  nv_params_default(&p);
  p.protocols = NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT;
  return p;
}

std::vector<nv_spot> decode(const std::vector<double>& x, const nv_params& p,
                            std::string* diag = nullptr) {
  std::vector<nv_spot> spots(64);
  if (diag) ::testing::internal::CaptureStderr();
  const int n = nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
  if (diag) *diag = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(n, 0);
  spots.resize(static_cast<size_t>(std::max(n, 0)));
  return spots;
}

struct e2e_case {
  const char* name;
  int type;
  const char* call;
  const char* loc;
  double start, freq, drift, snr;
};

const e2e_case kCases[] = {
    {"ShortFrame", 0, "DL1ABC", "JO22", 4.3, 1480.0, 0.0, -19},
    {"LongFrame", 1, "K1ABC", "FN42hn", 6.1, 1555.5, 0.0, -19},
    {"LongFrameDrifting", 1, "G4XYZ", "IO91", 2.0, 1430.0, 0.05, -19},
    {"ShortFrameStartingBeforeTheRecording", 0, "VK2AB", "QF56", -2.5, 1500.0, 0.0, -18},
};

void PrintTo(const e2e_case& c, std::ostream* os) {
  *os << c.name;
}

class NolvaEndToEnd : public ::testing::TestWithParam<e2e_case> {};

TEST_P(NolvaEndToEnd, DecodesCallsignLocatorTimeFrequencyAndSnr) {
  const e2e_case& c = GetParam();
  auto x = noise(50, 1234);
  nvtest::nolva_frame f;
  f.type = c.type;
  f.call = c.call;
  f.locator = c.loc;
  f.start = c.start;
  f.freq = c.freq;
  f.drift = c.drift;
  f.snr_db = c.snr;
  ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, f));
  const auto spots = decode(x, nolva_params());
  ASSERT_EQ(spots.size(), 1u);
  const nv_spot& s = spots[0];
  EXPECT_STREQ(s.call, c.call);
  char upper[8] = {};
  for (int i = 0; c.type == 1 && c.loc[i]; ++i)
    upper[i] = static_cast<char>(std::toupper(c.loc[i]));
  EXPECT_STREQ(s.locator, upper);
  EXPECT_EQ(s.family, c.type ? NV_FAMILY_NOLVA_L_BIT : NV_FAMILY_NOLVA_S_BIT);
  EXPECT_NEAR(s.dt, c.start, 0.02);
  EXPECT_NEAR(s.freq, c.freq, 0.5);
  EXPECT_NEAR(s.drift, c.drift, 0.03);
  EXPECT_NEAR(s.snr, nvtest::nolva_average_snr(c.type, c.snr), 1.5);
  EXPECT_EQ(s.chips, std::min(2 * nv_ncoded(c.type) + 1,
                              static_cast<int>((2 * nv_ncoded(c.type) + 1) -
                                               (c.start < 0 ? std::ceil(-c.start / 0.128) : 0))));
  EXPECT_TRUE(s.rank == 1 || s.rank == 2);
  EXPECT_EQ(s.deep, 0);
}

INSTANTIATE_TEST_SUITE_P(Audio, NolvaEndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<e2e_case>& p) {
                           return std::string(p.param.name);
                         });

// A NOLVA-S frame and a NOLVA-L frame of the same callsign within half a
// NOLVA-L frame give one spot; with another callsign on the NOLVA-L frame both
// are reported.
TEST(NolvaPass, LongFrameOfACallsignSeenAsShortFrameIsADuplicate) {
  for (const char* long_call : {"PA3XYZ", "ON4ABC"}) {
    auto x = noise(60, 99);
    nvtest::nolva_frame s, l;
    s.type = 0;
    s.call = "PA3XYZ";
    s.start = 3.0;
    s.freq = 1420;
    l.type = 1;
    l.call = long_call;
    l.locator = "JO21";
    l.start = 12.0;
    l.freq = 1580;
    ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, s));
    ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, l));
    nv_params p = nolva_params();
    p.diagnostics = 1;
    std::string diag;
    const auto spots = decode(x, p, &diag);
    if (std::string(long_call) == "PA3XYZ") {
      ASSERT_EQ(spots.size(), 1u) << diag;
      EXPECT_EQ(spots[0].family, NV_FAMILY_NOLVA_S_BIT);
      EXPECT_NE(diag.find("PA3XYZ JO21 ("), std::string::npos) << diag;
      EXPECT_NE(diag.find("[duplicate]"), std::string::npos) << diag;
    } else {
      ASSERT_EQ(spots.size(), 2u) << diag;
      EXPECT_STREQ(spots[0].call, "PA3XYZ");
      EXPECT_STREQ(spots[1].call, "ON4ABC");
      EXPECT_STREQ(spots[1].locator, "JO21");
      EXPECT_EQ(diag.find("[duplicate]"), std::string::npos) << diag;
    }
    EXPECT_NE(diag.find("NOLVA-S score map: median "), std::string::npos);
    EXPECT_NE(diag.find("NOLVA-L score map: median "), std::string::npos);
  }
}

TEST(NolvaPass, AcceptanceTests) {
  auto x = noise(40, 7);
  nvtest::nolva_frame f;
  f.call = "QA1ABC";  // valid frame, implausible callsign
  f.start = 3.0;
  ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, f));
  nv_params p = nolva_params();
  p.protocols = NV_FAMILY_NOLVA_S_BIT;
  p.diagnostics = 1;
  std::string diag;
  EXPECT_TRUE(decode(x, p, &diag).empty());
  EXPECT_NE(diag.find(": valid CRC but implausible callsign"), std::string::npos) << diag;
  p.plausible_only = 0;
  auto spots = decode(x, p, &diag);
  ASSERT_EQ(spots.size(), 1u) << diag;
  EXPECT_STREQ(spots[0].call, "QA1ABC");
  EXPECT_STREQ(spots[0].locator, "");
  EXPECT_NE(diag.find("chips=239/239 : QA1ABC  ("), std::string::npos) << diag;

  // Known-only: an empty list accepts nothing, a list with the callsign accepts it.
  p.known_only = 1;
  EXPECT_TRUE(decode(x, p, &diag).empty());
  EXPECT_NE(diag.find(": valid CRC but implausible callsign"), std::string::npos) << diag;
  const char known[2][12] = {"K1ABC", "QA1ABC"};
  p.known_calls = known;
  p.known_calls_count = 2;
  EXPECT_EQ(decode(x, p).size(), 1u);
  p.known_calls_count = 1;
  EXPECT_TRUE(decode(x, p).empty());
}

TEST(NolvaPass, OffChipsOfAnotherSignalRejectTheFrame) {
  // A steady carrier on the frame's frequency fills its OFF chips.
  auto x = noise(40, 8);
  nvtest::nolva_frame f;
  f.start = 3.0;
  f.snr_db = -12;
  ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, f));
  std::vector<unsigned char> steady(300, 1);
  ook_signal c;
  c.pattern = steady.data();
  c.nchips = 300;
  c.start = 0;
  c.freq = 1500;
  c.amplitude = ook_amplitude_real(-17, kSigma, kRate);
  ook_add_real(x, kRate, c);
  nv_params p = nolva_params();
  p.protocols = NV_FAMILY_NOLVA_S_BIT;
  p.diagnostics = 1;
  std::string diag;
  EXPECT_TRUE(decode(x, p, &diag).empty()) << diag;
  EXPECT_NE(diag.find("valid CRC but OFF chips not empty (another signal)"), std::string::npos)
      << diag;
  p.off_limit = 0;  // disabled
  EXPECT_EQ(decode(x, p, &diag).size(), 1u) << diag;
}

TEST(NolvaPass, PureNoiseGivesNoSpot) {
  for (uint64_t seed : {1u}) {
    const auto x = noise(120, seed);
    EXPECT_TRUE(decode(x, nolva_params()).empty()) << "seed " << seed;
  }
}

// Strong long frames on one carrier give the short-frame search its best
// candidates; with a small budget the NOLVA-S pass spends it all inside
// them. Once the NOLVA-L pass has decoded those frames, the candidates go
// back and the short frames on the other carrier are found.
// Short frames of one callsign back to back, the second far stronger (and
// the reverse): both are decoded, the weaker not taken for a piece of the
// stronger.
TEST(NolvaPass, BackToBackShortFramesOfUnequalStrengthAreBothDecoded) {
  const double frame = 239 * 0.128;
  for (const auto& snrs : {std::pair{-9.0, -2.0}, std::pair{-2.0, -9.0}}) {
    for (uint64_t seed : {2u, 3u}) {  // noise in which the weaker frame used to be lost
      auto x = noise(100, seed);
      const nvtest::nolva_frame a{0, "S51AB", "", 5.0, 1490, 0, snrs.first, 0.4};
      const nvtest::nolva_frame b{0, "S51AB", "", 5.0 + frame, 1490, 0, snrs.second, 1.6};
      ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, a));
      ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, b));
      const std::vector<nv_spot> spots = decode(x, nolva_params());
      ASSERT_EQ(spots.size(), 2u) << snrs.first << " then " << snrs.second << " dB, seed " << seed;
      EXPECT_NEAR(spots[0].dt, a.start, 0.07);
      EXPECT_NEAR(spots[1].dt, b.start, 0.07);
      for (const nv_spot& sp : spots) EXPECT_STREQ(sp.call, "S51AB");
    }
  }
}

TEST(NolvaPass, ShortCandidatesSpentInsideLongFramesAreGivenBack) {
  auto x = noise(120, 8080);
  const nvtest::nolva_frame frames[] = {
      {1, "K1ABC", "FN42", 3.0, 1620, 0, -9, 0.3},
      {1, "K1ABC", "FN42", 62.0, 1620, 0, -9, 1.1},
      {0, "DL1ABC", "", 8.0, 1410, 0, -15, 0.7},
      {0, "DL1ABC", "", 70.0, 1410, 0, -15, 2.0},
  };
  for (const auto& f : frames) ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, f));
  nv_params p = nolva_params();
  p.max_candidates = 4;
  std::string diag;
  p.diagnostics = 1;
  const std::vector<nv_spot> spots = decode(x, p, &diag);
  int shorts = 0, longs = 0;
  for (const nv_spot& s : spots) {
    if (s.family == NV_FAMILY_NOLVA_S_BIT && std::string(s.call) == "DL1ABC") ++shorts;
    if (s.family == NV_FAMILY_NOLVA_L_BIT && std::string(s.call) == "K1ABC") ++longs;
  }
  EXPECT_EQ(longs, 2);
  EXPECT_EQ(shorts, 2) << diag;
  EXPECT_EQ(spots.size(), 4u);
  EXPECT_NE(diag.find("NOLVA-S: "), std::string::npos);  // the give-back happened
}

}  // namespace

// A spot of the other frame type on the same carrier at the same time cannot
// be a second transmission: the NOLVA-L pass keeps only the clearer of the
// two, and leaves spots elsewhere in time or frequency alone.
struct collision_case {
  const char* name;
  double other_dt, other_freq, other_contrast;
  bool keep_long, keep_other;
};

class NolvaCollision : public ::testing::TestWithParam<collision_case> {};

TEST_P(NolvaCollision, OnlyTheClearerOfTwoFramesOnOneCarrierStands) {
  const collision_case& c = GetParam();
  auto x = noise(60, 4711);
  nvtest::nolva_frame l;
  l.type = 1;
  l.call = "JA1XYZ";
  l.locator = "JN58";
  l.start = 5.0;
  l.freq = 1500;
  l.snr_db = -16;
  ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, l));

  nv_baseband bb;
  ASSERT_EQ(nv_baseband_real(x.data(), static_cast<int>(x.size()), kRate, 1500, 500, &bb), 0);
  nv_specgram sg;
  const nv_params p = nolva_params();
  ASSERT_EQ(nv_spectrogram(&bb, 0.128, p.tol, 0, &sg), 0);
  std::vector<nv_spot> spots(8);
  nv_spot& other = spots[0];
  std::snprintf(other.call, sizeof other.call, "IS4BFL");
  other.family = NV_FAMILY_NOLVA_S_BIT;
  other.dt = c.other_dt;
  other.freq = c.other_freq;
  other.contrast = c.other_contrast;
  const int n = run_nolva(&bb, &sg, &p, 1, 0.1, spots.data(), 1, 8);
  nv_spectrogram_free(&sg);
  nv_baseband_free(&bb);

  bool have_long = false, have_other = false;
  for (int i = 0; i < n; ++i) {
    have_long |= std::string(spots[i].call) == "JA1XYZ";
    have_other |= std::string(spots[i].call) == "IS4BFL";
  }
  EXPECT_EQ(n, int{c.keep_long} + int{c.keep_other});
  EXPECT_EQ(have_long, c.keep_long);
  EXPECT_EQ(have_other, c.keep_other);
}

const collision_case kCollisions[] = {
    // Inside the long frame, less clear: read from its chips, dropped.
    {"LessClearInside", 20.0, 1501.0, 0.5, true, false},
    // Inside the long frame and clearer: the long decode gives way.
    {"ClearerInside", 20.0, 1501.0, 1e6, false, true},
    // Another carrier, or overlapping less than half the short frame: both stand.
    {"OtherCarrier", 20.0, 1540.0, 0.5, true, true},
    {"MostlyAfter", 35.0, 1500.0, 0.5, true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, NolvaCollision, ::testing::ValuesIn(kCollisions),
                         [](const auto& tp) { return std::string(tp.param.name); });
