// PI4 library pipeline on whole blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pi4/app/app_util.h"
#include "pi4/pi4pipe.h"

namespace {

using pi4app::pi4_params;

// Runs nv_pi4_decode over whole synthetic recordings and compares its spots with what was sent.
// The tests mix messages of known start, carrier and level into noise, take their settings from
// pi4_params and pass in a spot array with its capacity. The return value is the number of spots
// found, so entries are read only after an ASSERT on that count.
TEST(Pi4PipeDecode, TwoTransmissionsInATwoMinuteBlock) {
  const auto x =
      pi4app::audio(120, 12000, {{"DL1ABC", 1.0, 800, -10}, {"/JN18AB", 61.0, 810, -6}}, 0.05, 31);
  const nv_params p = pi4_params();
  nv_spot spots[8];
  ASSERT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 8), 2);
  // In the order found: the stronger first.
  EXPECT_NEAR(spots[0].dt, 61.0, 0.02);
  // A message that begins with a slash carries a locator, so the call is an empty string.
  EXPECT_STREQ(spots[0].call, "");
  EXPECT_STREQ(spots[0].locator, "JN18AB");
  EXPECT_NEAR(spots[0].freq, 810, 1.5);
  EXPECT_NEAR(spots[1].dt, 1.0, 0.02);
  EXPECT_STREQ(spots[1].call, "DL1ABC");
  EXPECT_NEAR(spots[1].freq, 800, 1.5);
  EXPECT_NEAR(spots[1].snr, -10, 1.5);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(spots[k].family, 8);
    EXPECT_EQ(spots[k].chips, 146);
    EXPECT_GT(spots[k].z, 0);
  }

  // A capacity of 1 stops after the first spot.
  ASSERT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 1), 1);
  EXPECT_NEAR(spots[0].dt, 61.0, 0.02);

  // Transmissions must end by end_max: a limit of 80 s keeps only the first.
  nv_params q = p;
  // The stronger transmission ends at 61 + 24.33 = 85.33 s, past this limit; the weaker one ends
  // at 25.33 s and remains.
  q.end_max = 80;
  ASSERT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &q, spots, 8), 1);
  EXPECT_NEAR(spots[0].dt, 1.0, 0.02);
}

TEST(Pi4PipeDecode, EndLimitBeforeTheTransmission) {
  const auto x = pi4app::audio(40, 12000, {{"DL1ABC", 10.0, 800, -6}}, 0.05, 32);
  nv_params p = pi4_params();
  nv_spot spots[4];
  ASSERT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 4), 1);
  // Starting at 10 s, the transmission ends at 34.33 s, inside the recording but past this limit.
  p.end_max = 30;  // latest start 5.667 s
  EXPECT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 4), 0);
}

TEST(Pi4PipeDecode, OtherRatesShareTheTimeAxis) {
  const auto x = pi4app::audio(40, 48000, {{"G4ABC", 3.5, 800, -6}}, 0.05, 33);
  const nv_params p = pi4_params();
  nv_spot spots[4];
  ASSERT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 48000, &p, spots, 4), 1);
  // 3.5 s is sample 168000 at 48000 Hz but 42000 at 12000 Hz, so dt scaled by the wrong rate would
  // miss by seconds.
  EXPECT_NEAR(spots[0].dt, 3.5, 0.02);
  EXPECT_STREQ(spots[0].call, "G4ABC");
}

TEST(Pi4PipeDecode, ImplausibleMessagesAreDropped) {
  const auto x = pi4app::audio(40, 12000, {{"Q9ZZW", 2.0, 800, 0}}, 0.05, 34);
  const nv_params p = pi4_params();
  nv_spot spots[4];
  // At 0 dB the signal is far stronger than others that decode here, so the zero comes from the
  // message check, which refuses Q prefixes.
  EXPECT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 4), 0);
}

}  // namespace
