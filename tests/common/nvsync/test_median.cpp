/*
 * Checks median_of on small hand-worked inputs and on large generated ones, where a full sort
 * supplies the expected value, and checks cmp_float as a qsort comparator. The caller passes
 * median_of a scratch buffer, and the input itself must come back unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    // The extra element gives the empty case a real buffer as well.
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

// Large inputs agree with a full sort
// for negative values, duplicates, odd and even sizes.
TEST(MedianOf, LargeInputsAgreeWithSorting) {
  std::uint64_t state = 99;
  auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^64, and the fixed seed repeats the same inputs on every
    // run.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int n : {511, 512, 513, 4000, 4001, 200000}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<float> v(n);
      for (float& x : v) {
        const double u = next();
        switch (kind) {
          case 0:
            x = static_cast<float>(-std::log(u));
            break;  // powers
          case 1:
            x = static_cast<float>(u * 200 - 100);
            break;  // signed
          case 2:
            x = static_cast<float>(std::floor(u * 5));
            break;  // many ties
          default:
            // Floats just above 1000 are about 6.1e-5 apart, so this range holds only some 17
            // distinct values.
            x = static_cast<float>(1000 + u * 1e-3);
            break;  // narrow range
        }
      }
      std::vector<float> sorted = v, scratch(n);
      std::sort(sorted.begin(), sorted.end());
      // For n = 512 this averages elements 255 and 256; the comparison is exact, so median_of must
      // round alike.
      const float want = n % 2 ? sorted[n / 2] : (sorted[n / 2] + sorted[n / 2 - 1]) * 0.5f;
      EXPECT_EQ(median_of(v.data(), n, scratch.data()), want) << n << " kind " << kind;
    }
  }
}
