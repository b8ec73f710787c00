// The prepared whole-recording search against the one-shot pi4_sync: every
// window must give the same result code and bit-identical outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pi4/pi4dec.h"
#include "pi4/pi4demod.h"
#include "pi4/pi4sync.h"
#include "synth/pi4synth.h"

namespace {

constexpr double kBin = 12000.0 / 8192.0;
constexpr double kStep = 1.0 / 60;

struct result {
  int rc = -2;
  double dt = -7, f0 = -7, peak = -7;
  int flip = 7;
  bool operator==(const result&) const = default;
};

std::string show(const result& r) {
  return "rc " + std::to_string(r.rc) + " dt " + std::to_string(r.dt) + " f0 " +
         std::to_string(r.f0) + " peak " + std::to_string(r.peak) + " flip " +
         std::to_string(r.flip);
}

struct window {
  int offset;   // samples
  double span;  // s
};

result literal(const std::vector<double>& x, double f0c, double tol, double step, const window& w) {
  result r;
  r.rc = pi4_sync(x.data() + w.offset, static_cast<int>(x.size()) - w.offset, f0c, tol, w.span,
                  step, &r.dt, &r.f0, &r.peak, &r.flip);
  return r;
}

result prepared(pi4_sync_search* ps, const window& w) {
  result r;
  r.rc = pi4_sync_search_find(ps, w.offset, w.span, &r.dt, &r.f0, &r.peak, &r.flip);
  return r;
}

// Compares every window, in the given order (the search grows lazily, so the
// order matters for the prepared side).
void compare(const std::vector<double>& x, double f0c, double tol, double step,
             const std::vector<window>& windows) {
  pi4_sync_search* ps = nullptr;
  ASSERT_EQ(pi4_sync_search_create(x.data(), static_cast<int>(x.size()), f0c, tol, step, &ps), 0);
  for (const window& w : windows) {
    result a = literal(x, f0c, tol, step, w);
    result b = prepared(ps, w);
    EXPECT_TRUE(a == b) << "offset " << w.offset << " span " << w.span << "\n literal  " << show(a)
                        << "\n prepared " << show(b);
  }
  pi4_sync_search_free(ps);
}

// xorshift for window choices.
struct rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Three cycles of unequal strength in noise, 75 s.
std::vector<double> three_cycles() {
  std::vector<double> x(75 * 12000, 0.0);
  const double starts[] = {1.0, 26.0, 50.5};
  const double amps[] = {0.06, 0.09, 0.07};
  const char* texts[] = {"K1ABC", "K1ABC", "DL2XYZ"};
  for (int n = 0; n < 3; n++) {
    pi4synth_tx tx;
    tx.text = texts[n];
    tx.start = starts[n];
    tx.f0 = 682.8125 + 3.3 * n;
    tx.amplitude = amps[n];
    pi4synth_add_real(x, 12000, tx);
  }
  pi4synth_add_noise(x, 0.5, 5);
  return x;
}

TEST(Pi4SyncSearch, CycleSearchWindowsMatchLiteral) {
  std::vector<double> x = three_cycles();
  const int n = static_cast<int>(x.size());
  const double rest = (n - 292000) / 12000.0 - 0.1;
  // The first-spot window, the whole rest, the windows that splitting leaves
  // around each cycle (edges on whole steps), and the empty tail.
  std::vector<window> ws = {
      {0, 2.0},      {0, rest},     {0, 0.0},          {12000, rest - 1.0}, {304000, 20.0},
      {604000, 2.0}, {316000, 0.0}, {n - 292000, 0.0}, {n - 291800, 5.0},   {n, 1.0},
      {0, -0.02},    {0, -0.01},    {200, 1e9},
  };
  compare(x, 800 - 117.1875, 150, kStep, ws);
}

// Window splitting as the cycle search does it, in seconds: after a spot at
// DT found in (a, b), search (a, DT - 24.333...) and (DT + 24.333..., b). Every
// window edge lands on a whole 200-sample step, and every window's result
// equals the one-shot search's.
TEST(Pi4SyncSearch, SplitWindowsStayOnTheGridAndMatchLiteral) {
  std::vector<double> x = three_cycles();
  const int n = static_cast<int>(x.size());
  const std::vector<float> xf(x.begin(), x.end());
  const double f0c = 800 - 117.1875, tol = 100;
  pi4_sync_search* ps = nullptr;
  ASSERT_EQ(pi4_sync_search_create(x.data(), n, f0c, tol, kStep, &ps), 0);
  std::vector<std::pair<double, double>> stack = {{0.0, n / 12000.0 - PI4_TX_SECONDS - 0.1}};
  std::vector<double> found;
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (a > b) continue;
    const int offset = static_cast<int>(std::llround(a * 12000));
    EXPECT_EQ(offset % 200, 0) << a;
    const window w{offset, b - a};
    result lit = literal(x, f0c, tol, kStep, w);
    result pre = prepared(ps, w);
    EXPECT_TRUE(lit == pre) << "offset " << w.offset << " span " << w.span << "\n literal  "
                            << show(lit) << "\n prepared " << show(pre);
    if (pre.rc != 0) continue;
    const double dt = pre.dt + a;
    float m[146];
    char msg[9];
    if (pi4_symbol_metrics(xf.data(), n, dt, pre.f0, pre.flip, m) != 0 ||
        pi4_decode_message(m, msg, nullptr) != 0)
      continue;  // nothing decodable: stop splitting
    found.push_back(dt);
    stack.push_back({dt + PI4_TX_SECONDS, b});
    stack.push_back({a, dt - PI4_TX_SECONDS});
  }
  pi4_sync_search_free(ps);
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NEAR(found[0], 1.0, 0.02);
  EXPECT_NEAR(found[1], 26.0, 0.02);
  EXPECT_NEAR(found[2], 50.5, 0.02);
}

