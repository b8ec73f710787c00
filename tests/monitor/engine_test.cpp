// The monitor's engine with a stand-in decoder that "finds" a list of
// transmissions: each sample holds its own index in the stream, so the
// decoder knows where its window lies and reports the transmissions that the
// window's time limits let through, as a real decoder would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/nvmon.h"

namespace {

constexpr int kRate = 100;  // the engine works at any rate; this keeps streams cheap

struct tx {
  double start;  // s from the stream's first sample
  double length; // s
  double freq;
  int family;
  const char* call;
};

std::vector<tx> g_txs;
int g_calls = 0;

// Reports every listed transmission of the window's families that has at
// least 80 % of its length inside the window and passes its start and end
// limits; the start carries a small error that differs from window to window.
int fake_decode(const double* x, long count, int rate, const nv_params* p, nv_spot* spots,
                int capacity) {
  ++g_calls;
  const double t0 = x[0] / rate;
  const double dur = static_cast<double>(count) / rate;
  int n = 0;
  for (const tx& t : g_txs) {
    if (!(t.family & p->protocols)) continue;
    const double a = t.start - t0, b = a + t.length;
    const double inside = std::min(b, dur) - std::max(a, 0.0);
    if (inside < 0.8 * t.length) continue;
    if (a < p->start_min || (p->start_max >= 0 && a > p->start_max)) continue;
    if (b < p->end_min || (p->end_max >= 0 && b > p->end_max)) continue;
    if (n == capacity) break;
    nv_spot& s = spots[n++];
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.call, sizeof s.call, "%s", t.call);
    s.dt = a + 0.01 * std::sin(t0);
    s.freq = t.freq + 0.3 * std::cos(t0);
    s.family = t.family;
  }
  return n;
}

struct seen {
  nv_spot spot;
  double at;  // s of audio pushed when it was handed out
};

struct collector {
  nvmon* mon = nullptr;
  std::vector<seen> got;
};

int collect(void* user, const nv_spot* s) {
  collector* c = static_cast<collector*>(user);
  c->got.push_back({*s, static_cast<double>(nvmon_samples(c->mon)) / kRate});
  return 0;
}

nvmon_family make_family(const char* name, int bits, double frame, double chip, double step,
                         double guard) {
  nvmon_family f{};
  f.name = name;
  f.decode = fake_decode;
  nv_params_default(&f.params);
  f.params.protocols = bits;
  f.frame_s = frame;
  f.short_frame_s = frame;
  f.chip_s = chip;
  f.step_s = step;
  f.guard_s = guard;
  return f;
}

// OPERA Op05, NOLVA S+L and PI4 with the schedules nvmon uses.
std::vector<nvmon_family> families() {
  std::vector<nvmon_family> f;
  f.push_back(make_family("OPERA", 1, 30.592, 0.128, 15, 0.512));
  nvmon_family nv = make_family("NOLVA", 6, 41.088, 0.128, 15, 0.512);
  nv.short_frame_s = 30.592;
  nv.hold_short_s = 41.088;
  nv.short_bit = 2;
  f.push_back(nv);
  f.push_back(make_family("PI4", 8, 24.333333333333332, 1.0 / 6, 15, 0.5));
  return f;
}

// Feeds `seconds` of stream in pieces of the given sizes (cycled).
std::vector<seen> run_stream(double seconds, const std::vector<long>& pieces) {
  const std::vector<nvmon_family> f = families();
  collector c;
  c.mon = nvmon_create(kRate, f.data(), static_cast<int>(f.size()), collect, &c);
  EXPECT_NE(c.mon, nullptr);
  const long total = std::lround(seconds * kRate);
  std::vector<double> x;
  long pos = 0;
  for (size_t k = 0; pos < total; ++k) {
    const long m = std::min(pieces[k % pieces.size()], total - pos);
    x.resize(static_cast<size_t>(m));
    for (long i = 0; i < m; ++i) x[static_cast<size_t>(i)] = static_cast<double>(pos + i);
    EXPECT_EQ(nvmon_push(c.mon, x.data(), m), 0);
    pos += m;
  }
  EXPECT_EQ(nvmon_finish(c.mon), 0);
  EXPECT_EQ(nvmon_spot_count(c.mon), static_cast<long>(c.got.size()));
  nvmon_destroy(c.mon);
  return c.got;
}

const double kLongest = 41.088;

