#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/nvsync.h"

struct median_case {
  std::vector<float> v;
  float want;
};

TEST(MedianOf, OddEvenEmptyAndInputUnchanged) {
  const median_case cases[] = {
      {{3, 1, 2}, 2.0f}, {{4, 1, 3, 2}, 2.5f}, {{}, 0.0f}, {{7}, 7.0f}, {{5, 5, 1, 9, 5, 2}, 5.0f}};
  for (const auto& c : cases) {
    std::vector<float> scratch(c.v.size() + 1);
    const std::vector<float> before = c.v;
    EXPECT_FLOAT_EQ(median_of(c.v.data(), static_cast<int>(c.v.size()), scratch.data()), c.want);
    EXPECT_EQ(c.v, before);
  }
}

TEST(CmpFloat, SortsAscending) {
  float v[] = {2.5f, -1.0f, 2.5f, 0.0f};
  std::qsort(v, 4, sizeof(float), cmp_float);
  EXPECT_EQ(v[0], -1.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[3], 2.5f);
}
