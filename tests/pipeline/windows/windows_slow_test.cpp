// Half an hour of two OPERA beacons, each sending a frame every minute: far
// more frames than one pass's candidate budget or any fixed spot array held.
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/nvdec.h"
#include "windows_support.h"

using namespace wintest;

namespace {

// Two beacons, each sending a frame every minute for `minutes`.
std::vector<frame> two_beacons(int minutes) {
  std::vector<frame> frames;
  for (int m = 0; m < minutes; ++m) {
    frames.push_back({"DL1ABC", 60.0 * m + 3.1, 1450, -17});
    frames.push_back({"K1ABC", 60.0 * m + 17.3, 1620, -17});
  }
  return frames;
}

}  // namespace

TEST(WindowsLong, TwoBeaconsEveryMinuteForHalfAnHour) {
  const std::vector<frame> frames = two_beacons(30);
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

// The same half hour through the host interface: every frame, not the 64
// that one short block can yield.
TEST(WindowsLong, HostInterfaceReturnsEveryFrameOfALongBlock) {
  const std::vector<frame> frames = two_beacons(35);
  std::vector<double> x;
  ASSERT_TRUE(make_recording(2100, frames, 4711, &x));
  const std::vector<float> block(x.begin(), x.end());
  nvdec* dec = nvdec_create(7);
  ASSERT_NE(dec, nullptr);
  nvdec_settings s;
  nvdec_settings_default(&s);
  std::vector<nvdec_spot> out(200);
  const int n = nvdec_decode(dec, block.data(), static_cast<int>(block.size()), kRate, &s,
                             out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(n, 70) << nvdec_error(dec);
  nvdec_destroy(dec);
  for (int k = 1; k < n; ++k) EXPECT_LE(out[k - 1].dt, out[k].dt) << k;
}
