// ldpc_decode: belief propagation, ordered statistics, their outputs and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "nolva/ldpc.h"
#include "nolva/nolva.h"

namespace {

// The defaults of cost and lead are -1 and method starts at 0, so an output the decoder leaves
// unset stands apart from the 0, 1 and 2 and the 1e30 the tests expect.
struct decoded {
  int rc = 0;
  std::vector<uint8_t> cw, msg;
  double cost = -1, lead = -1;
  int method = 0;
};

// An iteration count of 0 skips belief propagation, an order of -1 leaves out ordered statistics,
// and a window of 0 puts no limit on the pairs of order 2.
decoded run(const ldpc_code* c, const std::vector<float>& r, int iters, int order, int window) {
  decoded d;
  // 9 is not a bit value, so a position that the decoder fails to write cannot match a codeword by
  // chance.
  d.cw.assign(c->n, 9);
  d.msg.assign(c->k, 9);
  d.rc = ldpc_decode(c, r.data(), iters, order, window, d.cw.data(), d.msg.data(), &d.cost, &d.lead,
                     &d.method);
  return d;
}

std::vector<uint8_t> random_codeword(const ldpc_code* c, std::mt19937& rng,
                                     std::vector<uint8_t>* msg_out = nullptr) {
  std::vector<uint8_t> msg(c->k), cw(c->n);
  for (auto& b : msg) b = rng() & 1u;
  ldpc_encode(c, msg.data(), cw.data());
  if (msg_out) *msg_out = msg;
  return cw;
}

// Ratios with the codeword's signs and magnitudes in [lo, hi).
std::vector<float> clean_ratios(const std::vector<uint8_t>& cw, std::mt19937& rng, double lo,
                                double hi) {
  std::uniform_real_distribution<double> mag(lo, hi);
  std::vector<float> r(cw.size());
  // A positive ratio stands for bit 1 and a negative one for bit 0. `lo` must be above 0, or a
  // magnitude of 0 would lose the sign of a 1.
  for (size_t i = 0; i < cw.size(); ++i) r[i] = static_cast<float>(cw[i] ? mag(rng) : -mag(rng));
  return r;
}

// The parameter is the index passed to nv_code: 0 is the (119, 44) code, 1 the (160, 69) code.
class Decode : public ::testing::TestWithParam<int> {
 protected:
  const ldpc_code* code() const { return nv_code(GetParam()); }
};

TEST_P(Decode, BeliefPropagationSucceedsInOneIterationOnCleanRatios) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<uint8_t> msg;
    const auto cw = random_codeword(code(), rng, &msg);
    // Order -1 rules out ordered statistics, so a success here can only come from propagation.
    const auto d = run(code(), clean_ratios(cw, rng, 1.0, 4.0), 1, -1, 0);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.method, 1);
    EXPECT_EQ(d.cw, cw);
    EXPECT_EQ(d.msg, msg);
    EXPECT_EQ(d.cost, 0);
    // 1e30 stands for "no rival": propagation ends with a single codeword and has no second one to
    // compare it with.
    EXPECT_EQ(d.lead, 1e30);
  }
}

TEST_P(Decode, BeliefPropagationCorrectsScatteredErrors) {
  std::mt19937 rng(8);
  auto cw = random_codeword(code(), rng);
  auto r = clean_ratios(cw, rng, 2.0, 3.0);
  const int flips[] = {3, 40, 77};  // weak wrong signs in three places
  double want_cost = 0;
  for (int i : flips) {
    // Magnitudes of 2 to 3 become 1 to 1.5 with the opposite sign. The cost of a codeword is the
    // sum of the magnitudes where it disagrees with the ratios' signs, so these three make up all
    // of it.
    r[i] = -0.5f * r[i];
    want_cost += std::fabs(r[i]);
  }
  const auto d = run(code(), r, 50, -1, 0);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.method, 1);
  EXPECT_EQ(d.cw, cw);
  EXPECT_NEAR(d.cost, want_cost, 1e-9);
}

// Iterations 0: OSD finds the codeword when the errors sit in the least
// reliable positions, already at order 0 (they are outside the basis).
TEST_P(Decode, OrderedStatisticsAloneWithErrorsInTheLeastReliablePositions) {
  std::mt19937 rng(9);
  const ldpc_code* c = code();
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<uint8_t> msg;
    const auto cw = random_codeword(c, rng, &msg);
    auto r = clean_ratios(cw, rng, 5.0, 9.0);
    std::vector<int> pos(c->n);
    std::iota(pos.begin(), pos.end(), 0);
    // Shuffling a list of all positions makes its first six entries distinct, so no error is
    // applied twice.
    std::shuffle(pos.begin(), pos.end(), rng);
    double want_cost = 0;
    for (int e = 0; e < 6; ++e) {  // six wrong, barely reliable bits
      const int i = pos[e];
      // The wrong bits get magnitudes 0.10, 0.11 ... 0.15, in sum 0.75, while the others have at
      // least 5.
      r[i] = (cw[i] ? -1.0f : 1.0f) * (0.1f + 0.01f * e);
      want_cost += std::fabs(r[i]);
    }
    for (int order : {0, 2}) {
      const auto d = run(c, r, 0, order, 0);
      ASSERT_EQ(d.rc, 0);
      EXPECT_EQ(d.method, 2);
      EXPECT_EQ(d.cw, cw) << "order " << order;
      EXPECT_EQ(d.msg, msg);
      EXPECT_NEAR(d.cost, want_cost, 1e-9);
      // Order 0 tries one candidate, so the second-best cost stays at 1e30. Order 2 also tries
      // flips of basis bits and thus has a real runner-up.
      if (order == 0)
        EXPECT_EQ(d.lead, 1e30 - d.cost);
      else
        EXPECT_GT(d.lead, 5.0) << "the next codeword differs in reliable bits";
    }
  }
}

