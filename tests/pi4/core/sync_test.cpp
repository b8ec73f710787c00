// Synchronisation: start time, tone-0 bin and polarity of synthetic PI4
// transmissions; the bin window, step rounding and length limits.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pi4/pi4sync.h"
#include "synth/pi4synth.h"

namespace {

constexpr double kBin = 12000.0 / 8192.0;
// Bin 466 is 682.6171875 Hz. Tests compare found frequencies with == because the search returns
// bin frequencies, and a tone 0 between bins could not match exactly.
constexpr double kF0 = 466 * kBin;  // tone 0 on a bin, carrier near 800 Hz

// The initial values are markers that FailureLeavesOutputsUntouched compares against, so changing
// them means changing that test too. An rc of -2 is neither of the codes the tests expect, 0 and
// -1.
struct sync_result {
  int rc = -2;
  double dt = -1, f0 = -1, peak = -1;
  int flip = 0;
};

sync_result run_sync(const std::vector<double>& x, double f0c, double tol, double span,
                     double step) {
  sync_result r;
  r.rc = pi4_sync(x.data(), static_cast<int>(x.size()), f0c, tol, span, step, &r.dt, &r.f0, &r.peak,
                  &r.flip);
  return r;
}

// Without noise, and with the synthesiser's default text and amplitude. A full transmission lasts
// 292000 / 12000 = 24.333 s, so seconds must be at least start plus that for the signal to fit.
std::vector<double> clean(double seconds, double start, double f0) {
  pi4synth_tx tx;
  tx.start = start;
  tx.f0 = f0;
  return pi4synth_audio(seconds, 12000, tx);
}

TEST(Pi4Sync, CleanTransmissionAtSampleZero) {
  std::vector<double> x = clean(24.5, 0.0, kF0);
  sync_result r = run_sync(x, kF0, 150, 0.1, 1.0 / 60);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.dt, 0.0);
  EXPECT_EQ(r.f0, kF0);
  EXPECT_EQ(r.flip, 1);
  EXPECT_GT(r.peak, 0.0);
}

TEST(Pi4Sync, DelayedOneSecondGivesExactlyOne) {
  std::vector<double> x = clean(27.0, 1.0, kF0);
  pi4synth_add_noise(x, 0.3, 11);
  // The centre is 20 Hz too high on purpose: the result must be the bin of the signal, not the
  // frequency asked for. One second is 60 steps of 200 samples, so the start is met exactly.
  sync_result r = run_sync(x, kF0 + 20.0, 150, 2.0, 1.0 / 60);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.dt, 1.0);
  EXPECT_EQ(r.f0, kF0);
  EXPECT_EQ(r.flip, 1);
}

// dt_step is rounded to a divisor of 2000 samples: 150 samples (0.0125 s)
// become 125, anything above 2000 becomes 2000.
TEST(Pi4Sync, StepRoundsToDivisorOfSymbol) {
  struct step_case {
    double step;
    int start;  // samples
  };
  // Each start is a multiple of the rounded step: 1125 = 9 * 125, 1200 = 6 * 200, 4000 = 2 * 2000.
  // With an unrounded step of 150, sample 1125 would lie halfway between two positions and could
  // not be returned exactly.
  const step_case cases[] = {{0.0125, 1125}, {1.0 / 60, 1200}, {1.0, 4000}, {0.25, 2000}};
  for (const step_case& c : cases) {
    std::vector<double> x = clean(25.5, c.start / 12000.0, kF0);
    // A span of 0.6 s is 7200 samples, enough to reach the latest start, 4000.
    sync_result r = run_sync(x, kF0, 20, 0.6, c.step);
    ASSERT_EQ(r.rc, 0) << c.step;
    EXPECT_EQ(r.dt, c.start / 12000.0) << c.step;
  }
}

// The tone-0 window is clamped to bins 0 ... 3615 (tone 3 at bin 4095).
TEST(Pi4Sync, BinWindowClamps) {
  {
    std::vector<double> x = clean(24.5, 0.0, 2 * kBin);
    // 10 Hz either side of 0 would begin at negative bins; the clamped window still has to contain
    // bin 2, at 2.93 Hz.
    sync_result r = run_sync(x, 0.0, 10.0, 0.0, 1.0 / 60);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.f0, 2 * kBin);
  }
  {
    std::vector<double> x = clean(24.5, 0.0, 3615 * kBin);
    // The window asked for is 4900 to 6100 Hz, while bin 3615 is at 5295.4 Hz, so the signal sits
    // on the last bin left after clamping.
    sync_result r = run_sync(x, 5500.0, 600.0, 0.0, 1.0 / 60);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.f0, 3615 * kBin);
    EXPECT_EQ(run_sync(x, 6000.0, 10.0, 0.0, 1.0 / 60).rc, -1);  // window above bin 3615
    EXPECT_EQ(run_sync(x, 100.0, -10.0, 0.0, 1.0 / 60).rc, -1);  // empty window
  }
}

