#include <gtest/gtest.h>

#include <cstdlib>

#include "pipeline/nvpipe.h"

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
  EXPECT_EQ(cmp_spot_dt(&s[0], &s[0]), 0);
}
