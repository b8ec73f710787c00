// The windowed decoder: window plan and window parameters, frames at the
// boundaries between windows' shares of the frame starts, and recordings no
// longer than one window, which must come out exactly as the whole-file path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "opera/nvcdeep.h"
#include "windows_support.h"

using namespace wintest;

namespace {

nv_window_plan plan_for(int rate) {
  const nv_params p = opera_params();
  nv_window_plan plan;
  EXPECT_EQ(nv_window_geometry(&p, rate, &plan), 0);
  return plan;
}

// Runs `f` with standard error going to a file and returns what was written.
template <class F>
std::string capture_stderr(F&& f) {
  char path[] = "/tmp/nvwin_errXXXXXX";
  const int fd = mkstemp(path);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(fd, 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  unlink(path);
  return text;
}

}  // namespace

TEST(WindowPlan, SevenFramesOverlappingByOneFrameAndTwoGuards) {
  const nv_window_plan plan = plan_for(kRate);
  // Starts on the 16-steps-per-chip grid: 64 samples at 8000 Hz.
  EXPECT_EQ(plan.step % 64, 0);
  EXPECT_NEAR(static_cast<double>(plan.length) / kRate, 7 * kFrame, 0.01);
  EXPECT_NEAR(static_cast<double>(plan.overlap) / kRate, kFrame + 24 * kChip, 1e-3);
  EXPECT_EQ(plan.length, plan.step + plan.overlap);
  EXPECT_DOUBLE_EQ(plan.guard_s, 12 * kChip);
  EXPECT_DOUBLE_EQ(plan.margin_s, kChip);
  // A frame starting anywhere in a share, margins included, lies inside its
  // window with room for the refinement.
  EXPECT_GT(static_cast<double>(plan.overlap) / kRate, kFrame + plan.guard_s + plan.margin_s);
  // No time grid at 11025 Hz: whole samples.
  EXPECT_GT(plan_for(11025).step, 0);
  // At high rates a window holds at most 22 million samples (seven Op05
  // frames still fit at 100 kHz), never less than twice the overlap.
  EXPECT_NEAR(static_cast<double>(plan_for(100000).length) / 100000, 7 * kFrame, 0.01);
  const nv_window_plan fast = plan_for(192000);
  EXPECT_LE(fast.length, 22000000);
  EXPECT_GT(fast.length, 21900000);
  EXPECT_EQ(fast.length, fast.step + fast.overlap);
  const nv_window_plan huge = plan_for(2400000);
  EXPECT_GE(huge.length, 2 * huge.overlap - 19200);  // less at most one step of its time grid
  EXPECT_GT(huge.step, 0);
  nv_params p = opera_params();
  p.mode = 0;
  nv_window_plan bad;
  EXPECT_EQ(nv_window_geometry(&p, kRate, &bad), -1);
  EXPECT_EQ(nv_window_geometry(&p, 0, &bad), -1);
}

struct share_case {
  const char* what;
  double start_min, start_max, end_min, end_max;  // whole-file time
  double t0, lo, hi;                              // window start and share
  int skip;
  double w_start_min, w_start_max, w_end_min, w_end_max;  // window time
};

constexpr double kOpen = HUGE_VAL;

const share_case kShares[] = {
    {"defaults, inner window", -1e9, -1, -1e9, -1, 100, 101.4, 282, 0, 1.4, 182, -1e9 - 100, -1},
    {"defaults, last window", -1e9, -1, -1e9, -1, 100, 101.4, kOpen, 0, 1.4, -1, -1e9 - 100, -1},
    {"defaults, first window", -1e9, -1, -1e9, -1, 0, -kOpen, 182, 0, -1e9, 182, -1e9, -1},
    {"-d 150:200 inside", 150, 200, -1e9, -1, 100, 101.4, 282, 0, 50, 100, -1e9 - 100, -1},
    {"-d 300: after the share", 300, -1, -1e9, -1, 100, 101.4, 282, 1, 0, 0, 0, 0},
    {"-d 50 before the share", -1e9, 50, -1e9, -1, 100, 101.4, 282, 1, 0, 0, 0, 0},
    {"-e 42:45 before the window", -1e9, -1, 42, 45, 100, 101.4, 282, 1, 0, 0, 0, 0},
    {"-e 150:250", -1e9, -1, 150, 250, 100, 101.4, 282, 0, 1.4, 182, 50, 150},
    {"-d 0 on the first window", -1e9, 0, -1e9, -1, 0, -kOpen, 182, 0, -1e9, 0, -1e9, -1},
};

class WindowShare : public ::testing::TestWithParam<share_case> {};

TEST_P(WindowShare, StartAndEndWindowsMoveToWindowTime) {
  const share_case& c = GetParam();
  nv_params p = opera_params();
  p.start_min = c.start_min;
  p.start_max = c.start_max;
  p.end_min = c.end_min;
  p.end_max = c.end_max;
  nv_params w;
  ASSERT_EQ(nv_window_params(&p, c.t0, c.lo, c.hi, &w), c.skip);
  if (c.skip) return;
  EXPECT_NEAR(w.start_min, c.w_start_min, 1e-6);
  EXPECT_NEAR(w.start_max, c.w_start_max, 1e-6);
  EXPECT_NEAR(w.end_min, c.w_end_min, 1e-6);
  EXPECT_NEAR(w.end_max, c.w_end_max, 1e-6);
  EXPECT_EQ(w.freq, p.freq);
  EXPECT_EQ(w.max_candidates, p.max_candidates);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowShare, ::testing::ValuesIn(kShares),
                         [](const ::testing::TestParamInfo<share_case>& i) {
                           std::string n;
                           for (const char* s = i.param.what; *s; ++s)
                             n += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                           return n;
                         });

TEST(Windows, FramesAtShareBoundariesAreReportedOnceAndNeighboursOfOneCallsignBoth) {
  const nv_window_plan plan = plan_for(kRate);
  const double a1 = static_cast<double>(plan.step) / kRate;  // second window's first sample
  const double b1 = a1 + plan.guard_s;                       // boundary of the two shares
  const std::vector<frame> frames = {
      // One callsign three times, a frame and a little apart: the middle one
      // starts inside both shares' margins (found from both sides), the
      // first only in the first share, the last only in the second.
      {"DL1ABC", b1 - 0.03 - kFrame - 0.4, 1450, -14},
      {"DL1ABC", b1 - 0.03, 1450, -14},
      {"DL1ABC", b1 - 0.03 + kFrame + 0.5, 1450, -14},
      // Across the first sample of the second window (first share).
      {"K1ABC", a1 - 1.0, 1620, -14},
      // Just past the boundary, within the margin of both shares.
      {"G4XYZ", b1 + 0.06, 1320, -14},
  };
  std::vector<double> x;
  ASSERT_TRUE(make_recording(400, frames, 4242, &x));
  std::vector<nv_spot> spots;
  int windows = 0;
  const int n = decode_windows(x, opera_params(), &spots, &windows);
  EXPECT_EQ(windows, 3);
  EXPECT_EQ(n, 5);
  int unmatched = 0;
  const std::vector<int> found = matches(frames, spots, &unmatched);
  for (std::size_t k = 0; k < frames.size(); ++k)
    EXPECT_EQ(found[k], 1) << frames[k].call << " at " << frames[k].start << " s";
  EXPECT_EQ(unmatched, 0);
  for (std::size_t k = 1; k < spots.size(); ++k) EXPECT_LE(spots[k - 1].dt, spots[k].dt);
  // The entry point on the whole array windows it the same way; a smaller
  // spot array gets the earliest spots.
  const nv_params p = opera_params();
  nv_spot direct[8];
  ASSERT_EQ(nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, direct, 8), 5);
  EXPECT_EQ(std::memcmp(direct, spots.data(), 5 * sizeof(nv_spot)), 0);
  ASSERT_EQ(nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, direct, 2), 2);
  EXPECT_EQ(std::memcmp(direct, spots.data(), 2 * sizeof(nv_spot)), 0);
}

