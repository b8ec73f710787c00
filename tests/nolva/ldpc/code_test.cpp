// The two NOLVA codes as ldpc_build makes them and as the stored tables load,
// encoding, and the limits of ldpc_build and ldpc_load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "nolva/ldpc.h"
#include "nolva/nolva.h"

namespace {

struct code_facts {
  const char* name;
  int n, k;
  int deg_a, count_a, deg_b, count_b;  // check-degree histogram
  std::vector<std::vector<int>> first_checks;
  std::set<int> checks_of_bit0;
  std::vector<int> pivots;
  std::vector<int> gen_row0;  // bytes 0 ... 11
  const uint8_t *deg, *var, *gen, *piv;
};

void PrintTo(const code_facts& f, std::ostream* os) {
  *os << f.name;
}

std::vector<int> range_then(std::vector<int> head, int from, int to) {
  for (int i = from; i <= to; ++i) head.push_back(i);
  return head;
}

const code_facts kCodes[] = {
    {"NOLVA_S",
     119,
     44,
     5,
     57,
     4,
     18,
     {{23, 46, 53, 97, 100}, {20, 37, 61, 95}, {13, 43, 60, 85, 106}},
     {19, 30, 33},
     range_then({49, 75, 76}, 78, 118),
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x03, 0, 0, 0, 0, 0},
     NVS_CHECK_DEG,
     NVS_CHECK_VAR,
     NVS_G,
     NVS_PIVOT},
    {"NOLVA_L",
     160,
     69,
     5,
     66,
     6,
     25,
     {{2, 33, 76, 98, 134}, {24, 46, 64, 115, 133}, {24, 41, 73, 93, 129}},
     {72, 76, 88},
     range_then({90, 91}, 93, 159),
     {0x60, 0x32, 0x0f, 0xb6, 0x6c, 0xb5, 0x70, 0xeb, 0xf8, 0xe8, 0xee, 0x04},
     NVL_CHECK_DEG,
     NVL_CHECK_VAR,
     NVL_G,
     NVL_PIVOT},
};

std::unique_ptr<ldpc_code> make_code() {
  return std::make_unique<ldpc_code>();
}

// Everything the table of the two codes states, on one record.
void expect_facts(const ldpc_code& c, const code_facts& f) {
  ASSERT_EQ(c.n, f.n);
  ASSERT_EQ(c.k, f.k);
  ASSERT_EQ(c.m, f.n - f.k);
  int edges = 0, na = 0, nb = 0;
  for (int i = 0; i < c.m; ++i) {
    edges += c.check_deg[i];
    na += c.check_deg[i] == f.deg_a;
    nb += c.check_deg[i] == f.deg_b;
  }
  EXPECT_EQ(edges, 3 * f.n);
  EXPECT_EQ(na, f.count_a);
  EXPECT_EQ(nb, f.count_b);
  for (int v = 0; v < c.n; ++v) EXPECT_EQ(c.var_deg[v], 3) << "code bit " << v;
  for (int i = 0; i < 3; ++i) {
    std::vector<int> got(c.check_vars[i], c.check_vars[i] + c.check_deg[i]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, f.first_checks[i]) << "check " << i;
  }
  EXPECT_EQ(std::set<int>(c.var_checks[0], c.var_checks[0] + c.var_deg[0]), f.checks_of_bit0);
  EXPECT_EQ(std::vector<int>(c.pivot, c.pivot + c.k), f.pivots);
  std::vector<int> row0;
  for (int b = 0; b < 12; ++b)
    row0.push_back(static_cast<int>((c.gen[0][b / 8] >> (8 * (b % 8))) & 0xff));
  EXPECT_EQ(row0, f.gen_row0);
}

class NolvaCode : public ::testing::TestWithParam<code_facts> {};

TEST_P(NolvaCode, BuiltCodeHasTheStatedStructure) {
  const code_facts& f = GetParam();
  auto c = make_code();
  ASSERT_EQ(ldpc_build(c.get(), f.n, f.k, 3, 1), 0);
  expect_facts(*c, f);
  EXPECT_EQ(c->girth, 8);
  EXPECT_EQ(c->col_deg, 3);
}

