// The deep search on band content that is not white noise, and at starts a
// frame cannot have.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "opera/nvcdeep.h"
#include "pipeline/nvpipe.h"
#include "pipeline/opera/opera_synth.h"

namespace {

using opera_test::beacon;

constexpr int kRate = 8000;

// The 256 listed callsigns of the interference corpus.
std::vector<nvc_known> listed256() {
  std::ifstream in(std::string(NV_SOURCE_DIR) + "/tests/data/calls256.txt");
  std::vector<nvc_known> known;
  std::string call;
  while (in >> call) {
    nvc_known e;
    if (nvc_known_init(call.c_str(), &e) == 0) known.push_back(e);
  }
  return known;
}

std::vector<nv_spot> decode(const std::vector<double>& x, const std::vector<nvc_known>& known) {
  nv_params p;
  nv_params_default(&p);
  p.protocols = NV_FAMILY_OPERA_BIT;
  p.known = known.data();
  p.known_count = static_cast<int>(known.size());
  std::vector<nv_spot> spots(64);
  const int n = nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
  EXPECT_GE(n, 0);
  spots.resize(n > 0 ? n : 0);
  return spots;
}

// Noise whose level steps by +8 dB over part of a minute, as when a noise
// source comes on or the receiver's gain jumps: a noise figure per bin over
// the whole recording is too low there, and the deep search read 256
// listed callsigns into each of these.
TEST(OperaBand, NoiseStepsHoldNoListedFrame) {
  const std::vector<nvc_known> known = listed256();
  ASSERT_EQ(known.size(), 256u);
  struct step {
    double from, to;  // s, the louder part
    std::uint64_t seed;
  };
  for (const step& st : {step{0, 15, 1}, step{20, 30, 4}, step{45, 60, 1}}) {
    std::vector<double> x = opera_test::recording(0.5, kRate, 60, {}, st.seed, 0.0316);
    const double g = std::pow(10.0, 8.0 / 20.0);
    for (size_t n = static_cast<size_t>(st.from * kRate); n < x.size() && n < st.to * kRate; ++n)
      x[n] *= g;
    for (const nv_spot& sp : decode(x, known))
      ADD_FAILURE() << "louder from " << st.from << " to " << st.to << " s: " << sp.call << " at "
                    << sp.dt << " s, " << sp.freq << " Hz, " << sp.snr << " dB";
  }
}

// A listed frame that starts before the recording: found while at most the
// missing fraction (0.2) of it is outside, at its own start; not reported
// when more is outside, nor when it lies wholly before the recording. No
// other listed callsign is reported for it.
TEST(OperaBand, FramesBeforeTheRecording) {
  const std::vector<nvc_known> known = listed256();
  const std::string call = known[17].call;
  struct cut {
    double start;  // s
    bool found;
  };
  for (const cut& c : {cut{-4.0, true}, cut{-12.0, false}, cut{-31.0, false}}) {
    const beacon b{call, c.start, 1512.0, -24.0, 0.0, 0.7};
    const auto x = opera_test::recording(0.5, kRate, 40, {b}, 23, 0.05);
    const auto spots = decode(x, known);
    ASSERT_EQ(spots.size(), c.found ? 1u : 0u) << "frame at " << c.start << " s";
    if (c.found) {
      EXPECT_EQ(spots[0].call, call);
      EXPECT_NEAR(spots[0].dt, c.start, 0.2);
      EXPECT_NEAR(spots[0].freq, 1512.0, 2.0);
    }
  }
}

}  // namespace
