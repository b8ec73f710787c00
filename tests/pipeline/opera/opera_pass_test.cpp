// OPERA end to end: synthesised recordings through nv_decode_real and the
// OPERA pass (blind decoding, acceptance tests, deep search).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "opera/nvcdeep.h"
#include "pipeline/nvpipe.h"
#include "pipeline/opera/opera_synth.h"

namespace {

using opera_test::beacon;

// Only the OPERA family is enabled and every other field keeps its default. The deep search is
// therefore on, but it has no callsigns to look for until a test sets p.known.
nv_params opera_params(double mode = 0.5) {
  nv_params p;
  nv_params_default(&p);
  p.protocols = NV_FAMILY_OPERA_BIT;
  p.mode = mode;
  return p;
}

// A negative result fails the test but still yields an empty vector, so the caller's size check
// runs on valid data. The 64 slots are cut down to the number of spots reported.
std::vector<nv_spot> decode(const std::vector<double>& x, int rate, const nv_params& p) {
  std::vector<nv_spot> spots(64);
  const int n = nv_decode_real(x.data(), static_cast<long>(x.size()), rate, &p, spots.data(), 64);
  EXPECT_GE(n, 0);
  spots.resize(n > 0 ? n : 0);
  return spots;
}

// The start must lie within half a chip, which is 0.064 s in Op05 (0.256 * 0.5 / 2). A deep decode
// gets twice the carrier tolerance, and it carries a fixed rank of -1 and shift of 0. These are
// EXPECT checks, so one bad spot reports all its wrong fields at once.
void expect_spot(const nv_spot& s, const beacon& b, double mode, bool deep = false) {
  const double chip = 0.256 * mode;
  EXPECT_EQ(std::string(s.call), b.call);
  EXPECT_NEAR(s.dt, b.start, 0.5 * chip) << b.call;
  EXPECT_NEAR(s.freq, b.freq, deep ? 1.0 : 0.5) << b.call;
  EXPECT_NEAR(s.snr, b.snr, 1.5) << b.call;
  EXPECT_EQ(s.deep, deep ? 1 : 0);
  EXPECT_EQ(s.family, 1);
  if (deep) {
    EXPECT_EQ(s.rank, -1);
    EXPECT_EQ(s.shift, 0);
  }
}

struct mode_case {
  double mode;
  int rate;
  double seconds;
  double tol;
};

class BlindDecode : public ::testing::TestWithParam<mode_case> {};

TEST_P(BlindDecode, ComfortableSnr) {
  const mode_case& m = GetParam();
  const beacon b{"DL1ABC", 2.3, 1510.0, -20.0, 0.0, 0.3};
  const auto x = opera_test::recording(m.mode, m.rate, m.seconds, {b}, 11);
  nv_params p = opera_params(m.mode);
  // The search width halves each time the mode doubles, and the narrowest, 50 Hz, still takes in
  // the 1510 Hz carrier around the default 1500 Hz.
  p.tol = m.tol;
  const auto spots = decode(x, m.rate, p);
  ASSERT_EQ(spots.size(), 1u);
  expect_spot(spots[0], b, m.mode);
  // The frame lies wholly inside the recording, so all 239 chips count.
  EXPECT_EQ(spots[0].chips, 239);
}

INSTANTIATE_TEST_SUITE_P(Modes, BlindDecode,
                         ::testing::Values(mode_case{0.5, 8000, 36, 200},
                                           mode_case{1, 4000, 66, 100},
                                           mode_case{2, 4000, 127, 50}),
                         [](const ::testing::TestParamInfo<mode_case>& tp) {
                           // Mode 0.5 needs its own name because the integer cast below would turn
                           // it into 0.
                           return tp.param.mode < 1
                                      ? std::string("Op05")
                                      : "Op" + std::to_string(static_cast<int>(tp.param.mode));
                         });

// Five chips, 0.64 s, fall before the first sample. That is about 2% of the frame, far below the
// default missing fraction of 0.2, so the frame is still reported, with its negative start and 239
// - 5 = 234 chips.
TEST(OperaPass, FrameStartingBeforeTheFile) {
  const double chip = 0.128;
  const beacon b{"K1ABC", -5 * chip, 1480.0, -18.0, 0.0, 1.0};
  const auto x = opera_test::recording(0.5, 8000, 34, {b}, 12);
  const auto spots = decode(x, 8000, opera_params());
  ASSERT_EQ(spots.size(), 1u);
  expect_spot(spots[0], b, 0.5);
  EXPECT_EQ(spots[0].chips, 234);
}

TEST(OperaPass, DriftNearTheAutomaticLimit) {
  // The automatic limit in Op05 at a 500 Hz baseband is 0.1277 Hz/s.
  const beacon b{"G4XYZ", 1.7, 1530.0, -19.0, 0.11, 0.0};
  // Over the 30.6 s frame this drift moves the carrier by about 3.4 Hz. The expected frequency is
  // the one at the middle of the frame, so the usual 0.5 Hz tolerance still applies.
  const auto x = opera_test::recording(0.5, 8000, 36, {b}, 13);
  const auto spots = decode(x, 8000, opera_params());
  ASSERT_EQ(spots.size(), 1u);
  expect_spot(spots[0], b, 0.5);
  EXPECT_NEAR(spots[0].drift, 0.11, 0.03);
}

// The two frames overlap for most of their length, so only the carrier separates them. The checks
// by index also need the spots in order of start time, not of strength.
TEST(OperaPass, TwoBeacons60HzApart) {
  const beacon a{"DL1ABC", 1.0, 1470.0, -19.0, 0.0, 0.0};
  const beacon b{"VK2AB", 3.5, 1530.0, -20.0, 0.0, 2.0};
  const auto x = opera_test::recording(0.5, 8000, 37, {a, b}, 14);
  const auto spots = decode(x, 8000, opera_params());
  ASSERT_EQ(spots.size(), 2u);
  expect_spot(spots[0], a, 0.5);
  expect_spot(spots[1], b, 0.5);
}

// A beacon sending back to back: the frame next to a much stronger one of
// the same callsign and carrier, before or after it, is its own frame, not a
// piece of the stronger one.
TEST(OperaPass, BackToBackFramesOfUnequalStrengthAreBothDecoded) {
  const double frame = 239 * 0.128;
  // Both orders are tried because the weaker frame may touch the end or the start of the stronger
  // one. The gap between them is 7 dB either way.
  for (const auto& snrs : {std::pair{-12.0, -5.0}, std::pair{-5.0, -12.0}}) {
    const beacon a{"F5LMN", 5.0, 1490.0, snrs.first, 0.0, 0.4};
    const beacon b{"F5LMN", 5.0 + frame, 1490.0, snrs.second, 0.0, 1.9};
    const auto x = opera_test::recording(0.5, 8000, 100, {a, b}, 21);
    const auto spots = decode(x, 8000, opera_params());
    ASSERT_EQ(spots.size(), 2u) << snrs.first << " then " << snrs.second << " dB";
    expect_spot(spots[0], a, 0.5);
    expect_spot(spots[1], b, 0.5);
  }
}

// A listed callsign below the blind limit: only the deep search finds it,
// also well below where it stopped before it knew the noise (about -26 dB).
TEST(OperaPass, DeepSearchFindsAWeakListedCallsign) {
  for (double snr : {-25.5, -27.0}) {
    const beacon b{"PA3XYZ", 2.0, 1505.0, snr, 0.0, 0.7};
    const auto x = opera_test::recording(0.5, 8000, 36, {b}, 17);
    nv_params p = opera_params();
    EXPECT_TRUE(decode(x, 8000, p).empty()) << snr;  // blind: nothing

    // Three callsigns are listed but one is sent, so the deep search must also choose the right
    // one. The array has to outlive the decode call, since p holds only a pointer to it.
    nvc_known known[3];
    ASSERT_EQ(nvc_known_init("K1ABC", &known[0]), 0);
    ASSERT_EQ(nvc_known_init("PA3XYZ", &known[1]), 0);
    ASSERT_EQ(nvc_known_init("OH2XX", &known[2]), 0);
    p.known = known;
    p.known_count = 3;
    const auto spots = decode(x, 8000, p);
    ASSERT_EQ(spots.size(), 1u) << snr;
    expect_spot(spots[0], b, 0.5, true);

    // The list stays set here, so an empty result shows that the spot above came from the deep
    // search and not from the blind decoder making use of the list.
    p.deep_search = 0;  // -N
    EXPECT_TRUE(decode(x, 8000, p).empty()) << snr;
  }
}

// A strong frame of a listed callsign is decoded blind and not again by the
// deep search.
TEST(OperaPass, DeepSearchLeavesBlindDecodesAlone) {
  const beacon b{"PA3XYZ", 2.0, 1505.0, -18.0, 0.0, 0.7};
  const auto x = opera_test::recording(0.5, 8000, 36, {b}, 16);
  nv_params p = opera_params();
  nvc_known known[1];
  ASSERT_EQ(nvc_known_init("PA3XYZ", &known[0]), 0);
  p.known = known;
  p.known_count = 1;
  const auto spots = decode(x, 8000, p);
  ASSERT_EQ(spots.size(), 1u);
  expect_spot(spots[0], b, 0.5, false);
}

// With known_only set, a frame strong enough to decode is dropped when its callsign is not listed.
// Adding it as text in known_calls brings the spot back although p.known still holds only K1ABC,
// so either list can admit a callsign.
TEST(OperaPass, KnownOnlyPassesOverOtherCallsigns) {
  const beacon b{"DL1ABC", 1.0, 1500.0, -18.0, 0.0, 0.0};
  const auto x = opera_test::recording(0.5, 8000, 34, {b}, 17);
  nv_params p = opera_params();
  nvc_known known[1];
  ASSERT_EQ(nvc_known_init("K1ABC", &known[0]), 0);
  p.known = known;
  p.known_count = 1;
  p.known_only = 1;
  EXPECT_TRUE(decode(x, 8000, p).empty());
  const char texts[1][12] = {"DL1ABC"};
  p.known_calls = texts;
  p.known_calls_count = 1;
  const auto spots = decode(x, 8000, p);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_STREQ(spots[0].call, "DL1ABC");
}

TEST(OperaPass, PureNoiseGivesNoSpot) {
  nv_params p = opera_params();
  std::vector<nvc_known> known(64);
  const char* calls[] = {"K1ABC", "DL1ABC", "G4XYZ", "VK2AB", "PA3XYZ", "OH2XX", "JA1ABC", "W1AW"};
  for (size_t i = 0; i < known.size(); ++i) {
    std::string c = calls[i % 8];
    // The last two characters become a pair that is unique to i, so the 64 callsigns are all
    // different. For i = 30 the base is JA1ABC, 30 % 26 = 4 gives E and 30 / 26 = 1 gives B, which
    // makes JA1ABE. The digit stays in place.
    if (i >= 8) c[c.size() - 1] = static_cast<char>('A' + i % 26), c[c.size() - 2] = 'A' + i / 26;
    ASSERT_EQ(nvc_known_init(c.c_str(), &known[i]), 0) << c;
  }
  p.known = known.data();
  p.known_count = static_cast<int>(known.size());
  // The empty beacon list leaves only noise, so any spot is a false decode, blind or deep.
  for (std::uint64_t seed : {21u, 22u}) {
    const auto x = opera_test::recording(0.5, 8000, 40, {}, seed);
    EXPECT_TRUE(decode(x, 8000, p).empty()) << seed;
  }
}

TEST(OperaPass, CapacityIsRespected) {
  const beacon a{"DL1ABC", 1.0, 1470.0, -18.0, 0.0, 0.0};
  const beacon b{"VK2AB", 3.5, 1530.0, -18.0, 0.0, 2.0};
  const auto x = opera_test::recording(0.5, 8000, 37, {a, b}, 18);
  nv_params p = opera_params();
  nv_spot spots[1];
  // Both beacons are strong enough to decode, but the array has room for one. The result must be
  // the number of spots stored, not the number found, because callers use it as the length of the
  // array.
  EXPECT_EQ(nv_decode_real(x.data(), static_cast<long>(x.size()), 8000, &p, spots, 1), 1);
}

}  // namespace
