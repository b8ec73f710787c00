// PI4 message chain: transmit symbols, interleaver, parity table, metric
// table, convolutional encoder and Fano decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pi4/fano.h"
#include "pi4/pi4dec.h"
#include "pi4/pi4enc.h"
#include "pi4/pi4mettab.h"
#include "pi4/pi4sync.h"
#include "pi4/tab.h"
#include "synth/pi4synth.h"

namespace {

// Ideal metrics of a tone sequence: +1 for data bit 1, -1 for data bit 0.
std::vector<float> ideal_metrics(const unsigned char* tones) {
  std::vector<float> m(146);
  for (int i = 0; i < 146; i++) m[i] = tones[i] >= 2 ? 1.0f : -1.0f;
  return m;
}

std::string decode_tones(const unsigned char* tones, int* rc) {
  std::vector<float> m = ideal_metrics(tones);
  char msg[9] = "untouchd";
  *rc = pi4_decode_message(m.data(), msg, nullptr);
  return msg;
}

TEST(Pi4Encode, Q9ZZWFollowsSyncAndDecodesBack) {
  unsigned char tones[146];
  pi4_make_symbols("Q9ZZW", tones);
  for (int i = 0; i < 146; i++) {
    ASSERT_LE(tones[i], 3) << i;
    EXPECT_EQ(tones[i] & 1, PI4_SYNCVEC[i]) << i;
  }
  std::vector<float> m = ideal_metrics(tones);
  char msg[9] = "xxxxxxxx";
  int metric = -1;
  ASSERT_EQ(pi4_decode_message(m.data(), msg, &metric), 0);
  EXPECT_STREQ(msg, "Q9ZZW   ");
  EXPECT_GT(metric, 0);
}

// Round trips through the tones; characters outside the alphabet become
// spaces, text beyond eight characters is ignored.
TEST(Pi4Encode, MessagesRoundTrip) {
  struct msg_case {
    const char* text;
    const char* decoded;
  };
  const msg_case cases[] = {
      {"Q9ZZW", "Q9ZZW   "},   {"AB1CDE/P", "AB1CDE/P"}, {"/JN18AB", "/JN18AB "},
      {"", "        "},        {"ZZZZZZZZ", "ZZZZZZZZ"}, {"00000001", "00000001"},
      {"q9zzw", " 9      "},   {"K1ABC-12", "K1ABC 12"}, {"DL2XYZ/MM99", "DL2XYZ/M"},
      {"   AB1 ", "   AB1  "},
  };
  for (const msg_case& c : cases) {
    unsigned char tones[146];
    pi4_make_symbols(c.text, tones);
    int rc = -2;
    EXPECT_EQ(decode_tones(tones, &rc), c.decoded) << c.text;
    EXPECT_EQ(rc, 0) << c.text;
  }
}

// Code symbol n travels to channel position bitreverse8(j) for the n-th j
// whose reversal is below 146.
TEST(Pi4Encode, InterleaverOrder) {
  unsigned char bytes[10] = {0x5A, 0xC3, 0x17, 0xE8, 0x42, 0x80};  // 42 bits used
  unsigned char code[160];
  ASSERT_EQ(encode(code, bytes, 10), 0);
  // A message with the same 42-bit value: digits of V in base 38.
  uint64_t v = 0;
  for (int e = 0; e < 42; e++) v = (v << 1) | ((bytes[e / 8] >> (7 - e % 8)) & 1u);
  ASSERT_LT(v, 4347792138496ull);  // 38^8
  char text[9] = {};
  for (int k = 7; k >= 0; k--) {
    text[k] = PI4_ALPHABET[v % 38];
    v /= 38;
  }
  unsigned char tones[146];
  pi4_make_symbols(text, tones);
  const int first[] = {0, 128, 64, 32, 96, 16, 144, 80, 48, 112, 8, 136};
  for (int n = 0; n < 12; n++) EXPECT_EQ(tones[first[n]] >> 1, code[n]) << n;
  int n = 0;
  for (int j = 0; j < 256; j++) {
    int p = 0;
    for (int b = 0; b < 8; b++) p |= ((j >> b) & 1) << (7 - b);
    if (p < 146) {
      EXPECT_EQ(tones[p] >> 1, code[n]) << p;
      n++;
    }
  }
  EXPECT_EQ(n, 146);
}

TEST(Pi4Code, ParityTableAndEncoder) {
  for (int b = 0; b < 256; b++) EXPECT_EQ(Partab[b], __builtin_popcount(b) & 1) << b;
  // A single 1 bit: the pairs are bit k of each polynomial as the bit moves
  // up the register.
  unsigned char bytes[4] = {0x80, 0, 0, 0};
  unsigned char sym[64];
  ASSERT_EQ(encode(sym, bytes, 4), 0);
  for (int k = 0; k < 32; k++) {
    EXPECT_EQ(sym[2 * k], (PI4_POLY1 >> k) & 1) << k;
    EXPECT_EQ(sym[2 * k + 1], (PI4_POLY2 >> k) & 1) << k;
  }
}

TEST(Pi4Code, MetricTable) {
  int t[2][256];
  int delta = 0;
  pi4_getmet(t, &delta);
  EXPECT_EQ(delta, 170);
  for (int i = 0; i <= 47; i++) EXPECT_EQ(t[0][i], 25) << i;
  EXPECT_EQ(t[0][48], 24);  // 50 * (0.988 - 0.5) = 24.4
  EXPECT_EQ(t[0][128], -25);
  EXPECT_EQ(t[0][159], -178);
  EXPECT_EQ(t[0][160], -183);
  EXPECT_EQ(t[0][255], -679);
  for (int i = 1; i < 256; i++) EXPECT_EQ(t[1][256 - i], t[0][i]) << i;
  EXPECT_EQ(t[1][0], t[1][1]);
  EXPECT_EQ(t[1][255], 25);
  EXPECT_EQ(t[1][1], -679);
}

// Soft bytes of ideal code symbols: 1 -> 255, 0 -> 1.
std::vector<unsigned char> hard_soft(const unsigned char* code, int n) {
  std::vector<unsigned char> soft(n);
  for (int i = 0; i < n; i++) soft[i] = code[i] ? 255 : 1;
  return soft;
}

TEST(Pi4Fano, DecodesCleanSymbolsAndStopsAtTheCycleLimit) {
  unsigned char bytes[10] = {0xA5, 0x5A, 0x0F, 0xF0, 0x33, 0xC0};
  unsigned char code[160];
  encode(code, bytes, 10);
  std::vector<unsigned char> soft = hard_soft(code, 146);
  int t[2][256], delta;
  pi4_getmet(t, &delta);
  unsigned char data[9] = {};
  int metric = 0;
  unsigned cycles = 0, max_node = 0;
  ASSERT_EQ(fano(&metric, &cycles, &max_node, data, soft.data(), 73, t, delta, 100000), 0);
  EXPECT_EQ(std::memcmp(data, bytes, 5), 0);
  EXPECT_EQ(data[5] & 0xC0, 0xC0);
  EXPECT_EQ(cycles, 74u);  // 73 steps forward, no backtracking
  EXPECT_EQ(max_node, 72u);
  EXPECT_EQ(metric, 146 * 25);
  // Reaching the last node in the very last allowed cycle is a failure.
  EXPECT_EQ(fano(&metric, &cycles, &max_node, data, soft.data(), 73, t, delta, 1), -1);
  EXPECT_EQ(fano(&metric, &cycles, &max_node, data, soft.data(), 73, t, delta, 2), 0);
}

// Up to 127 bits the nodes live in a fixed array, longer inputs take them
// from the heap; both decode the same way.
TEST(Pi4Fano, DecodesLongerInputsThanAMessage) {
  int t[2][256], delta;
  pi4_getmet(t, &delta);
  for (unsigned nbytes : {15u, 16u, 17u, 40u}) {
    std::vector<unsigned char> bytes(nbytes, 0);
    for (unsigned k = 0; k + 4 < nbytes; ++k) bytes[k] = static_cast<unsigned char>(37 * k + 11);
    std::vector<unsigned char> code(16 * nbytes);
    encode(code.data(), bytes.data(), nbytes);
    const unsigned nbits = 8 * nbytes;
    std::vector<unsigned char> soft = hard_soft(code.data(), static_cast<int>(2 * nbits));
    std::vector<unsigned char> data(nbytes, 0xEE);
    int metric = 0;
    unsigned cycles = 0, max_node = 0;
    ASSERT_EQ(fano(&metric, &cycles, &max_node, data.data(), soft.data(), nbits, t, delta, 1000),
              0)
        << nbits;
    EXPECT_EQ(data, bytes) << nbits;
    EXPECT_EQ(cycles, nbits + 1) << nbits;
  }
}

TEST(Pi4Fano, NoiseFailsWithinTheCycleLimit) {
  std::vector<double> noise(146, 0.0);
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    std::fill(noise.begin(), noise.end(), 0.0);
    pi4synth_add_noise(noise, 1.0, seed);
    std::vector<float> m(noise.begin(), noise.end());
    char msg[9] = "untouchd";
    int metric = 12345;
    EXPECT_EQ(pi4_decode_message(m.data(), msg, &metric), -1) << seed;
    EXPECT_STREQ(msg, "untouchd");
    EXPECT_NE(metric, 12345);  // the path metric is reported on failure too

    std::vector<unsigned char> soft(146);
    for (int i = 0; i < 146; i++)
      soft[i] = static_cast<unsigned char>(std::clamp(128 + std::lround(noise[i] * 30), 1L, 255L));
    int t[2][256], delta;
    pi4_getmet(t, &delta);
    unsigned char data[9];
    unsigned cycles = 0, max_node = 0;
    EXPECT_EQ(fano(&metric, &cycles, &max_node, data, soft.data(), 73, t, delta, 1000), -1);
    EXPECT_EQ(cycles, 73002u);  // limit 73000, loop left at cycle 73001
    EXPECT_LT(max_node, 73u);
  }
}

