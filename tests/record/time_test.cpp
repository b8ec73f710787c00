// Recording times from the command line and from file names, and the texts
// spots carry.
#include <gtest/gtest.h>

#include <cmath>

#include "record/nvtime.h"

namespace {

// 2026-12-21T12:00:00Z
constexpr double kNoon = 1797854400;

struct name_case {
  const char* path;
  double t;  // < 0: no time found
};

const name_case kNames[] = {
    // The three patterns as recorders write them.
    {"261221_1200.wav", kNoon},
    {"/data/rx/gqrx_20261221_120000_10138700.wav", kNoon},
    {"HDSDR_20261221_120007Z_10138kHz_AF.wav", kNoon + 7},
    {"sdr-2026-12-21T120003Z.wav", kNoon + 3},
    // The longest pattern wins over a shorter one inside it.
    {"x_20261221_120000.wav", kNoon},
    // A digit right before or after a pattern: not a time.
    {"1261221_1200.wav", -1},
    {"261221_12001.wav", -1},
    // Only the last path component counts.
    {"/rec/261221_1200/beacon.wav", -1},
    // Fields out of range: month 13, 30 February, 24 h, minute 60; 29
    // February of a leap year is a date.
    {"261321_1200.wav", -1},
    {"260230_1200.wav", -1},
    {"20261221_240000.wav", -1},
    {"261221_1260.wav", -1},
    {"280229_0000.wav", 1835395200},
    // The first valid one is taken when an invalid one comes first.
    {"261399_1200_261221_1200.wav", kNoon},
    {"beacon.wav", -1},
    {"", -1},
};

class NameTime : public ::testing::TestWithParam<name_case> {};

TEST_P(NameTime, MatchesTable) {
  const name_case& c = GetParam();
  double t = -123;
  const int rc = nv_time_from_name(c.path, &t);
  if (c.t < 0) {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(t, -123);
  } else {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(t, c.t);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NameTime, ::testing::ValuesIn(kNames));

struct iso_case {
  const char* text;
  int flags;
  double t;  // < 0: refused
};

const iso_case kIso[] = {
    {"2026-12-21T12:00:00Z", 0, kNoon},
    {"2026-12-21 12:00:00z", 0, kNoon},
    {"2026-12-21T12:00Z", 0, kNoon},
    {"2026-12-21T12:00:00+00:00", 0, kNoon},
    {"2026-12-21T12:00:02.25Z", 0, kNoon + 2.25},
    {"2026-12-21", NV_TIME_DATE_OK, kNoon - 43200},
    // A date needs the flag; a time needs its zone (local time is refused).
    {"2026-12-21", 0, -1},
    {"2026-12-21T12:00:00", 0, -1},
    {"2026-12-21T12:00:00+01:00", 0, -1},
    {"2026-12-21T12:00:60Z", 0, -1},
    {"2026-02-29T00:00:00Z", 0, -1},
    {"2026-12-21T12:00:00.Z", 0, -1},
    {"2026-12-21T12:00:00Zjunk", 0, -1},
    {"1969-12-31T23:59:59Z", 0, -1},
    {"", 0, -1},
};

class IsoTime : public ::testing::TestWithParam<iso_case> {};

TEST_P(IsoTime, MatchesTable) {
  const iso_case& c = GetParam();
  double t = -123;
  const int rc = nv_time_parse_iso(c.text, c.flags, &t);
  if (c.t < 0) {
    EXPECT_EQ(rc, -1);
  } else {
    ASSERT_EQ(rc, 0);
    EXPECT_NEAR(t, c.t, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, IsoTime, ::testing::ValuesIn(kIso));

TEST(TimeText, TenthsAreCutConsistentlyWithTheSixCharacterStamp) {
  struct {
    double t;
    const char* iso;
    const char* stamp;
  } cases[] = {
      {kNoon + 3.4, "2026-12-21T12:00:03.4Z", "120003"},
      // 0.96 s cuts to .9 and stays in its second, as the stamp does.
      {kNoon + 59.96, "2026-12-21T12:00:59.9Z", "120059"},
      // A sum that falls a hair short of a second is taken as it.
      {kNoon + 0.1 + 0.2 + 0.7 - 1e-9, "2026-12-21T12:00:01.0Z", "120001"},
      {kNoon + 12 * 3600 - 0.01, "2026-12-21T23:59:59.9Z", "235959"},
      {kNoon + 12 * 3600, "2026-12-22T00:00:00.0Z", "000000"},
  };
  for (const auto& c : cases) {
    char iso[NV_TIME_ISO_MAX], stamp[7];
    nv_time_iso(c.t, 1, iso);
    nv_time_hhmmss(c.t, stamp);
    EXPECT_STREQ(iso, c.iso);
    EXPECT_STREQ(stamp, c.stamp);
    double back = 0;
    ASSERT_EQ(nv_time_parse_iso(iso, 0, &back), 0) << iso;
    EXPECT_LT(std::fabs(back - c.t), 0.1);
  }
  char iso[NV_TIME_ISO_MAX];
  nv_time_iso(kNoon, 0, iso);
  EXPECT_STREQ(iso, "2026-12-21T12:00:00Z");
}

}  // namespace
