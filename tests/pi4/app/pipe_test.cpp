// PI4 library pipeline: the message check and the quick refusals of
// nv_pi4_decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pi4/app/app_util.h"
#include "pi4/pi4pipe.h"

namespace {

using pi4app::pi4_params;

struct message_case {
  const char* text;
  int rc;
  const char* call;
  const char* locator;
};

TEST(Pi4Message, Table) {
  const message_case cases[] = {
      {"DL1ABC  ", 1, "DL1ABC", ""},
      {"DL1ABC/P", 1, "DL1ABC/P", ""},
      {"  K1ABC ", 1, "K1ABC", ""},
      {"PA/K1ABC", 1, "PA/K1ABC", ""},
      {"G4ABC/MM", 1, "G4ABC/MM", ""},
      {"K1ABC   X", 1, "K1ABC", ""},  // only eight characters are looked at
      {"Q9ZZW   ", 0, "", ""},        // Q prefixes are not plausible
      {"/JN18   ", 2, "", "JN18"},
      {"/JN18AB", 2, "", "JN18AB"},
      {"/RR99XX", 2, "", "RR99XX"},
      {"/JS18", 0, "", ""},    // second letter beyond R
      {"/JN1", 0, "", ""},     // too short
      {"/JN18ZZ", 0, "", ""},  // subsquare letters beyond X
      {"/jn18", 0, "", ""},
      {"A/B/C/D", 0, "", ""},   // three slashes
      {"DL1ABC/", 0, "", ""},   // empty part
      {"ABCDEFGH", 0, "", ""},  // no digit
      {"DL1 ABC", 0, "", ""},   // inner space
      {"AB1CDEFG", 0, "", ""},  // base longer than six
      {"        ", 0, "", ""},
      {"", 0, "", ""},
      {"3DA0XY", 0, "", ""},  // does not normalise
  };
  for (const message_case& c : cases) {
    char call[12] = "garbage";
    char locator[7] = "junk";
    EXPECT_EQ(nv_pi4_message(c.text, call, locator), c.rc) << '"' << c.text << '"';
    EXPECT_STREQ(call, c.call) << c.text;
    EXPECT_STREQ(locator, c.locator) << c.text;
  }
}

TEST(Pi4Pipe, Duration) {
  EXPECT_DOUBLE_EQ(nv_pi4_duration(), 24.333333333333332);
}

TEST(Pi4Pipe, QuickRefusals) {
  const nv_params p = pi4_params();
  nv_spot spots[4];
  // Shorter than a transmission and its end margin.
  const auto x = pi4app::audio(24.38, 12000, {}, 0.05, 1);
  EXPECT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 4), 0);
  EXPECT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 0), 0);
  // Rates that cannot be resampled.
  EXPECT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 0, &p, spots, 4), -1);
  EXPECT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), -8000, &p, spots, 4), -1);
}

// The library refuses a decoded message that does not fit the tones, as
// zintad does: steady carriers half-way between the tones of a clear
// transmission leave the message readable, but its tones then stand no
// higher above the band around them than a message read out of noise.
TEST(Pi4Pipe, MessageThatDoesNotFitTheTones) {
  nv_params p = pi4_params();
  auto x = pi4app::audio(30, 12000, {{"DL1ABC", 1.0, 800, -15}}, 0.05, 5);
  nv_spot spots[4];
  ASSERT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 4), 1);
  EXPECT_STREQ(spots[0].call, "DL1ABC");
  const double tone0 = 800 - 117.1875;
  for (int k = 0; k < 3; ++k)
    for (size_t i = 0; i < x.size(); ++i)
      x[i] += 0.05 * std::cos(2 * M_PI * (tone0 + (k + 0.5) * 234.375) * i / 12000.0);
  p.diagnostics = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nv_pi4_decode(x.data(), static_cast<long>(x.size()), 12000, &p, spots, 4), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\"DL1ABC  \" does not fit the tones"), std::string::npos) << err;
}

}  // namespace
