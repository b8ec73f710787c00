// OPERA frame encoder: check fields, code vector, whitening, Walsh words,
// interleaving and Manchester chips, bit for bit.
#include "opera/nvcenc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/nvcall.h"

namespace {

// Characters other than 0 and 1 are skipped, so a pattern can be written with spaces between its
// fields.
std::vector<int> bits_of(const char* s) {
  std::vector<int> v;
  for (; *s; ++s)
    if (*s == '0' || *s == '1') v.push_back(*s - '0');
  return v;
}

// Register value of a check field: low byte from bits 0-7, high from 8-15.
unsigned field_value(const unsigned char* f) {
  unsigned lo = 0, hi = 0;
  // Each byte comes highest bit first, and the low byte comes before the high one: 11110111
  // 10110110 gives lo 0xF7 and hi 0xB6, so 0xB6F7.
  for (int b = 0; b < 8; ++b) lo = (lo << 1) | f[b];
  for (int b = 0; b < 8; ++b) hi = (hi << 1) | f[8 + b];
  return hi << 8 | lo;
}

TEST(Crc, Crc16ArcCheckValue) {
  const char* s = "123456789";
  EXPECT_EQ(nvc_crc16(reinterpret_cast<const unsigned char*>(s), 9), 0xBB3D);
  EXPECT_EQ(nvc_crc16(nullptr, 0), 0);
}

TEST(Crc, CoversBitsAsCharacters) {
  // 28 zero bits = 28 characters '0': 0xB6F7; a non-zero byte counts as 1.
  unsigned char bits[44] = {};
  unsigned char out[16];
  nvc_crc(bits, 28, out);
  EXPECT_EQ(field_value(out), 0xB6F7u);
  unsigned char text[44];
  for (int i = 0; i < 44; ++i) {
    // Every third position is set, to 1 + i instead of 1. Position 3 holds 4, whose lowest bit is
    // 0, so masking that bit instead of testing for non-zero would change the check field.
    bits[i] = (i * 7 % 3 == 0) ? static_cast<unsigned char>(1 + i) : 0;
    text[i] = bits[i] ? '1' : '0';
  }
  nvc_crc(bits, 44, out);
  const unsigned reg = nvc_crc16(text, 44);
  unsigned lo = reg & 0xFF, hi = reg >> 8;
  // nvc_crc16 returns the raw register, while nvc_crc replaces a zero byte, so the expectation
  // makes the same swap: a register of 0x1200 would be wanted as 0x121B.
  EXPECT_EQ(field_value(out), (hi ? hi : 43) << 8 | (lo ? lo : 27));
}

TEST(Walsh, TableFollowsParityRule) {
  // Each row k has seven entries, for columns 1 to 7; column 0 would be 0 throughout and is left
  // out. For k = 3, j = 0 gives the parity of 3 & 1, which is 1, and j = 2 that of 3 & 3, which is
  // 0.
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 7; ++j)
      EXPECT_EQ(NVC_WALSH[7 * k + j], __builtin_parity(k & (j + 1))) << k << "," << j;
  for (int i = 56; i < 64; ++i) EXPECT_EQ(NVC_WALSH[i], 0);
  for (int i = 51; i < 64; ++i) EXPECT_EQ(NVC_PSEUDO[i], 0);
}