// Attempts depend only on their start state h + 12345 + 7919 t. A seed whose
// first attempt starts where seed 1's second one does would reproduce seed 1's
// code if that had come from a later attempt; so differing codes prove that
// seed 1 succeeded on its first attempt.
TEST_P(NolvaCode, SeedOneSucceedsOnItsFirstAttempt) {
  const code_facts& f = GetParam();
  uint32_t inv = 1;  // inverse of the odd multiplier modulo 2^32 (Newton iteration)
  for (int i = 0; i < 6; ++i) inv *= 2u - 0x9E3779B1u * inv;
  ASSERT_EQ(inv * 0x9E3779B1u, 1u);
  const uint32_t seed2 = 1u + 7919u * inv;
  auto a = make_code(), b = make_code();
  ASSERT_EQ(ldpc_build(a.get(), f.n, f.k, 3, 1), 0);
  ASSERT_EQ(ldpc_build(b.get(), f.n, f.k, 3, seed2), 0);
  EXPECT_NE(std::memcmp(a->check_vars, b->check_vars, sizeof a->check_vars), 0);
}

// The stored tables are ldpc_build's output: loading them gives the built code.
TEST_P(NolvaCode, StoredTablesLoadAsTheBuiltCode) {
  const code_facts& f = GetParam();
  auto built = make_code(), loaded = make_code();
  ASSERT_EQ(ldpc_build(built.get(), f.n, f.k, 3, 1), 0);
  ASSERT_EQ(ldpc_load(loaded.get(), f.n, f.k, f.deg, f.var, f.gen, f.piv), 0);
  expect_facts(*loaded, f);
  EXPECT_EQ(loaded->girth, 0);
  for (int i = 0; i < built->m; ++i) {
    ASSERT_EQ(loaded->check_deg[i], built->check_deg[i]);
    for (int e = 0; e < built->check_deg[i]; ++e)
      EXPECT_EQ(loaded->check_vars[i][e], built->check_vars[i][e]);
  }
  // A load attaches in check order, the builder in growth order: same sets.
  for (int v = 0; v < built->n; ++v)
    EXPECT_EQ(std::set<int>(loaded->var_checks[v], loaded->var_checks[v] + 3),
              std::set<int>(built->var_checks[v], built->var_checks[v] + 3));
  EXPECT_EQ(std::memcmp(loaded->gen, built->gen, sizeof built->gen), 0);
  EXPECT_EQ(std::memcmp(loaded->pivot, built->pivot, sizeof built->pivot), 0);
  EXPECT_EQ(nv_code(f.n == 119 ? 0 : 1)->n, f.n);
}

TEST_P(NolvaCode, EncodingZeroSingleBitsAndRandomMessages) {
  const code_facts& f = GetParam();
  auto c = make_code();
  ASSERT_EQ(ldpc_build(c.get(), f.n, f.k, 3, 1), 0);
  std::vector<uint8_t> msg(f.k, 0), cw(f.n, 7);
  ldpc_encode(c.get(), msg.data(), cw.data());
  EXPECT_EQ(std::count(cw.begin(), cw.end(), 0), f.n);
  for (int j = 0; j < f.k; ++j) {
    std::fill(msg.begin(), msg.end(), 0);
    msg[j] = 0x80;  // any nonzero byte is a 1
    ldpc_encode(c.get(), msg.data(), cw.data());
    for (int i = 0; i < f.n; ++i)
      ASSERT_EQ(cw[i], (c->gen[j][i / 64] >> (i % 64)) & 1u) << "row " << j << " bit " << i;
    EXPECT_EQ(ldpc_syndrome_weight(c.get(), cw.data()), 0);
  }
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 200; ++trial) {
    for (auto& b : msg) b = rng() & 1u;
    ldpc_encode(c.get(), msg.data(), cw.data());
    ASSERT_EQ(ldpc_syndrome_weight(c.get(), cw.data()), 0);
    for (int j = 0; j < f.k; ++j) ASSERT_EQ(cw[c->pivot[j]], msg[j]);
    cw[static_cast<size_t>(rng() % f.n)] ^= 1;  // every bit is in 3 checks
    EXPECT_EQ(ldpc_syndrome_weight(c.get(), cw.data()), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, NolvaCode, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<code_facts>& p) {
                           return std::string(p.param.name);
                         });