// A strong frame of the first share runs on into the second window; there
// the rest of it must not use up the candidates or hide the weaker frames
// of its carrier that follow, as in one piece it would not.
TEST(Windows, AStrongFrameFromTheWindowBeforeHidesNothingAfterIt) {
  const nv_window_plan plan = plan_for(kRate);
  const double a1 = static_cast<double>(plan.step) / kRate;  // second window's first sample
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<frame> frames = {
        {"IK2ABC", a1 - 8.3, 1500, -6},
        {"IK2ABC", a1 - 8.3 + 41.9, 1500, -15},
        {"G4XYZ", a1 + 2.0, 1560, -15},
    };
    std::vector<double> x;
    ASSERT_TRUE(make_recording(a1 + 120, frames, seed, &x));
    std::vector<nv_spot> spots;
    int windows = 0;
    decode_windows(x, opera_params(), &spots, &windows);
    EXPECT_EQ(windows, 2);
    int unmatched = 0;
    const std::vector<int> found = matches(frames, spots, &unmatched);
    for (std::size_t k = 0; k < frames.size(); ++k)
      EXPECT_EQ(found[k], 1) << frames[k].call << " at " << frames[k].start << " s";
    EXPECT_EQ(unmatched, 0);
  }
}

TEST(Windows, NoLongerThanOneWindowIsTheWholeFilePathWithEveryDiagnostic) {
  // 120 s with three frames, one of them only deep-search strength, and the
  // deep search on: spots and the whole -D text as nv_decode_real gives them.
  const std::vector<frame> frames = {{"DL1ABC", 5.2, 1523, -15},
                                     {"K1ABC", 40.7, 1380, -16},
                                     {"G4XYZ", 80.3, 1610, -27}};
  std::vector<double> x;
  ASSERT_TRUE(make_recording(120, frames, 77, &x));
  nvc_known known[3];
  ASSERT_EQ(nvc_known_init("DL1ABC", &known[0]), 0);
  ASSERT_EQ(nvc_known_init("G4XYZ", &known[1]), 0);
  ASSERT_EQ(nvc_known_init("PA3XYZ", &known[2]), 0);
  nv_params p = opera_params();
  p.known = known;
  p.known_count = 3;
  p.diagnostics = 1;

  std::vector<nv_spot> whole(4096);
  int n_whole = 0;
  const std::string err_whole = capture_stderr([&] {
    n_whole = nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, whole.data(), 4096);
  });
  std::vector<nv_spot> win;
  int n_win = 0, windows = 0;
  const std::string err_win = capture_stderr([&] { n_win = decode_windows(x, p, &win, &windows); });
  EXPECT_EQ(windows, 1);
  ASSERT_GE(n_whole, 3);
  ASSERT_EQ(n_win, n_whole);
  EXPECT_EQ(std::memcmp(win.data(), whole.data(), sizeof(nv_spot) * static_cast<std::size_t>(n_win)),
            0);
  EXPECT_EQ(err_win, err_whole);
  EXPECT_NE(err_whole.find("Deep search:"), std::string::npos);
}

namespace {

long failing_read(void* ctx, long first, long n, double* i, double* q) {
  return first > 0 ? -1 : array_read(ctx, first, n, i, q);
}

}  // namespace

TEST(Windows, AReadErrorEndsTheRunAndALengthUnknownIsReadToItsEnd) {
  const std::vector<frame> frames = {{"DL1ABC", 250.0, 1450, -14}};
  std::vector<double> x;
  ASSERT_TRUE(make_recording(300, frames, 5, &x));
  const nv_params p = opera_params();
  array_source src{&x};
  nv_spot_list list{};
  const nv_window_io bad{failing_read, array_decode, &src};
  EXPECT_EQ(nv_decode_windows(static_cast<long>(x.size()), kRate, 0, &p, &bad, 64, &list), -2);
  nv_spot_list_free(&list);
  // Without a length the windows run on until a read comes back short.
  const nv_window_io io{array_read, array_decode, &src};
  EXPECT_EQ(nv_decode_windows(-1, kRate, 0, &p, &io, 64, &list), 1);
  ASSERT_EQ(list.count, 1);
  EXPECT_NEAR(list.spots[0].dt, 250.0, 0.1);
  nv_spot_list_free(&list);
}
