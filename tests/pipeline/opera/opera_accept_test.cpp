// OPERA pass acceptance tests and diagnostics on synthesised recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "opera/nvcdeep.h"
#include "opera/nvcenc.h"
#include "pipeline/nvpipe.h"
#include "pipeline/opera/opera_synth.h"

namespace {

using opera_test::beacon;

nv_params opera_params() {
  nv_params p;
  nv_params_default(&p);
  p.protocols = NV_FAMILY_OPERA_BIT;
  return p;
}

std::vector<nv_spot> decode(const std::vector<double>& x, const nv_params& p,
                            std::string* diag = nullptr) {
  std::vector<nv_spot> spots(64);
  if (diag) ::testing::internal::CaptureStderr();
  const int n = nv_decode_real(x.data(), static_cast<long>(x.size()), 8000, &p, spots.data(), 64);
  if (diag) *diag = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(n, 0);
  spots.resize(n > 0 ? n : 0);
  return spots;
}

bool has_line(const std::string& text, const std::string& start, const std::string& part = "") {
  size_t pos = 0;
  while ((pos = text.find(start, pos)) != std::string::npos) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    if (line.find(part) != std::string::npos) return true;
    pos = end;
  }
  return false;
}

TEST(OperaDiagnostics, BlindAndDeepLines) {
  const beacon b{"DL1ABC", 1.5, 1512.0, -19.0, 0.0, 0.0};
  const auto x = opera_test::recording(0.5, 8000, 35, {b}, 31);
  nv_params p = opera_params();
  p.diagnostics = 1;
  nvc_known known[1];
  ASSERT_EQ(nvc_known_init("DL1ABC", &known[0]), 0);
  p.known = known;
  p.known_count = 1;
  std::string err;
  const auto spots = decode(x, p, &err);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].deep, 0);
  EXPECT_TRUE(has_line(err, "Classic score map: median ", "candidate(s) above 7.0 sigma")) << err;
  EXPECT_TRUE(has_line(err, "Candidate 1: z=", ": DL1ABC (rank 0, SNR ")) << err;
  EXPECT_TRUE(has_line(err, "Deep search: 1 known callsign(s), threshold Z=")) << err;
  EXPECT_TRUE(has_line(err, "Deep hit DL1ABC Z=", ": already decoded there")) << err;
  // Without diagnostics nothing is printed.
  p.diagnostics = 0;
  ::testing::internal::CaptureStderr();
  decode(x, p);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(OperaAcceptance, TwinMarginRejects) {
  const beacon b{"DL1ABC", 1.5, 1512.0, -19.0, 0.0, 0.0};
  const auto x = opera_test::recording(0.5, 8000, 35, {b}, 32);
  nv_params p = opera_params();
  p.twin_margin = 1e6;
  p.diagnostics = 1;
  std::string err;
  EXPECT_TRUE(decode(x, p, &err).empty());
  EXPECT_TRUE(has_line(err, "Candidate 1: DL1ABC rejected, CRC twin ")) << err;
  EXPECT_TRUE(has_line(err, "Candidate 1: z=", ": no valid frame (1 tried)")) << err;
  p.twin_margin = 0;
  EXPECT_EQ(decode(x, p).size(), 1u);
}

// A steady carrier under the beacon fills its OFF chips: the OFF test
// refuses the decode, and accepts it when disabled.
TEST(OperaAcceptance, OffChipsHoldingAnotherSignal) {
  const double chip = 0.128;
  const beacon b{"DL1ABC", 1.5, 1500.0, -16.0, 0.0, 0.0};
  std::vector<unsigned char> on(NVC_CHIPS, 1);
  auto x = opera_test::recording(0.5, 8000, 35, {b}, 33);
  ook_signal s;
  s.pattern = on.data();
  s.nchips = NVC_CHIPS;
  s.chip = chip;
  s.start = b.start;
  s.freq = b.freq;
  s.amplitude = ook_amplitude_real(-19.0, 0.05, 8000);
  ook_add_real(x, 8000, s);
  nv_params p = opera_params();
  p.diagnostics = 1;
  std::string err;
  EXPECT_TRUE(decode(x, p, &err).empty());
  EXPECT_TRUE(has_line(err, "Candidate 1: DL1ABC rejected, OFF chips not empty")) << err;
  p.off_limit = 0;
  p.diagnostics = 0;
  const auto spots = decode(x, p);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_GT(spots[0].off_excess, 0.6 + 0.05 * spots[0].contrast);
}

TEST(OperaAcceptance, SameCallsignAFrameApartGivesTwoSpots) {
  const double T = 239 * 0.128;
  const beacon a{"VK2AB", 1.0, 1500.0, -18.0, 0.0, 0.0};
  const beacon b{"VK2AB", 1.0 + T + 0.5, 1500.4, -18.0, 0.0, 1.0};
  const auto x = opera_test::recording(0.5, 8000, 2 * T + 4, {a, b}, 34);
  nv_params p = opera_params();
  p.list_depth = 1;  // the most conservative list still decodes clean frames
  const auto spots = decode(x, p);
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_NEAR(spots[0].dt, a.start, 0.064);
  EXPECT_NEAR(spots[1].dt, b.start, 0.064);
  for (const nv_spot& s : spots) EXPECT_EQ(s.rank, 0);

  // The start window keeps only the second frame.
  p.start_min = 10;
  const auto late = decode(x, p);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_NEAR(late[0].dt, b.start, 0.064);
}