TEST(Pi4Sync, NeedsOneWholeTransmissionAndASpan) {
  std::vector<double> x = clean(24.5, 0.0, kF0);
  std::vector<double> exact(x.begin(), x.begin() + 292000);
  // Exactly 292000 samples leave start 0 as the one possible position. The 2 s span is cut to what
  // the recording holds and does not cause a failure.
  EXPECT_EQ(run_sync(exact, kF0, 50, 2.0, 1.0 / 60).rc, 0);
  std::vector<double> short_by_one(x.begin(), x.begin() + 291999);
  EXPECT_EQ(run_sync(short_by_one, kF0, 50, 2.0, 1.0 / 60).rc, -1);
  // nearest(-0.01 * 12000) / 200 + 1 = 1 position; -0.02 s gives none.
  EXPECT_EQ(run_sync(x, kF0, 50, -0.01, 1.0 / 60).rc, 0);
  // -0.02 s is -240 samples; -240 / 200 truncates to -1, and adding 1 leaves no position.
  EXPECT_EQ(run_sync(x, kF0, 50, -0.02, 1.0 / 60).rc, -1);
  std::vector<double> none;
  // The null outputs also check that the length is refused before any result is written.
  EXPECT_EQ(pi4_sync(none.data(), 0, kF0, 50, 2.0, 1.0 / 60, nullptr, nullptr, nullptr, nullptr),
            -1);
}

TEST(Pi4Sync, FailureLeavesOutputsUntouched) {
  // 100000 samples are fewer than one transmission, so the search fails whatever they contain.
  std::vector<double> x(100000, 0.0);
  sync_result r = run_sync(x, kF0, 50, 2.0, 1.0 / 60);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.dt, -1);
  EXPECT_EQ(r.f0, -1);
  EXPECT_EQ(r.peak, -1);
  EXPECT_EQ(r.flip, 0);
}

// Concurrent searches (plans made under the planner lock, constant weights)
// give the same result as one alone.
TEST(Pi4Sync, ConcurrentSearchesAgree) {
  // 0.25 s is 3000 samples, 15 whole steps, so the start can be compared exactly at the end.
  std::vector<double> x = clean(25.0, 0.25, kF0);
  pi4synth_add_noise(x, 0.5, 3);
  const sync_result alone = run_sync(x, kF0, 60, 0.5, 1.0 / 60);
  ASSERT_EQ(alone.rc, 0);
  // Sized before the threads start, so each writes its own element and the vector does not
  // reallocate under them. The recording is shared but only read.
  std::vector<sync_result> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] { got[t] = run_sync(x, kF0, 60, 0.5, 1.0 / 60); });
  // All threads are joined before the results are read; destroying a thread that is still joinable
  // would end the program.
  for (std::thread& th : threads) th.join();
  for (const sync_result& r : got) {
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.dt, alone.dt);
    EXPECT_EQ(r.f0, alone.f0);
    // Compared without tolerance: the peak must be the same double, so the arithmetic may not
    // depend on which thread runs it.
    EXPECT_EQ(r.peak, alone.peak);
    EXPECT_EQ(r.flip, alone.flip);
  }
  EXPECT_EQ(alone.dt, 0.25);
}

// The count alone would accept a shifted or reordered vector, so three single positions are
// checked as well.
TEST(Pi4Sync, SyncVectorHas72Ones) {
  int ones = 0;
  for (int i = 0; i < 146; i++) {
    ASSERT_LE(PI4_SYNCVEC[i], 1);
    ones += PI4_SYNCVEC[i];
  }
  EXPECT_EQ(ones, 72);
  EXPECT_EQ(PI4_SYNCVEC[2], 1);
  EXPECT_EQ(PI4_SYNCVEC[145], 1);
  EXPECT_EQ(PI4_SYNCVEC[140], 0);
}

}  // namespace
