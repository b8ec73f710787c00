#include "common/nvcall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Normalisation and everything that follows from the normalised form:
// packing, unpacking the packed value back, and plausibility.
struct call_case {
  const char* text;
  const char* norm;  // expected normalised form; null when `call` must stay unwritten
  int rc;            // nv_normalize_call result
  int plausible;     // nv_call_plausible of `norm`; ignored when norm is null
};

constexpr call_case kCalls[] = {
    {"K1ABC", " K1ABC", 0, 1},
    {"dl1abc", "DL1ABC", 0, 1},
    {"G4X", " G4X  ", 0, 1},
    {"VK2AB", "VK2AB ", 0, 1},
    {"9A2AB", "9A2AB ", 0, 1},
    {"  w1aw  extra", " W1AW ", 0, 1},  // leading blanks skipped, word ends at a blank
    {"1A0XY", "1A0XY ", 0, 1},
    {"A21AB", "A21AB ", 0, 1},  // A2 is an allocated letter-and-digit prefix
    {"Z81AA", "Z81AA ", 0, 1},
    {"X1ABC", " X1ABC", 0, 0},  // X is no single-letter prefix
    {"QA1ABC", "QA1ABC", 0, 0},
    {"1B0XY", "1B0XY ", 0, 0},
    {"H51AB", "H51AB ", 0, 0},  // H5 is not allocated
    {"Z41AB", "Z41AB ", 0, 0},
    {"0A1ABC", "0A1ABC", 0, 0},
    {"DL1", "DL1   ", 0, 0},  // no suffix
    {"92ABC", " 92ABC", 0, 0},
    {"3DA0XY", nullptr, -1, 0},    // third character not a digit, six long
    {"DL1ABCD", nullptr, -1, 0},   // seven long with the digit third
    {"ABCDEFGH", nullptr, -1, 0},  // eight characters
    {"K1ABCDEFG", nullptr, -1, 0},
    {"", nullptr, -1, 0},
    {"   ", nullptr, -1, 0},
    {"AB", " AB   ", -1, 0},  // shifted, then refused by the packing
    {"K", " K    ", -1, 0},
    {"K1AB2", " K1AB2", -1, 0},  // digit in the suffix
    {"DL-ABC", nullptr, -1, 0},  // six long, third not a digit
    {"K1A/P", " K1A/P", -1, 0},
};

void PrintTo(const call_case& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class NormalizeCall : public ::testing::TestWithParam<call_case> {};

TEST_P(NormalizeCall, MatchesTable) {
  const call_case& c = GetParam();
  char out[8];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(nv_normalize_call(c.text, out), c.rc);
  if (!c.norm) {
    EXPECT_EQ(out[0], '#') << "call written on refusal";
    return;
  }
  EXPECT_STREQ(out, c.norm);
  int32_t packed = -7;
  EXPECT_EQ(nv_pack_call(out, &packed), c.rc);
  if (c.rc != 0) {
    EXPECT_EQ(packed, -7) << "packed value changed on refusal";
    return;
  }
  EXPECT_GE(packed, 0);
  EXPECT_LE(packed, NV_CALL_PACKED_MAX);
  char back[7];
  EXPECT_EQ(nv_unpack_call(packed, back), 0);
  EXPECT_STREQ(back, c.norm);
  EXPECT_EQ(nv_call_plausible(out), c.plausible);
}

INSTANTIATE_TEST_SUITE_P(Table, NormalizeCall, ::testing::ValuesIn(kCalls));

// Packed values at and beyond the ends of the range, and suffixes with a
// letter after a blank.
struct unpack_case {
  int32_t packed;
  const char* call;  // null: nothing may be written
  int rc;
};

constexpr unpack_case kUnpack[] = {
    {0, " A0   ", 0},  // d1 = 0 is 'A'; all-blank suffix is well formed
    {262177559, "999ZZZ", 0}, {262177560, nullptr, -1}, {-1, nullptr, -1},
    {INT32_MIN, nullptr, -1}, {5 * 27, " A0 E ", -1},  // d3 = 0, d4 = 5, d5 = 0: suffix " E "
    {1, " A0  A", -1},                                 // suffix "  A"
    {729, " A0A  ", 0},
};

void PrintTo(const unpack_case& c, std::ostream* os) {
  *os << c.packed;
}

class UnpackCall : public ::testing::TestWithParam<unpack_case> {};

TEST_P(UnpackCall, MatchesTable) {
  const unpack_case& c = GetParam();
  char out[7];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(nv_unpack_call(c.packed, out), c.rc);
  if (!c.call) {
    EXPECT_EQ(out[0], '#');
    return;
  }
  EXPECT_STREQ(out, c.call);
}

INSTANTIATE_TEST_SUITE_P(Table, UnpackCall, ::testing::ValuesIn(kUnpack));

// Characters refused by the packing in each position.
TEST(PackCall, RefusesCharactersOutOfPlace) {
  const char* bad[] = {"#K1ABC", "K 1ABC", " KAABC", " K1A1C",
                       " K1AB9", " k1abc", " K1",    "DL1AB\x01"};
  for (const char* b : bad) {
    int32_t packed = 12345;
    EXPECT_EQ(nv_pack_call(b, &packed), -1) << b;
    EXPECT_EQ(packed, 12345) << b;
  }
  int32_t packed = 0;
  ASSERT_EQ(nv_pack_call("999ZZZ", &packed), 0);
  EXPECT_EQ(packed, NV_CALL_PACKED_MAX);
  ASSERT_EQ(nv_pack_call(" K1ABC", &packed), 0);
  // d0 = 0, d1 = 'K' - 'A' = 10, d2 = 1, suffix A B C = 1 2 3.
  EXPECT_EQ(packed, ((36 * 0 + 10) * 10 + 1) * 19683 + 1 * 729 + 2 * 27 + 3);
}

// Every letter-and-digit prefix: exactly the 81 allocated ones are plausible.
TEST(CallPlausible, LetterDigitPrefixesAreTheAllocatedOnes) {
  const std::string allocated =
      "A2A3A4A5A6A7A8A9C2C3C4C5C6C7C8C9D2D3D4D5D6D7D8D9E2E3E4E5E6E7H2H3H4H6H7H8H9"
      "J2J3J4J5J6J7J8L2L3L4L5L6L7L8L9P2P3P4P5S2S3S5S6S7S8S9T2T3T4T5T6T7T8V2V3V4V5V6V7V8"
      "Z2Z3Z6Z8";
  int count = 0;
  for (char l = 'A'; l <= 'Z'; ++l)
    for (char d = '0'; d <= '9'; ++d) {
      const char call[7] = {l, d, '1', 'A', 'B', ' ', '\0'};
      const bool listed = allocated.find(std::string{l, d}) % 2 == 0 &&
                          allocated.find(std::string{l, d}) != std::string::npos;
      EXPECT_EQ(nv_call_plausible(call), listed ? 1 : 0) << call;
      count += nv_call_plausible(call);
    }
  EXPECT_EQ(count, 81);
}

}  // namespace
