// The decode gate's measures and the refined tone-0 frequency on synthetic
// transmissions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pi4/pi4check.h"
#include "pi4/pi4sync.h"
#include "synth/pi4synth.h"

namespace {

// 27 s at 12000 Hz holding "K1ABC" from 0.5 s on, tone 0 at `f0`, in noise
// of sigma 0.05 at `snr_db` (no noise when snr_db > 90).
std::vector<float> recording(double f0, double snr_db) {
  pi4synth_tx tx;
  tx.text = "K1ABC";
  tx.start = 0.5;
  tx.f0 = f0;
  tx.amplitude = snr_db > 90 ? 0.5 : pi4synth_amplitude_for_snr(snr_db, 0.05, 12000);
  std::vector<double> x = pi4synth_audio(27.0, 12000, tx);
  if (snr_db <= 90) pi4synth_add_noise(x, 0.05, 7);
  return std::vector<float>(x.begin(), x.end());
}

TEST(Pi4Check, FitOfTheRightMessageAndOfOthers) {
  const std::vector<float> x = recording(682.8125, -15);
  const int n = static_cast<int>(x.size());
  pi4_fit right{}, wrong{}, inverted{};
  ASSERT_EQ(pi4_message_fit(x.data(), n, 0.5, 682.8125, 1, "K1ABC", &right), 0);
  ASSERT_EQ(pi4_message_fit(x.data(), n, 0.5, 682.8125, 1, "K1ABD", &wrong), 0);
  ASSERT_EQ(pi4_message_fit(x.data(), n, 0.5, 682.8125, -1, "K1ABC", &inverted), 0);
  // -15 dB: about 13 (energy per symbol over N0 in 2500 Hz / 6 Hz).
  EXPECT_GT(right.lead, 8.0);
  EXPECT_GT(right.match, 140);
  EXPECT_GT(right.sync, 1000.0);
  EXPECT_EQ(pi4_fit_accepted(x.data(), n, 0.5, 682.8125, 1, "K1ABC", nullptr), 1);
  // Another message shares the sync tones and about half of the data tones.
  EXPECT_LT(wrong.lead, 0.75 * right.lead);
  EXPECT_EQ(wrong.sync, right.sync);
  // Read with the inverted sync pattern, no tone is the transmitted one.
  EXPECT_LT(inverted.lead, 0.5);
  EXPECT_LT(inverted.sync, -1000.0);
  EXPECT_EQ(pi4_fit_accepted(x.data(), n, 0.5, 682.8125, -1, "K1ABC", &inverted), 0);
  // Without a message only the sync correlation is measured.
  pi4_fit sync_only{};
  ASSERT_EQ(pi4_message_fit(x.data(), n, 0.5, 682.8125, 1, nullptr, &sync_only), 0);
  EXPECT_EQ(sync_only.sync, right.sync);
  EXPECT_EQ(sync_only.lead, 0.0);
}

TEST(Pi4Check, SamplesThatDoNotHoldTheTransmission) {
  const std::vector<float> x = recording(682.8125, 99);
  const int n = static_cast<int>(x.size());
  pi4_fit fit{7, 1.0, 2.0};
  EXPECT_EQ(pi4_message_fit(x.data(), n, -0.01, 682.8125, 1, "K1ABC", &fit), -1);
  EXPECT_EQ(pi4_message_fit(x.data(), PI4_TXLEN + 5999, 0.5, 682.8125, 1, "K1ABC", &fit), -1);
  EXPECT_EQ(fit.match, 7);
  EXPECT_EQ(pi4_fit_accepted(x.data(), n, 26.0, 682.8125, 1, "K1ABC", &fit), 0);
  EXPECT_EQ(fit.lead, 0.0);
  EXPECT_EQ(pi4_refine_f0(x.data(), n, 26.0, 682.8125, 1, "K1ABC"), 682.8125);
  // Digital silence: no noise power to measure against.
  const std::vector<float> zero(x.size(), 0.0f);
  EXPECT_EQ(pi4_message_fit(zero.data(), n, 0.5, 682.8125, 1, "K1ABC", &fit), -1);
}

TEST(Pi4Check, RefinedFrequencyBetweenTheSyncBins) {
  // The sync's bins are 1.46 Hz apart; the refinement finds the tone between
  // them, clean and at -20 dB.
  for (double offset : {0.0, 0.4, -0.7, 1.3}) {
    SCOPED_TRACE(offset);
    const double f0 = 466.0 * PI4_BIN_HZ + offset;
    for (double snr : {99.0, -20.0}) {
      const std::vector<float> x = recording(f0, snr);
      const double grid = std::round(f0 / PI4_BIN_HZ) * PI4_BIN_HZ;
      const double refined =
          pi4_refine_f0(x.data(), static_cast<int>(x.size()), 0.5, grid, 1, "K1ABC");
      EXPECT_NEAR(refined, f0, snr > 90 ? 0.02 : 0.3) << snr;
    }
  }
}

}  // namespace
