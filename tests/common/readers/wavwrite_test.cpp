// The test helper's WAVE files read back through both readers: scaling,
// rounding and clipping of the 16-bit writer, and float I/Q kept as written.
#include "synth/wavwrite.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "common/iqread.h"
#include "common/wavread.h"
#include "reader_files.h"

namespace {

TEST(WavWrite, Pcm16ScalesRoundsAndClips) {
  rdtest::temp_file file("wavwrite16");
  // At 16 bits one step is 2^-15, so the extra 2^-17 in the last value is a quarter step and
  // rounds away to 0.25. 1.0 would need 32768, one more than fits, so it clips to 32767 just as
  // 3.0 does, while -1.0 is stored exactly.
  const std::vector<double> x = {0.0, 0.5, -0.5, 1.0, -1.0, 3.0, -3.0, 0.25 + 0x1p-17};
  ASSERT_TRUE(nvtest::write_wav16(file.path(), x, 12000, 1.0));
  wav_data w;
  ASSERT_EQ(wav_read(file.path().c_str(), &w), 0);
  EXPECT_EQ(w.rate, 12000);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  const std::vector<double> want = {0.0,  0.5, -0.5, 32767 * 0x1p-15, -1.0, 32767 * 0x1p-15,
                                    -1.0, 0.25};
  ASSERT_EQ(w.count, static_cast<int32_t>(want.size()));
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(w.samples[k], want[k]) << k;
  wav_free(&w);

  // Two channels at a scale: each frame reads back as the mean.
  const double stereo[] = {0.5, 0.25, -1.0, 1.0};
  // The scale is applied before the channels are averaged: 0.5 and 0.25 are stored as 0.25 and
  // 0.125, whose mean is 0.1875.
  ASSERT_TRUE(nvtest::write_wav16(file.path(), stereo, 2, 2, 8000, 0.5));
  ASSERT_EQ(wav_read(file.path().c_str(), &w), 0);
  ASSERT_EQ(w.count, 2);
  EXPECT_EQ(w.samples[0], 0.1875);
  EXPECT_EQ(w.samples[1], 0.0);
  wav_free(&w);
}

TEST(WavWrite, IqFloatAndPcm16) {
  rdtest::temp_file file("wavwrite_iq");
  const std::vector<std::complex<double>> z = {{1.5, -2.0}, {0.125, 0.0}, {-0.75, 0.5}};
  // These values are exact in a 32-bit float, so plain equality holds, and 1.5 and -2.0 show that
  // nothing is clipped at full scale.
  ASSERT_TRUE(nvtest::write_iq_float(file.path(), z, 96000));
  iq_data d;
  ASSERT_EQ(iq_read(file.path().c_str(), &d), 0);
  EXPECT_EQ(d.rate, 96000);
  EXPECT_EQ(d.bits, 32);
  ASSERT_EQ(d.count, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(d.i[k], z[k].real());
    EXPECT_EQ(d.q[k], z[k].imag());
  }
  iq_free(&d);

  // The scale of 0.5 brings -2.0 to exactly -1.0, the lowest 16-bit value, so no sample here
  // clips.
  ASSERT_TRUE(nvtest::write_iq16(file.path(), z, 48000, 0.5));
  ASSERT_EQ(iq_read(file.path().c_str(), &d), 0);
  EXPECT_EQ(d.bits, 16);
  ASSERT_EQ(d.count, 3);
  EXPECT_EQ(d.i[0], 0.75);
  EXPECT_EQ(d.q[0], -1.0);
  EXPECT_EQ(d.i[1], 0.0625);
  EXPECT_EQ(d.q[2], 0.25);
  iq_free(&d);
}

}  // namespace
