// Long NOLVA runs: a quarter of an hour of noise without a spot, and frames
// a few dB above the decoding threshold, with DT, frequency and drift spread.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "nolva/nolva.h"
#include "pipeline/nolva/nolva_synth.h"
#include "pipeline/nvpipe.h"
#include "synth/ooksynth.h"

namespace {

// Runs the NOLVA decoder over long synthetic recordings and checks both what it must find and what
// it must not report. The tests start from seeded noise of kSigma per sample, key in at most one
// frame with add_nolva_frame, and pass the samples through decode(), which wraps nv_decode_real.
// The frame amplitude is scaled against the same kSigma and kRate as the noise, so a change to
// only one side would shift the SNR the checks rely on.
constexpr int kRate = 12000;
constexpr double kSigma = 0.05;

nv_params both_types() {
  nv_params p;
  nv_params_default(&p);
  p.protocols = NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT;
  return p;
}

std::vector<nv_spot> decode(const std::vector<double>& x, const nv_params& p = both_types(),
                            std::string* diag = nullptr) {
  std::vector<nv_spot> spots(64);
  if (diag) ::testing::internal::CaptureStderr();
  const int n = nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
  if (diag) *diag = ::testing::internal::GetCapturedStderr();
  // A negative result fails the test here but is then clamped to 0, because casting it to size_t
  // for resize would ask for a huge vector.
  EXPECT_GE(n, 0);
  spots.resize(static_cast<size_t>(std::max(n, 0)));
  return spots;
}

TEST(NolvaSlow, NoSpotOnAQuarterHourOfNoise) {
  // Eight seeds of 120 s make 960 s of noise, and a single false spot fails.
  for (uint64_t seed = 100; seed < 108; ++seed) {
    std::vector<double> x(120 * kRate, 0.0);
    ook_add_noise(x, kSigma, seed);
    const auto spots = decode(x);
    EXPECT_TRUE(spots.empty()) << "seed " << seed << ": " << (spots.empty() ? "" : spots[0].call);
  }
}

TEST(NolvaSlow, FramesNearTheThresholdAcrossTimeFrequencyAndDrift) {
  const char* calls[] = {"OH2BH", "JA1QRZ", "W1AW", "SM5ABC", "EA8ZZ", "LZ2AB"};
  const char* locs[] = {"KP20", "PM95", "FN31pr", "JO89", "IL18", "KN12"};
  int decoded = 0, trials = 0;
  for (int type = 0; type < 2; ++type)
    for (int i = 0; i < 6; ++i) {
      // The latest start is 1.0 + 1.3 * 5 = 7.5 s and the longer frame lasts 321 * 0.128 = 41.1 s,
      // so it ends near 48.6 s, inside the block.
      std::vector<double> x(static_cast<size_t>(55 * kRate), 0.0);
      ook_add_noise(x, kSigma, 500 + 10 * type + i);
      nvtest::nolva_frame f;
      f.type = type;
      f.call = calls[i];
      f.locator = locs[i];
      f.start = 1.0 + 1.3 * i;
      f.freq = 1380 + 45 * i;
      // The factor runs through -1, 0 and 1, giving falling, steady and rising carriers.
      f.drift = (i % 3 - 1) * 0.04;
      f.snr_db = -20;
      ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, f));
      const auto spots = decode(x);
      ++trials;
      ASSERT_LE(spots.size(), 1u);
      if (spots.empty()) continue;
      EXPECT_STREQ(spots[0].call, calls[i]);
      if (type == 1) {
        std::string want(locs[i]);
        for (auto& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string(spots[0].locator), want);
      }
      EXPECT_NEAR(spots[0].dt, f.start, 0.03);
      EXPECT_NEAR(spots[0].freq, f.freq, 0.6);
      // f.snr_db counts ON chips only, while the spot gives the frame average: with 120 of 239
      // chips ON, -20 dB becomes about -23.
      EXPECT_NEAR(spots[0].snr, nvtest::nolva_average_snr(type, f.snr_db), 2.0);
      ++decoded;
    }
  // One miss in the 12 trials is allowed, but a wrong decode is not.
  EXPECT_GE(decoded, trials - 1);
}

// Near the threshold some frames decode only by ordered statistics. Such a
// frame is accepted with its lead when the margin is off and rejected as "not
// distinct" when the margin asks for more lead than any codeword can have.
TEST(NolvaSlow, OsdDecodesAreJudgedByTheirLead) {
  nv_params p = both_types();
  p.protocols = NV_FAMILY_NOLVA_S_BIT;
  bool seen = false;
  for (uint64_t seed = 1; seed <= 30 && !seen; ++seed) {
    std::vector<double> x(static_cast<size_t>(40 * kRate), 0.0);
    ook_add_noise(x, kSigma, seed);
    nvtest::nolva_frame f;
    f.call = "OH2BH";
    f.start = 3.3;
    f.freq = 1510;
    f.snr_db = -23;
    ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, f));
    p.osd_margin = 0;
    const auto spots = decode(x, p);
    // Seeds whose frame is missed or decodes by another route prove nothing here, so the search
    // goes on.
    if (spots.size() != 1 || spots[0].rank != 2) continue;
    seen = true;
    EXPECT_STREQ(spots[0].call, "OH2BH");
    p.osd_margin = 1e40;
    p.diagnostics = 1;
    std::string diag;
    EXPECT_TRUE(decode(x, p, &diag).empty());
    EXPECT_NE(diag.find(": valid CRC but OSD codeword not distinct (noise)"), std::string::npos)
        << diag;
    p.diagnostics = 0;
  }
  EXPECT_TRUE(seen) << "no frame decoded by ordered statistics alone";
}

}  // namespace