TEST(Vector, WorkedExampleValueZero) {
  unsigned char v[51];
  nvc_build_vector(0, v);
  // Four leading zeros, 28 value bits, the 16 bits of the first check field and three bits of the
  // second make 51.
  const std::vector<int> want = bits_of("0000 0000000000000000000000000000 11110111 10110110 010");
  ASSERT_EQ(want.size(), 51u);
  for (int i = 0; i < 51; ++i) EXPECT_EQ(v[i], want[i]) << "position " << i;

  // Whitened groups and the frame's first bits and chips.
  int groups[17];
  for (int g = 0; g < 17; ++g) {
    int k = 0;
    // Three whitened bits form a number from 0 to 7, first bit highest. The vector starts with
    // 000, so the wanted 7 means NVC_PSEUDO starts with 111.
    for (int b = 0; b < 3; ++b) k = 2 * k + (v[3 * g + b] ^ NVC_PSEUDO[3 * g + b]);
    groups[g] = k;
  }
  const int want_groups[17] = {7, 0, 2, 5, 3, 7, 4, 6, 6, 4, 1, 6, 7, 2, 4, 3, 1};
  for (int g = 0; g < 17; ++g) EXPECT_EQ(groups[g], want_groups[g]) << "group " << g;

  unsigned char chips[239];
  nvc_encode_value(0, chips);
  const int want_chips[11] = {1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1};
  for (int c = 0; c < 11; ++c) EXPECT_EQ(chips[c], want_chips[c]) << "chip " << c;
  // Bit b is sent as the chips 1 - b, b after one leading chip, so bit i is read at chip 2i + 2.
  // Interleaving sends the first Walsh bit of each group first: groups 7, 0, 2, 5, 3, 7, 4, 6 have
  // the lowest bits 1, 0, 0, 1, 1, 1, 0, 0.
  const int want_tx[8] = {1, 0, 0, 1, 1, 1, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(chips[2 * i + 2], want_tx[i]) << "bit " << i;
}

TEST(Vector, OnlyLow28BitsEnter) {
  unsigned char a[51], b[51];
  nvc_build_vector(0x0ABCDEF1u, a);
  nvc_build_vector(0xF0000000u | 0x0ABCDEF1u, b);
  EXPECT_EQ(std::memcmp(a, b, 51), 0);
  uint32_t value = 0;
  EXPECT_EQ(nvc_check_vector(a, &value), 0);
  EXPECT_EQ(value, 0x0ABCDEF1u);
}

TEST(Vector, EverySingleBitErrorIsRejected) {
  for (uint32_t val : {0u, 1u, 123456789u, 262177559u}) {
    unsigned char v[51];
    nvc_build_vector(val, v);
    for (int i = 0; i < 51; ++i) {
      v[i] ^= 1;
      uint32_t out = 0xDEADBEEF;
      EXPECT_EQ(nvc_check_vector(v, &out), -1) << val << " position " << i;
      EXPECT_EQ(out, 0xDEADBEEFu);
      // Undoes the flip, so that the next round again differs from a valid vector in one position
      // only.
      v[i] ^= 1;
    }
  }
}

TEST(Vector, NonZeroLeadingPositionsRejected) {
  unsigned char v[51];
  nvc_build_vector(4711, v);
  v[2] = 2;  // not 0, though its lowest bit is
  EXPECT_EQ(nvc_check_vector(v, nullptr), -1);
}

// Values whose first check field has a zero byte, found by scanning; the
// frame carries 27 / 43 instead and only that form passes the checker.
TEST(Vector, ZeroCheckBytesAreReplaced) {
  bool seen_lo = false, seen_hi = false;
  for (uint32_t val = 0; val < 200000 && !(seen_lo && seen_hi); ++val) {
    unsigned char v[51];
    nvc_build_vector(val, v);
    unsigned char text[28];
    for (int i = 0; i < 28; ++i) text[i] = v[4 + i] ? '1' : '0';
    const unsigned reg = nvc_crc16(text, 28);
    const bool lo0 = (reg & 0xFF) == 0, hi0 = (reg >> 8) == 0;
    if (!lo0 && !hi0) continue;
    const unsigned field = field_value(v + 32);
    if (lo0) {
      seen_lo = true;
      EXPECT_EQ(field & 0xFF, 27u);
      for (int b = 0; b < 8; ++b) v[32 + b] = 0;  // the unreplaced form
    } else {
      seen_hi = true;
      EXPECT_EQ(field >> 8, 43u);
      for (int b = 0; b < 8; ++b) v[40 + b] = 0;
    }
    // Fix up the second field for the altered vector so only the
    // replacement is at stake.
    unsigned char crc[16];
    nvc_crc(v + 4, 44, crc);
    // The second field's high byte lies in crc[8] to crc[15]; the vector carries just its three
    // lowest bits.
    v[48] = crc[13], v[49] = crc[14], v[50] = crc[15];
    EXPECT_EQ(nvc_check_vector(v, nullptr), -1) << val;
  }
  EXPECT_TRUE(seen_lo);
  EXPECT_TRUE(seen_hi);
}

TEST(Encode, PatternsHave120OnChipsAndManchesterPairs) {
  for (uint32_t val = 0; val < 262177559u; val += 977777) {
    unsigned char chips[239];
    nvc_encode_value(val, chips);
    int on = 0;
    for (int c = 0; c < 239; ++c) on += chips[c];
    EXPECT_EQ(chips[0], 1);
    // The leading chip is on and each of the 119 pairs has one chip on, which gives 1 + 119 = 120
    // whatever the value.
    EXPECT_EQ(on, 120) << val;
    for (int i = 0; i < 119; ++i) EXPECT_EQ(chips[2 * i + 1] + chips[2 * i + 2], 1);
  }
}

TEST(Encode, CallsignFrameMatchesItsPackedValue) {
  unsigned char chips[239], ref[239];
  char norm[7] = "xxxxxx";
  ASSERT_EQ(nvc_encode("k1abc", chips, norm), 0);
  EXPECT_STREQ(norm, " K1ABC");
  int32_t packed = 0;
  ASSERT_EQ(nv_pack_call(" K1ABC", &packed), 0);
  nvc_encode_value(static_cast<uint32_t>(packed), ref);
  EXPECT_EQ(std::memcmp(chips, ref, 239), 0);
  EXPECT_EQ(nvc_encode("DL1ABC", chips, nullptr), 0);
}

TEST(Encode, UnencodableCallsignWritesNothing) {
  for (const char* bad : {"", "3DA0XY", "DL1ABCD", "TOOLONGWORD", "K1AB1"}) {
    unsigned char chips[239];
    // Both buffers get a known content first, so a write by the failing call shows up.
    std::memset(chips, 0xAA, sizeof chips);
    char norm[7] = "keep!";
    EXPECT_EQ(nvc_encode(bad, chips, norm), -1) << bad;
    EXPECT_EQ(chips[0], 0xAA);
    EXPECT_STREQ(norm, "keep!");
  }
}

}  // namespace