TEST(Pi4SyncSearch, OffGridWindowsMatchLiteral) {
  std::vector<double> x = three_cycles();
  rng r{0x9E3779B97F4A7C15ull};
  std::vector<window> ws;
  for (int k = 0; k < 8; k++) {
    int offset = static_cast<int>(r.next() % 400000);
    double span = static_cast<double>(r.next() % 2000) / 100.0;
    ws.push_back({offset, span});
  }
  compare(x, 800 - 117.1875, 60, kStep, ws);
}

TEST(Pi4SyncSearch, OtherStepsAndWindowsMatchLiteral) {
  std::vector<double> x = three_cycles();
  compare(x, 700.0, 40, 0.0125, {{0, 3.0}, {125 * 97, 4.0}, {1000, 2.0}, {300000, 1.5}});
  compare(x, 690.0, 30, 0.1, {{0, 30.0}, {2000, 5.0}});
  compare(x, 0.0, 30, kStep, {{0, 3.0}});      // window clamped at bin 0
  compare(x, 5500.0, 400, kStep, {{0, 1.0}});  // clamped at bin 3615
  compare(x, 6000.0, 10, kStep, {{0, 1.0}});   // empty bin window
}

// Ties go to the earliest time, then to the lowest bin. Silence ties every
// hypothesis at 0; two bit-identical transmissions tie across positions.
TEST(Pi4SyncSearch, TiesMatchLiteral) {
  std::vector<double> silence(40 * 12000, 0.0);
  compare(silence, 682.8125, 100, kStep, {{0, 10.0}, {4000, 3.0}, {1234, 2.0}});
  pi4_sync_search* ps = nullptr;
  ASSERT_EQ(pi4_sync_search_create(silence.data(), static_cast<int>(silence.size()), 682.8125, 100,
                                   kStep, &ps),
            0);
  result b = prepared(ps, {4000, 3.0});
  pi4_sync_search_free(ps);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.dt, 0.0);
  EXPECT_EQ(b.f0, 398 * kBin);  // nearest(582.8125 / 1.46484375)
  EXPECT_EQ(b.flip, 1);

  std::vector<double> twins(70 * 12000, 0.0);
  for (double start : {1.0, 40.0}) {
    pi4synth_tx tx;
    tx.start = start;
    tx.f0 = 466 * kBin;
    tx.continuous_phase = false;  // every symbol restarts: the two copies are identical
    pi4synth_add_real(twins, 12000, tx);
  }
  compare(twins, 466 * kBin, 20, kStep, {{0, 45.0}, {12000, 40.0}});
  ps = nullptr;
  ASSERT_EQ(pi4_sync_search_create(twins.data(), static_cast<int>(twins.size()), 466 * kBin, 20,
                                   kStep, &ps),
            0);
  result t = prepared(ps, {0, 45.0});
  pi4_sync_search_free(ps);
  ASSERT_EQ(t.rc, 0);
  EXPECT_EQ(t.dt, 1.0);
  EXPECT_EQ(t.f0, 466 * kBin);
}

TEST(Pi4SyncSearch, RejectsBadArguments) {
  std::vector<double> x(300000, 0.0);
  pi4_sync_search* ps = reinterpret_cast<pi4_sync_search*>(&x);
  EXPECT_EQ(pi4_sync_search_create(x.data(), -1, 682.8, 100, kStep, &ps), -1);
  EXPECT_EQ(ps, nullptr);
  ASSERT_EQ(pi4_sync_search_create(x.data(), 300000, 682.8, 100, kStep, &ps), 0);
  double dt = 5, f0 = 5, peak = 5;
  int flip = 5;
  EXPECT_EQ(pi4_sync_search_find(ps, -200, 1.0, &dt, &f0, &peak, &flip), -1);
  EXPECT_EQ(pi4_sync_search_find(ps, 300200, 1.0, &dt, &f0, &peak, &flip), -1);
  EXPECT_EQ(dt, 5);
  EXPECT_EQ(flip, 5);
  EXPECT_EQ(pi4_sync_search_find(nullptr, 0, 1.0, &dt, &f0, &peak, &flip), -1);
  pi4_sync_search_free(ps);
  pi4_sync_search_free(nullptr);
}

}  // namespace
