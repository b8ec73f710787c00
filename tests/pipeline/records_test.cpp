/*
 * Pins the parameter defaults and the rules that decide when two spots are one transmission and
 * which of them is kept. The spots are built by hand, so no signal is decoded. Sameness is tested
 * first, then preference, then both together through the merge calls, with a list that grows and
 * with an array of fixed size.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "pipeline/nvpipe.h"

// Floating-point defaults are compared exactly, so even a tiny change fails here.
TEST(Params, DefaultsMatchTheDocumentedTable) {
  nv_params p;
  nv_params_default(&p);
  EXPECT_EQ(p.mode, 0.5);
  EXPECT_EQ(p.freq, 1500);
  EXPECT_EQ(p.tol, 200);
  EXPECT_EQ(p.start_min, -1e9);
  EXPECT_EQ(p.start_max, -1);
  EXPECT_EQ(p.end_max, -1);
  EXPECT_EQ(p.drift_max, -1);
  EXPECT_EQ(p.missing_frac, 0.2);
  EXPECT_EQ(p.protocols, 7);
  EXPECT_EQ(p.list_depth, 32);
  EXPECT_EQ(p.max_candidates, 30);
  EXPECT_EQ(p.off_limit, 0.6);
  EXPECT_EQ(p.false_alarms, 0.0001);
  EXPECT_EQ(p.known, nullptr);
  EXPECT_EQ(p.known_count, 0);
  EXPECT_EQ(p.known_calls, nullptr);
  EXPECT_EQ(p.known_calls_count, 0);
  EXPECT_EQ(p.deep_search, 1);
  EXPECT_EQ(p.snr_average, 1);
  EXPECT_EQ(p.plausible_only, 1);
  EXPECT_EQ(p.pi4_freq, 800);
  EXPECT_EQ(p.pi4_tol, 150);
}

TEST(Spots, SortByAscendingDt) {
  nv_spot s[3] = {};
  s[0].dt = 12.3;
  s[1].dt = -0.5;
  s[2].dt = 4.0;
  qsort(s, 3, sizeof s[0], cmp_spot_dt);
  EXPECT_EQ(s[0].dt, -0.5);
  EXPECT_EQ(s[1].dt, 4.0);
  EXPECT_EQ(s[2].dt, 12.3);
  // A spot must compare equal to itself, as qsort needs a consistent order.
  EXPECT_EQ(cmp_spot_dt(&s[0], &s[0]), 0);
}

namespace {

// Fields not passed in are zero, and a callsign too long for the field is cut but still
// terminated.
nv_spot make_spot(const char* call, int family, double dt, double freq, double snr, int deep) {
  nv_spot s{};
  std::snprintf(s.call, sizeof s.call, "%s", call);
  s.family = family;
  s.dt = dt;
  s.freq = freq;
  s.snr = snr;
  s.deep = deep;
  return s;
}

constexpr double kChip = 0.128;  // Op05: half a chip 0.064 s, 3 / chip = 23.4 Hz

}  // namespace

TEST(SpotRule, SameTransmissionNeedsCallFamilyStartAndCarrier) {
  const nv_spot a = make_spot("Q1AB", 1, 100.0, 1500.0, -20, 0);
  struct row {
    nv_spot b;
    int same;
    const char* what;
  } rows[] = {
      {make_spot("Q1AB", 1, 100.06, 1523.0, -25, 1), 1, "within half a chip and 3/chip Hz"},
      {make_spot("Q1AB", 1, 100.065, 1500.0, -20, 0), 0, "start more than half a chip away"},
      {make_spot("Q1AB", 1, 99.94, 1476.7, -20, 0), 1, "earlier start, lower carrier"},
      {make_spot("Q1AB", 1, 100.0, 1523.5, -20, 0), 0, "carrier 3/chip Hz away"},
      {make_spot("Q1AC", 1, 100.0, 1500.0, -20, 0), 0, "other callsign"},
      {make_spot("Q1AB", 2, 100.0, 1500.0, -20, 0), 0, "other family"},
      {make_spot("Q1AB", 1, 130.6, 1500.0, -20, 0), 0, "one frame later"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(nv_spot_same(&a, &r.b, kChip), r.same) << r.what;
    EXPECT_EQ(nv_spot_same(&r.b, &a, kChip), r.same) << r.what << " (swapped)";
  }
}

// The deep spot loses although it is 7 dB stronger; SNR decides only between spots of the same
// kind.
TEST(SpotRule, BlindBeatsDeepThenHigherSnrWins) {
  const nv_spot blind = make_spot("Q1AB", 1, 10, 1500, -22, 0);
  const nv_spot deep = make_spot("Q1AB", 1, 10, 1500, -15, 1);
  const nv_spot louder = make_spot("Q1AB", 1, 10, 1500, -21, 0);
  EXPECT_EQ(nv_spot_better(&blind, &deep), 1);
  EXPECT_EQ(nv_spot_better(&deep, &blind), 0);
  EXPECT_EQ(nv_spot_better(&louder, &blind), 1);
  EXPECT_EQ(nv_spot_better(&blind, &louder), 0);
  EXPECT_EQ(nv_spot_better(&blind, &blind), 0);  // equal: the first stays
}

TEST(SpotRule, ListGrowsPastAnyFixedSizeAndKeepsOneDecodePerFrame) {
  nv_spot_list list{};
  // 300 frames of two callsigns, then each again as a deep decode and as a
  // louder blind decode a little later.
  for (int k = 0; k < 300; ++k) {
    // Frames of one callsign are 60 s apart, so none of these 300 merge with each other.
    const nv_spot s = make_spot(k % 2 ? "Q1AB" : "Q2CD", 1, 30.0 * k, 1500 + 40 * (k % 2), -20, 0);
    ASSERT_EQ(nv_spot_list_merge(&list, &s, kChip), 0);
  }
  for (int k = 0; k < 300; ++k) {
    // Shifts of 0.01 s and 1 Hz stay within the limits, so this matches the stored frame, but as a
    // deep decode it must lose despite its higher SNR.
    nv_spot s = make_spot(k % 2 ? "Q1AB" : "Q2CD", 1, 30.0 * k + 0.01, 1501 + 40 * (k % 2), -10, 1);
    ASSERT_EQ(nv_spot_list_merge(&list, &s, kChip), 0);
    s.deep = 0;
    // At -18 dB the blind repeat replaces the stored -20 dB spot. Frame 7 gets -25 dB instead, so
    // there the first spot must stay.
    s.snr = k == 7 ? -25 : -18;
    ASSERT_EQ(nv_spot_list_merge(&list, &s, kChip), 0);
  }
  ASSERT_EQ(list.count, 300);
  EXPECT_GE(list.capacity, 300);
  for (int k = 0; k < 300; ++k) {
    EXPECT_EQ(list.spots[k].deep, 0) << k;
    EXPECT_EQ(list.spots[k].snr, k == 7 ? -20 : -18) << k;
  }
  nv_spot_list_free(&list);
  EXPECT_EQ(list.spots, nullptr);
  EXPECT_EQ(list.count, 0);
  // The fixed-array form stops at its capacity.
  nv_spot fixed[2];
  int n = 0;
  for (int k = 0; k < 3; ++k) {
    const nv_spot s = make_spot("Q1AB", 1, 40.0 * k, 1500, -20, 0);
    // The count goes in and the new count comes back. The third frame is a new one but finds the
    // array full, so n stays at 2.
    n = nv_spot_merge(fixed, n, 2, &s, kChip);
  }
  EXPECT_EQ(n, 2);
}