// A frame of an unlisted callsign correlates well with a listed callsign
// that shares most of its Walsh words (G2KP and G4BNL differ in 12 of 119
// bits). With -k the blind decode is passed over but remembered, so the
// deep search does not report the listed callsign there.
TEST(OperaAcceptance, KnownOnlyDeepSearchDoesNotReadAnotherFrame) {
  const beacon b{"G2KP", 4.624, 1566.5, -18.0, 0.0, 0.7};
  const auto x = opera_test::recording(0.5, 8000, 37, {b}, 7);
  nv_params p = opera_params();
  nvc_known known[1];
  ASSERT_EQ(nvc_known_init("G4BNL", &known[0]), 0);
  p.known = known;
  p.known_count = 1;
  p.known_only = 1;
  p.diagnostics = 1;
  std::string err;
  EXPECT_TRUE(decode(x, p, &err).empty());
  EXPECT_TRUE(has_line(err, "Candidate 1: G2KP at t=", "passed over, not a listed callsign"))
      << err;
  EXPECT_TRUE(has_line(err, "Deep hit G4BNL Z=", "already decoded there")) << err;
  // Without -k the frame is reported as what it is.
  p.known_only = 0;
  p.diagnostics = 0;
  const auto spots = decode(x, p);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_STREQ(spots[0].call, "G2KP");
  EXPECT_EQ(spots[0].deep, 0);
}

// When the blind pass does not decode a strong frame at all (here its CRC
// twin margin is set out of reach), the listed pattern's OFF chips, full of
// the other frame's energy, keep the deep search from reporting a listed
// callsign that shares most of its Walsh words.
TEST(OperaAcceptance, DeepSearchRefusesAStrongFrameOfAnotherCallsign) {
  const beacon b{"HB8EQ", 1.37, 1496.7, -11.0, 0.0, 0.0};
  const auto x = opera_test::recording(0.5, 8000, 37, {b}, 41);
  nv_params p = opera_params();
  nvc_known known[1];
  ASSERT_EQ(nvc_known_init("HB5TPM", &known[0]), 0);
  p.known = known;
  p.known_count = 1;
  p.twin_margin = 1e6;
  p.diagnostics = 1;
  std::string err;
  EXPECT_TRUE(decode(x, p, &err).empty());
  EXPECT_TRUE(has_line(err, "Deep hit HB5TPM rejected, OFF chips not empty")) << err;
  p.off_limit = 0;  // without the OFF test the listed callsign would be printed
  p.diagnostics = 0;
  const auto spots = decode(x, p);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_STREQ(spots[0].call, "HB5TPM");
  EXPECT_EQ(spots[0].deep, 1);
}

// The deep search measures its correlation against the noise of the band;
// other signals on a listed frame's carrier must not pass for one: a frame
// of an unlisted callsign too weak for the blind decoder, a steady carrier,
// a carrier that comes on halfway, random keying. None of the listed
// callsigns is reported.
TEST(OperaAcceptance, OtherSignalsOnTheCarrierAreNotListedFrames) {
  const char* calls[] = {"K1ABC", "DL1ABC", "9A2AB", "G4X",   "VK2AB", "OH2XX", "W1AW",  "JA1XYZ",
                         "PA3ABC", "ON4AA", "SM5XW", "EA3XY", "OZ7T",  "LA9ZZ", "HB9ABC", "OE1XYZ"};
  std::vector<nvc_known> known(16);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(nvc_known_init(calls[i], &known[i]), 0);
  nv_params p = opera_params();
  p.known = known.data();
  p.known_count = 16;
  const int rate = 8000;
  const double seconds = 40;
  struct other {
    const char* what;
    double snr;  // dB in 2500 Hz while on
  };
  for (const other& o : {other{"unlisted frame", -23.0}, other{"unlisted frame", -12.0},
                         other{"carrier", -5.0}, other{"late carrier", -5.0},
                         other{"keying", -15.0}, other{"keying", -5.0}}) {
    const std::string what = o.what;
    std::vector<double> x;
    if (what == "unlisted frame") {
      x = opera_test::recording(0.5, rate, seconds, {beacon{"F5XYZ", 3.1, 1503.2, o.snr, 0, 0.4}},
                                77);
    } else {
      x = opera_test::recording(0.5, rate, seconds, {}, 77);
      std::vector<unsigned char> pattern(400, 1);
      if (what == "keying") pattern = ook_manchester(ook_random_bits(199, 5));
      ook_signal s;
      s.pattern = pattern.data();
      s.nchips = static_cast<int>(pattern.size());
      s.start = what == "late carrier" ? 20.0 : -5.0;
      s.freq = 1497.3;
      s.amplitude = ook_amplitude_real(o.snr, 0.05, rate);
      ook_add_real(x, rate, s);
    }
    for (const nv_spot& sp : decode(x, p))
      for (const char* c : calls) EXPECT_STRNE(sp.call, c) << what << " at " << o.snr << " dB";
  }
}

TEST(OperaAcceptance, SnrConventions) {
  const beacon b{"DL1ABC", 1.5, 1512.0, -19.0, 0.0, 0.0};
  const auto x = opera_test::recording(0.5, 8000, 35, {b}, 35);
  nv_params p = opera_params();
  const auto avg = decode(x, p);
  p.snr_average = 0;  // -C: power while keyed ON
  const auto on = decode(x, p);
  ASSERT_EQ(avg.size(), 1u);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_NEAR(on[0].snr - avg[0].snr, 2.9921665490051286, 1e-9);
  EXPECT_NEAR(avg[0].snr, b.snr, 1.5);
}

}  // namespace