// Errors among the reliable basis positions need the higher orders.
TEST_P(Decode, HigherOrdersRepairErrorsInTheBasis) {
  std::mt19937 rng(10);
  const ldpc_code* c = code();
  const auto cw = random_codeword(c, rng);
  auto r = clean_ratios(cw, rng, 1.0, 2.0);
  // Two strongly wrong bits: the two most reliable positions, certainly pivots.
  const int a = 11, b = 60;
  // The other magnitudes stay below 2, so 2.5 and 2.4 rank first. Order 0 takes both wrong signs
  // over into its codeword; only flipping the pair together, as order 2 does, restores the right
  // one.
  r[a] = (cw[a] ? -1.0f : 1.0f) * 2.5f;
  r[b] = (cw[b] ? -1.0f : 1.0f) * 2.4f;
  const auto d0 = run(c, r, 0, 0, 0);
  EXPECT_NE(d0.cw, cw);
  const auto d2 = run(c, r, 0, 2, 0);
  EXPECT_EQ(d2.cw, cw);
  // 2.5 + 2.4 = 4.9. The tolerance is wider than elsewhere because 2.4 is not exact as a float.
  EXPECT_NEAR(d2.cost, 4.9, 1e-6);
  EXPECT_LE(d2.cost, run(c, r, 0, 1, 0).cost);
  EXPECT_EQ(run(c, r, 0, 7, 0).cw, d2.cw) << "orders above 2 act as 2";
}

TEST_P(Decode, WindowLimitsThePairs) {
  std::mt19937 rng(11);
  const ldpc_code* c = code();
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<float> r(c->n);
    std::normal_distribution<double> g(0, 1);
    // Pure noise with no codeword behind it: the runs are compared with each other, not with a
    // sent message.
    for (auto& x : r) x = static_cast<float>(g(rng));
    const auto o1 = run(c, r, 0, 1, 0);
    const auto w1 = run(c, r, 0, 2, 1);  // one row: no pair
    EXPECT_EQ(w1.cw, o1.cw);
    EXPECT_EQ(w1.cost, o1.cost);
    EXPECT_EQ(w1.lead, o1.lead);
    const auto all = run(c, r, 0, 2, 0);
    const auto wk = run(c, r, 0, 2, c->k);
    EXPECT_EQ(all.cw, wk.cw);
    EXPECT_EQ(all.lead, wk.lead);
    const auto w5 = run(c, r, 0, 2, 5);
    // Window 5 tries every candidate of order 1 plus some pairs of the full search, so its cost
    // lies between the two.
    EXPECT_GE(w5.cost, all.cost);
    EXPECT_LE(w5.cost, o1.cost);
    // Every OSD result is a codeword.
    EXPECT_EQ(ldpc_syndrome_weight(c, all.cw.data()), 0);
  }
}

TEST_P(Decode, NegativeOrderWithFailedPropagationFails) {
  const ldpc_code* c = code();
  std::vector<float> r(c->n, 0.0f);
  r[0] = 3;  // a lone 1: no codeword has these signs alone
  EXPECT_EQ(run(c, r, 0, -1, 0).rc, -1);
  EXPECT_EQ(run(c, r, 5, -1, 0).rc, -1);
  // Order 0 succeeds on the same ratios because any choice of basis bits re-encodes to a codeword.
  const auto d = run(c, r, 5, 0, 0);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.method, 2);
}

TEST_P(Decode, ZeroRatioIsBitZeroWithNoReliability) {
  const ldpc_code* c = code();
  std::vector<float> r(c->n, -2.0f);  // all-zero codeword
  r[5] = 0.0f;
  const auto d = run(c, r, 0, 2, 0);
  EXPECT_EQ(std::count(d.cw.begin(), d.cw.end(), 0), c->n);
  EXPECT_EQ(d.cost, 0);
  const auto bp = run(c, r, 3, 2, 0);
  EXPECT_EQ(bp.method, 1);
  EXPECT_EQ(bp.cost, 0);
}

// A small waterfall on the binary-input Gaussian channel: at Eb/N0 4 dB
// nearly every frame decodes; pure noise never gives the encoded codeword.
TEST_P(Decode, NoisyChannel) {
  std::mt19937 rng(12);
  const ldpc_code* c = code();
  const double rate = static_cast<double>(c->k) / c->n;
  // Noise for unit-amplitude signals: 0.4 is 4 dB / 10, and Eb/N0 is scaled by the code rate. For
  // 44/119 this gives 1 / (2 * 0.370 * 2.512) = 0.538, so sigma is about 0.73.
  const double sigma = std::sqrt(1.0 / (2 * rate * std::pow(10.0, 0.4)));
  std::normal_distribution<double> g(0, sigma);
  int ok = 0;
  const int trials = 40;
  for (int t = 0; t < trials; ++t) {
    const auto cw = random_codeword(c, rng);
    std::vector<float> r(c->n);
    // 2y / sigma^2 is the log-likelihood ratio of a received value y on this channel, positive for
    // bit 1.
    for (int i = 0; i < c->n; ++i)
      r[i] = static_cast<float>(2 * ((cw[i] ? 1.0 : -1.0) + g(rng)) / (sigma * sigma));
    const auto d = run(c, r, 50, 2, 0);
    ok += d.cw == cw;
    // A wrongly decoded frame must still be a codeword, so this holds for each trial, while `ok`
    // counts the right ones.
    EXPECT_EQ(ldpc_syndrome_weight(c, d.cw.data()), 0);
  }
  EXPECT_GE(ok, trials - 2);
}

INSTANTIATE_TEST_SUITE_P(Both, Decode, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param ? "NOLVA_L" : "NOLVA_S");
                         });

}  // namespace