TEST(LdpcBuild, RejectsImpossibleShapes) {
  auto c = make_code();
  EXPECT_EQ(ldpc_build(c.get(), 257, 100, 3, 1), -1);
  EXPECT_EQ(ldpc_build(c.get(), 100, 100, 3, 1), -1);
  // No edges: H has rank 0, every attempt fails.
  EXPECT_EQ(ldpc_build(c.get(), 60, 20, 0, 1), -1);
  // More checks per code bit than the record holds.
  EXPECT_EQ(ldpc_build(c.get(), 60, 20, 9, 1), -1);
}

TEST(LdpcBuild, AChecksWorthOfBitsOverflowsNoCheck) {
  // One check, 256 code bits of degree 1: the check could hold only 32.
  auto c = make_code();
  EXPECT_EQ(ldpc_build(c.get(), 256, 255, 1, 1), -1);
  // Small codes build and have a cycle-free or short-cycle graph.
  ASSERT_EQ(ldpc_build(c.get(), 4, 3, 1, 1), 0);
  EXPECT_EQ(c->girth, LDPC_NO_CYCLE);
  ASSERT_EQ(ldpc_build(c.get(), 256, 128, 3, 7), 0);
  EXPECT_GE(c->girth, 6);
}

// Valid tables of a tiny (6, 3) code with checks {0,1,3}, {1,2,4}, {0,2,5}.
struct tiny_tables {
  std::vector<uint8_t> deg{3, 3, 3};
  std::vector<uint8_t> var{0, 1, 3, 1, 2, 4, 0, 2, 5};
  std::vector<uint8_t> gen = std::vector<uint8_t>(3 * 24, 0);
  std::vector<uint8_t> piv{0, 1, 2};
};

TEST(LdpcLoad, Limits) {
  auto c = make_code();
  tiny_tables t;
  EXPECT_EQ(ldpc_load(c.get(), 6, 3, t.deg.data(), t.var.data(), t.gen.data(), t.piv.data()), 0);
  EXPECT_EQ(c->col_deg, 3);
  EXPECT_EQ(c->var_deg[0], 2);
  EXPECT_EQ(ldpc_load(c.get(), 6, 6, t.deg.data(), t.var.data(), t.gen.data(), t.piv.data()), -1);
  std::vector<uint8_t> deg(80, 1), var(80, 0), gen(113 * 24, 0), piv(113, 0);
  EXPECT_EQ(ldpc_load(c.get(), 193, 113, deg.data(), var.data(), gen.data(), piv.data()), -1);
  for (int i = 0; i < 80; ++i) var[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(ldpc_load(c.get(), 192, 112, deg.data(), var.data(), gen.data(), piv.data()), 0);

  // Code bit 0 named in 9 checks of degree 1: the ninth makes the load fail.
  std::vector<uint8_t> deg9(9, 1), var9(9, 0), gen9(11 * 24, 0), piv9(11, 0);
  EXPECT_EQ(ldpc_load(c.get(), 20, 11, deg9.data(), var9.data(), gen9.data(), piv9.data()), -1);
  EXPECT_EQ(c->n, 0) << "a failed load leaves the record cleared";
  var9[8] = 1;
  EXPECT_EQ(ldpc_load(c.get(), 20, 11, deg9.data(), var9.data(), gen9.data(), piv9.data()), 0);
}

TEST(LdpcLoad, RejectsTablesThatWouldOverrunTheRecord) {
  auto c = make_code();
  tiny_tables t;
  t.var[4] = 6;  // code bit beyond n
  EXPECT_EQ(ldpc_load(c.get(), 6, 3, t.deg.data(), t.var.data(), t.gen.data(), t.piv.data()), -1);
  tiny_tables p;
  p.piv[2] = 6;  // systematic position beyond n
  EXPECT_EQ(ldpc_load(c.get(), 6, 3, p.deg.data(), p.var.data(), p.gen.data(), p.piv.data()), -1);
  std::vector<uint8_t> deg{33}, var(33), gen(24 * 39, 0), piv(39, 0);
  for (int i = 0; i < 33; ++i) var[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(ldpc_load(c.get(), 40, 39, deg.data(), var.data(), gen.data(), piv.data()), -1);
}

}  // namespace
