// Half an hour of two OPERA beacons, each sending a frame every minute: far
// more frames than one pass's candidate budget or any fixed spot array held.
#include <gtest/gtest.h>

#include "windows_support.h"

using namespace wintest;

TEST(WindowsLong, TwoBeaconsEveryMinuteForHalfAnHour) {
  std::vector<frame> frames;
  for (int m = 0; m < 30; ++m) {
    frames.push_back({"DL1ABC", 60.0 * m + 3.1, 1450, -17});
    frames.push_back({"K1ABC", 60.0 * m + 17.3, 1620, -17});
  }
  std::vector<double> x;
  ASSERT_TRUE(make_recording(1800, frames, 90210, &x));
  std::vector<nv_spot> spots;
  int windows = 0;
  ASSERT_EQ(decode_windows(x, opera_params(), &spots, &windows), 60);
  EXPECT_GT(windows, 5);
  int unmatched = 0;
  const std::vector<int> found = matches(frames, spots, &unmatched);
  for (std::size_t k = 0; k < frames.size(); ++k)
    EXPECT_EQ(found[k], 1) << frames[k].call << " at " << frames[k].start << " s";
  EXPECT_EQ(unmatched, 0);
  for (std::size_t k = 1; k < spots.size(); ++k) EXPECT_LE(spots[k - 1].dt, spots[k].dt) << k;
}
