// NOLVA frame formats: locator packing, message layout, CRC, whitening,
// keying, checking decoded messages, soft values and ln I0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/nvcall.h"
#include "nolva/nolva.h"

namespace {

struct loc_case {
  const char* text;
  int rc;
  int32_t value;
};

constexpr loc_case kLocators[] = {
    {"JO22", 0, 10167894},
    {"JO22AA", 0, 10167895},
    {"jo22aa", 0, 10167895},
    {"Jo22aB", 0, 10167896},
    {"AA00", 0, 0},
    {"AA00AA", 0, 1},
    {"RR99XX", 0, 18694799},
    {"JO2", -1, 0},
    {"JO22A", -1, 0},
    {"JO22AAA", -1, 0},
    {"SO22", -1, 0},
    {"JS22", -1, 0},
    {"JO22AY", -1, 0},
    {"JO22YA", -1, 0},
    {"JOA2", -1, 0},
    {"JO2B", -1, 0},
    {"", -1, 0},
    {"JO22 A", -1, 0},
};

class PackLocator : public ::testing::TestWithParam<loc_case> {};

TEST_P(PackLocator, MatchesTable) {
  const loc_case& c = GetParam();
  int32_t v = -7;
  EXPECT_EQ(nv_pack_loc(c.text, &v), c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(v, c.value);
    char back[7];
    ASSERT_EQ(nv_unpack_loc(v, back), 0);
    std::string upper(c.text);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(std::string(back), upper);
  }
}
INSTANTIATE_TEST_SUITE_P(Table, PackLocator, ::testing::ValuesIn(kLocators));

TEST(UnpackLocator, RangeAndLength) {
  char text[7] = "xxxxxx";
  EXPECT_EQ(nv_unpack_loc(18694800, text), -1);
  EXPECT_EQ(nv_unpack_loc(-1, text), -1);
  EXPECT_STREQ(text, "xxxxxx") << "nothing written on failure";
  EXPECT_EQ(nv_unpack_loc(577 * 17622, text), 0);
  EXPECT_STREQ(text, "JO22");
  // Every value packs back to itself.
  for (int32_t v = 0; v <= NV_LOC_PACKED_MAX; v += 997) {
    ASSERT_EQ(nv_unpack_loc(v, text), 0);
    ASSERT_EQ(std::strlen(text), v % 577 ? 6u : 4u);
    int32_t back = -1;
    ASSERT_EQ(nv_pack_loc(text, &back), 0) << text;
    ASSERT_EQ(back, v);
  }
}

// Codeword bits of a chip pattern; fails the test when the keying is broken.
std::vector<uint8_t> codeword_of(const std::vector<uint8_t>& chips, int n) {
  std::vector<uint8_t> cw(n);
  EXPECT_EQ(chips[0], 1);
  for (int i = 0; i < n; ++i) {
    EXPECT_NE(chips[2 * i + 1], chips[2 * i + 2]) << "pair " << i;
    cw[i] = chips[2 * i + 2];
  }
  return cw;
}

std::vector<uint8_t> message_of(int type, const std::vector<uint8_t>& cw) {
  const ldpc_code* c = nv_code(type);
  std::vector<uint8_t> msg(c->k);
  for (int j = 0; j < c->k; ++j) msg[j] = cw[c->pivot[j]];
  return msg;
}

// The on-air format rebuilt from its description: fields most significant bit
// first, bit-serial CRC-16 0x1021, then the 20-bit whitening register (output
// bit 0, shift right, bit 19 = b0 ^ b2 ^ b3 ^ b5), LDPC code, Manchester keying.
std::vector<uint8_t> reference_chips(int type, int32_t call, int32_t loc) {
  std::vector<uint8_t> msg;
  auto put = [&](uint32_t v, int w) {
    for (int i = w - 1; i >= 0; --i) msg.push_back((v >> i) & 1u);
  };
  put(static_cast<uint32_t>(call), 28);
  if (type == 1) put(static_cast<uint32_t>(loc), 25);
  uint32_t crc = type == 0 ? 0xFFFF : 0x1D0F;
  for (uint8_t b : msg) {
    const uint32_t out = (crc >> 15) & 1u;
    crc = (crc << 1) & 0xFFFF;
    if (b != out) crc ^= 0x1021;
  }
  put(crc, 16);
  uint32_t reg = type == 0 ? NV_WHITEN_S : NV_WHITEN_L;
  for (auto& b : msg) {
    b ^= reg & 1u;
    reg = (reg >> 1) | (((reg ^ (reg >> 2) ^ (reg >> 3) ^ (reg >> 5)) & 1u) << 19);
  }
  const ldpc_code* c = nv_code(type);
  std::vector<uint8_t> cw(c->n);
  ldpc_encode(c, msg.data(), cw.data());
  std::vector<uint8_t> chips{1};
  for (uint8_t b : cw) {
    chips.push_back(b ? 0 : 1);
    chips.push_back(b ? 1 : 0);
  }
  return chips;
}

TEST(NolvaFrame, WhiteningStartsAreDistinctNonzero20BitValues) {
  EXPECT_NE(NV_WHITEN_S, 0u);
  EXPECT_NE(NV_WHITEN_L, 0u);
  EXPECT_NE(NV_WHITEN_S, NV_WHITEN_L);
  EXPECT_LT(NV_WHITEN_S, 1u << 20);
  EXPECT_LT(NV_WHITEN_L, 1u << 20);
  EXPECT_EQ(nv_ncoded(0), 119);
  EXPECT_EQ(nv_ncoded(1), 160);
  EXPECT_EQ(nv_kbits(0), 44);
  EXPECT_EQ(nv_kbits(1), 69);
}

struct frame_case {
  const char* call;
  const char* loc;
  const char* want_call;
  const char* want_loc;
};

constexpr frame_case kFrames[] = {
    {"K1ABC", "FN42", "K1ABC", "FN42"},     {"dl1abc", "jo22aa", "DL1ABC", "JO22AA"},
    {"9A2AB", "JN75", "9A2AB", "JN75"},     {"G4X", "IO91wm", "G4X", "IO91WM"},
    {"VK2AB", "QF56od", "VK2AB", "QF56OD"}, {"999ZZZ", "RR99XX", "999ZZZ", "RR99XX"},
};

class NolvaFrames : public ::testing::TestWithParam<frame_case> {};

TEST_P(NolvaFrames, EncodeFollowsTheOnAirFormatAndChecksBack) {
  const frame_case& f = GetParam();
  char norm[7];
  int32_t call = 0, loc = 0;
  ASSERT_EQ(nv_normalize_call(f.call, norm), 0);
  ASSERT_EQ(nv_pack_call(norm, &call), 0);
  ASSERT_EQ(nv_pack_loc(f.loc, &loc), 0);
  for (int type = 0; type < 2; ++type) {
    const int n = nv_ncoded(type);
    std::vector<uint8_t> chips(2 * n + 1, 9);
    ASSERT_EQ(nv_encode(type, f.call, f.loc, chips.data()), 0);
    EXPECT_EQ(chips, reference_chips(type, call, loc)) << "type " << type;
    const auto cw = codeword_of(chips, n);
    EXPECT_EQ(ldpc_syndrome_weight(nv_code(type), cw.data()), 0);
    auto msg = message_of(type, cw);
    char got_call[7] = "?", got_loc[7] = "?";
    ASSERT_EQ(nv_check(type, msg.data(), got_call, got_loc), 0);
    EXPECT_STREQ(got_call, f.want_call);
    EXPECT_STREQ(got_loc, type == 0 ? "" : f.want_loc);
    // Any single flipped message bit breaks the CRC.
    for (size_t i = 0; i < msg.size(); ++i) {
      msg[i] ^= 1;
      EXPECT_EQ(nv_check(type, msg.data(), got_call, got_loc), -1)
          << "type " << type << " bit " << i;
      msg[i] ^= 1;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Table, NolvaFrames, ::testing::ValuesIn(kFrames));

// Whole frames as transmitted, made by a separate encoder written from the
// frame description alone (chips in order, four per hex digit, the first chip
// in the top bit, the last digit padded with zeros). Outside encoders build the
// same frames from the same description: any change of the layout, CRC,
// whitening, code tables, encoding or keying shows up here.
struct pinned_frame {
  int type;
  const char* call;
  const char* loc;
  const char* chips_hex;
};

constexpr pinned_frame kPinned[] = {
    {0, "K1ABC", nullptr, "ad54d2b52ad3354ab552b2ccad534cab32cd554b4d4d554cd2cb4ad4cb2a"},
    {0, "PA3FWM", nullptr, "ccb32d4d2cb54d4b32d34b34ccb4d534b2ccd4aaaaaccb2ad54b2ab352cc"},
    {1, "DL1ABC", "JO22aa",
     "cacb32cacccab4d32ad5334d4ad34d552b4ad2aad352cd2accd34acb4ccb333534cb334b535332b28"},
    {1, "VK2AB", "QF56",
     "b32ab2b332b355534cd54b5532cb4d4aaccacab2b352b32b5352cad34d32d2d4ad4cccacab4cb5330"},
};

TEST(NolvaFrame, OnAirChipsMatchAnIndependentEncoder) {
  for (const pinned_frame& f : kPinned) {
    const int nchips = 2 * nv_ncoded(f.type) + 1;
    std::vector<uint8_t> chips(static_cast<size_t>(nchips), 9);
    ASSERT_EQ(nv_encode(f.type, f.call, f.loc, chips.data()), 0) << f.call;
    std::string hex;
    for (int i = 0; i < nchips; i += 4) {
      int digit = 0;
      for (int b = 0; b < 4; ++b) digit = 2 * digit + (i + b < nchips ? chips[i + b] : 0);
      hex += "0123456789abcdef"[digit];
    }
    EXPECT_EQ(hex, f.chips_hex) << "type " << f.type << " " << f.call;
  }
}

TEST(NolvaFrame, LocatorRules) {
  std::vector<uint8_t> a(321), b(321);
  EXPECT_EQ(nv_encode(1, "K1ABC", nullptr, a.data()), -1);
  EXPECT_EQ(nv_encode(1, "K1ABC", "JO2", a.data()), -1);
  EXPECT_EQ(nv_encode(1, "K1ABC", "ZZ99", a.data()), -1);
  // NOLVA-S ignores whatever locator it is given.
  ASSERT_EQ(nv_encode(0, "K1ABC", nullptr, a.data()), 0);
  ASSERT_EQ(nv_encode(0, "K1ABC", "not a locator", b.data()), 0);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 239), 0);
  EXPECT_EQ(nv_encode(0, "3DA0XY", nullptr, a.data()), -1);
  EXPECT_EQ(nv_encode(0, "", nullptr, a.data()), -1);
  EXPECT_EQ(nv_encode(0, nullptr, nullptr, a.data()), -1);
}

TEST(NolvaFrame, TypesDifferAndBlanksAreTrimmed) {
  // The same callsign field gives different codewords per type.
  std::vector<uint8_t> s(239), l(321);
  ASSERT_EQ(nv_encode(0, "K1ABC", nullptr, s.data()), 0);
  ASSERT_EQ(nv_encode(1, "K1ABC", "AA00", l.data()), 0);
  EXPECT_NE(std::memcmp(s.data(), l.data(), 239), 0);
  // Packed callsign 0 is " A0   ": trimmed on both sides.
  std::vector<uint8_t> chips = reference_chips(0, 0, 0);
  auto msg = message_of(0, codeword_of(chips, 119));
  char call[7] = "?", loc[7] = "?";
  EXPECT_EQ(nv_check(0, msg.data(), call, loc), 0);
  EXPECT_STREQ(call, "A0");
  EXPECT_STREQ(loc, "");
}

TEST(NolvaFrame, CheckRejectsUnpackableFields) {
  // Callsign field above the largest packed callsign, with a valid CRC.
  auto msg = message_of(0, codeword_of(reference_chips(0, 262177560, 0), 119));
  char call[7], loc[7];
  EXPECT_EQ(nv_check(0, msg.data(), call, loc), -1);
  // Locator field above the largest locator.
  char norm[7];
  int32_t k1abc = 0;
  ASSERT_EQ(nv_normalize_call("K1ABC", norm), 0);
  ASSERT_EQ(nv_pack_call(norm, &k1abc), 0);
  auto lmsg = message_of(1, codeword_of(reference_chips(1, k1abc, 18694800), 160));
  EXPECT_EQ(nv_check(1, lmsg.data(), call, loc), -1);
  auto good = message_of(1, codeword_of(reference_chips(1, k1abc, 18694799), 160));
  EXPECT_EQ(nv_check(1, good.data(), call, loc), 0);
  EXPECT_STREQ(loc, "RR99XX");
}

TEST(LnI0, MatchesTheBesselFunctionWithinThePublishedAccuracy) {
  EXPECT_EQ(ln_i0(0), 0);
  // 9.8.1: |error of I0| < 1.6e-7 with I0 >= 1; 9.8.2: |error of
  // sqrt(x) e^-x I0| < 1.9e-7 with that product >= 0.3989: relative 4.8e-7.
  double worst_small = 0, worst_large = 0;
  for (double x = 0; x <= 700.0; x += (x < 10 ? 0.01 : 0.5)) {
    const double want = std::log(std::cyl_bessel_i(0.0, x));
    const double err = std::fabs(ln_i0(x) - want);
    if (x < 3.75)
      worst_small = std::max(worst_small, err);
    else
      worst_large = std::max(worst_large, err);
  }
  EXPECT_LT(worst_small, 1.7e-7);
  EXPECT_LT(worst_large, 4.8e-7);
  EXPECT_GT(ln_i0(1e6), 1e6 - 10);  // no overflow far beyond the range of I0
}

TEST(Llr, BesselAndLinearForms) {
  const float first[] = {10, 0, 5, -1, 1};
  const float second[] = {0, 10, 5, 3, -1};
  float out[5];
  // b = -5, 5, 0 (bits 3, 4 have a missing chip): M = 50/3, rho = sqrt(M - 1) - 1.
  const double rho = nv_llr(first, second, 5, 2.0, out, 1);
  const double want_rho = std::sqrt(50.0 / 3 - 1) - 1;
  EXPECT_NEAR(rho, want_rho, 1e-12);
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(-5 * want_rho));
  EXPECT_FLOAT_EQ(out[1], static_cast<float>(5 * want_rho));
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(nv_llr(first, second, 5, 2.0, out, 0), rho);
  EXPECT_FLOAT_EQ(out[1], static_cast<float>(ln_i0(2 * std::sqrt(5 * want_rho))));
  EXPECT_FLOAT_EQ(out[0], -out[1]);
  EXPECT_EQ(out[3], 0);
}

TEST(Llr, NoiseOnlyAndNothingMeasured) {
  const float first[] = {1.0f, 0.5f, 1.2f};
  const float second[] = {1.1f, 0.4f, 1.0f};
  float out[3] = {9, 9, 9};
  EXPECT_EQ(nv_llr(first, second, 3, 1.0, out, 0), 0.05);  // M <= 2
  EXPECT_GT(out[0], 0);
  EXPECT_LT(out[1], 0);
  const float none[] = {-1, -1, -1};
  EXPECT_EQ(nv_llr(none, second, 3, 1.0, out, 0), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 0);
  out[0] = 9;
  EXPECT_EQ(nv_llr(first, second, 0, 1.0, out, 0), 0);
  EXPECT_EQ(out[0], 9) << "count 0 writes nothing";
  // Negative energies measured (noise subtraction) count as zero energy.
  const float neg[] = {-0.0f};
  const float big[] = {50};
  EXPECT_GT(nv_llr(neg, big, 1, 1.0, out, 0), 0.05);
  EXPECT_GT(out[0], 0);
}

}  // namespace