TEST(Pi4Decode, EqualMetricsFailAndNoisyMetricsDecode) {
  std::vector<float> flat(146, 3.0f);
  char msg[9] = "untouchd";
  EXPECT_EQ(pi4_decode_message(flat.data(), msg, nullptr), -1);
  EXPECT_STREQ(msg, "untouchd");

  // Ideal metrics scaled and offset arbitrarily, with moderate noise.
  unsigned char tones[146];
  pi4_make_symbols("DL2XYZ", tones);
  std::vector<double> noise(146, 0.0);
  pi4synth_add_noise(noise, 0.6, 77);
  std::vector<float> m(146);
  for (int i = 0; i < 146; i++)
    m[i] = static_cast<float>(1e6 * ((tones[i] >= 2 ? 1.0 : -1.0) + noise[i]) + 5e5);
  ASSERT_EQ(pi4_decode_message(m.data(), msg, nullptr), 0);
  EXPECT_STREQ(msg, "DL2XYZ  ");
}

// A 42-bit value of 38^8 or more keeps its low eight base-38 digits.
TEST(Pi4Decode, OversizedValueKeepsLowDigits) {
  unsigned char bytes[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0};
  unsigned char code[160];
  encode(code, bytes, 10);
  std::vector<float> m(146);
  int n = 0;
  for (int j = 0; j < 256; j++) {
    int p = 0;
    for (int b = 0; b < 8; b++) p |= ((j >> b) & 1) << (7 - b);
    if (p < 146) m[p] = code[n++] ? 1.0f : -1.0f;
  }
  char msg[9];
  ASSERT_EQ(pi4_decode_message(m.data(), msg, nullptr), 0);
  uint64_t v = (1ull << 42) - 1;
  char want[9] = {};
  for (int k = 7; k >= 0; k--) {
    want[k] = PI4_ALPHABET[v % 38];
    v /= 38;
  }
  EXPECT_STREQ(msg, want);
}

}  // namespace