// Transmissions of all families at many times: on and around the 15-s window
// ends, one before the stream's start, one cut off by its end, the same
// callsign back to back, two families at one time.
std::vector<tx> schedule() {
  std::vector<tx> t;
  const double op = 30.592, nl = 41.088, pi = 24.333333333333332;
  t.push_back({-3.0, op, 1500, 1, "Q1AA"});              // began before the stream
  for (double s : {14.9, 29.5, 45.0, 61.3, 74.2, 88.9, 104.4})
    t.push_back({s + 200.0, op, 1400 + s, 1, "Q2BB"});   // ends on / near window ends
  t.push_back({400.0, op, 1500, 1, "Q3CC"});
  t.push_back({400.0 + op, op, 1500, 1, "Q3CC"});        // the same callsign one frame later
  t.push_back({500.0, op, 1500, 2, "Q4DD"});             // NOLVA-S
  t.push_back({515.2, nl, 1600, 4, "Q5EE"});             // NOLVA-L
  t.push_back({600.0, nl, 1550, 4, "Q6FF"});
  t.push_back({600.0, op, 1450, 2, "Q7GG"});             // S beside an L starting with it
  for (int k = 0; k < 6; ++k) t.push_back({61.0 + 60 * k, pi, 800, 8, "Q8HH"});
  t.push_back({1160.0, op, 1500, 1, "Q9JJ"});            // 10 of 30.6 s before the end: lost
  t.push_back({1170.0 - 0.85 * op, op, 1700, 1, "Q9KK"}); // 85 % before the end: decoded at the end
  return t;
}

TEST(MonitorEngine, EveryTransmissionOnceOnTimeWhateverThePieces) {
  g_txs = schedule();
  const double stream = 1170.0;
  std::vector<seen> first;
  for (const std::vector<long>& pieces :
       {std::vector<long>{117000}, std::vector<long>{1, 7, 4096, 333}, std::vector<long>{1500}}) {
    SCOPED_TRACE(pieces.size());
    const std::vector<seen> got = run_stream(stream, pieces);
    for (const tx& t : g_txs) {
      SCOPED_TRACE(std::string(t.call) + " at " + std::to_string(t.start));
      int hits = 0;
      for (const seen& s : got) {
        if (s.spot.family != t.family || std::strcmp(s.spot.call, t.call) != 0 ||
            std::fabs(s.spot.dt - t.start) > 0.05)
          continue;
        ++hits;
        const double end = t.start + t.length;
        EXPECT_GE(s.at, std::min(end, stream));
        // One step and 1.5 guards at most, a NOLVA-S frame up to the longer frame's end.
        const double hold = t.family == 2 ? kLongest - t.length : 0.0;
        EXPECT_LE(s.at, std::min(end + hold + 15.0 + 0.77, stream) + 1e-6);
        // A short frame waits until a long one starting with it would be whole.
        if (t.family == 2) {
          EXPECT_GE(s.at, t.start + kLongest + 0.512);
        }
      }
      const bool lost = std::strcmp(t.call, "Q9JJ") == 0;
      EXPECT_EQ(hits, lost ? 0 : 1);
    }
    EXPECT_EQ(got.size(), g_txs.size() - 1);
    // Within one window end the spots come in ascending dt.
    for (size_t k = 1; k < got.size(); ++k)
      if (got[k].at == got[k - 1].at) {
        EXPECT_LE(got[k - 1].spot.dt, got[k].spot.dt);
      }
    if (first.empty()) {
      first = got;
    } else {
      ASSERT_EQ(got.size(), first.size());
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(std::memcmp(&got[k].spot, &first[k].spot, sizeof(nv_spot)), 0);
        EXPECT_EQ(got[k].at, first[k].at);
      }
    }
  }
}

TEST(MonitorEngine, WindowsHaveTheirLengthAndStep) {
  g_txs.clear();
  g_calls = 0;
  const std::vector<seen> got = run_stream(600.0, {4000});
  EXPECT_TRUE(got.empty());
  // 40 window ends per family (the first OPERA and NOLVA ones, and the first
  // two PI4 ones, are too short to decode), plus the final decode.
  EXPECT_EQ(g_calls, (40 - 1 + 1) + (40 - 1 + 1) + (40 - 1 + 1));
  const std::vector<nvmon_family> f = families();
  EXPECT_NEAR(nvmon_window_s(&f[0]), 30.592 + 15 + 1.536, 1e-9);
  EXPECT_NEAR(nvmon_window_s(&f[1]), 41.088 + 15 + 1.536, 1e-9);
  EXPECT_NEAR(nvmon_window_s(&f[2]), 24.333333333333332 + 15 + 1.5, 1e-9);
}

TEST(MonitorEngine, RefusesInvalidSetups) {
  std::vector<nvmon_family> f = families();
  EXPECT_EQ(nvmon_create(0, f.data(), 3, nullptr, nullptr), nullptr);
  EXPECT_EQ(nvmon_create(kRate, f.data(), 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(nvmon_create(kRate, nullptr, 3, nullptr, nullptr), nullptr);
  f[1].decode = nullptr;
  EXPECT_EQ(nvmon_create(kRate, f.data(), 3, nullptr, nullptr), nullptr);
  f = families();
  f[2].step_s = 0;
  EXPECT_EQ(nvmon_create(kRate, f.data(), 3, nullptr, nullptr), nullptr);
  nvmon* mon = nvmon_create(kRate, families().data(), 3, nullptr, nullptr);
  ASSERT_NE(mon, nullptr);
  EXPECT_EQ(nvmon_push(mon, nullptr, 5), -1);
  EXPECT_EQ(nvmon_push(mon, nullptr, 0), 0);
  EXPECT_EQ(nvmon_finish(mon), 0);
  nvmon_destroy(mon);
  nvmon_destroy(nullptr);
}

}  // namespace
