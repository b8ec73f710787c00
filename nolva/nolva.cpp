/*
 * Turns a callsign and optional locator into on/off chips, and turns received chip energies and
 * decoded bits back into text. Sending packs the fields most significant bit first, appends the
 * CRC, whitens, LDPC-encodes and expands each code bit into two chips. On receive, nv_llr supplies
 * the ratios that ldpc_decode takes, and nv_check then undoes the whitening, compares the CRC and
 * unpacks the fields. Both directions must agree on field widths, CRC start value and whitening
 * sequence for each frame type. The only shared state is the pair of code tables, filled once on
 * first use.
 */
#include "nolva/nolva.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/nvcall.h"

namespace {

constexpr int kCallBits = 28;
constexpr int kLocBits = 25;
constexpr int kCrcBits = 16;

// The two codes, NOLVA-S first, loaded on first use (see nv_code).
ldpc_code g_code[2];

// The totals are the field widths added up: 28 + 16 = 44 for NOLVA-S and 28 + 25 + 16 = 69 for
// NOLVA-L. Changing a width means changing these and the loaded tables too.
int kbits_of(int type) {
  return type == NV_NOLVA_S ? 44 : 69;
}

void put_bits(uint8_t* bits, int at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bits[at + i] = (value >> (width - 1 - i)) & 1u;
}

uint32_t get_bits(const uint8_t* bits, int at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 1) | (bits[at + i] & 1u);
  return v;
}

// Bit-serial CRC-16, polynomial x^16 + x^12 + x^5 + 1, most significant end first.
uint32_t crc16(const uint8_t* bits, int count, uint32_t start) {
  uint32_t reg = start & 0xFFFFu;
  for (int i = 0; i < count; ++i) {
    const uint32_t out = (reg >> 15) & 1u;
    // The input bit is compared with the bit shifted out, so no zero bits need to follow the
    // message. From 0xFFFF, a first bit of 1 gives 0xFFFE, while a 0 gives 0xFFFE ^ 0x1021 =
    // 0xEFDF.
    reg = (reg << 1) & 0xFFFFu;
    if ((bits[i] & 1u) != out) reg ^= 0x1021u;
  }
  return reg;
}

// XORs `count` bits with the 20-bit shift-register sequence of the frame type.
void whiten(uint8_t* bits, int count, int type) {
  // The register restarts on each call, so a message must be whitened whole from bit 0. Since XOR
  // undoes itself, the same call both whitens and restores.
  uint32_t reg = type == NV_NOLVA_S ? NV_WHITEN_S : NV_WHITEN_L;
  for (int i = 0; i < count; ++i) {
    bits[i] ^= static_cast<uint8_t>(reg & 1u);
    const uint32_t fb = (reg ^ (reg >> 2) ^ (reg >> 3) ^ (reg >> 5)) & 1u;
    reg = (reg >> 1) | (fb << 19);
  }
}

// Maps a letter of either case to 0 ... count - 1, or -1 outside that range: 18 admits A to R, 24
// admits A to X. The unsigned cast matters because toupper is undefined for negative char values.
int field_letter(char c, int count) {
  const int u = std::toupper(static_cast<unsigned char>(c));
  return (u >= 'A' && u < 'A' + count) ? u - 'A' : -1;
}

}  // namespace

extern "C" const ldpc_code* nv_code(int type) {
  // Loaded once per process; threads meeting here first wait for the load.
  static const bool loaded = [] {
    if (ldpc_load(&g_code[0], 119, 44, NVS_CHECK_DEG, NVS_CHECK_VAR, NVS_G, NVS_PIVOT) != 0 ||
        ldpc_load(&g_code[1], 160, 69, NVL_CHECK_DEG, NVL_CHECK_VAR, NVL_G, NVL_PIVOT) != 0) {
      std::fputs("nolva: invalid LDPC tables\n", stderr);
      std::exit(3);
    }
    return true;
  }();
  (void)loaded;
  return &g_code[type == NV_NOLVA_S ? 0 : 1];
}

extern "C" int nv_ncoded(int type) {
  return type == NV_NOLVA_S ? 119 : 160;
}

extern "C" int nv_kbits(int type) {
  return kbits_of(type);
}

extern "C" int nv_pack_loc(const char* text, int32_t* value) {
  if (!text) return -1;
  const size_t len = std::strlen(text);
  if (len != 4 && len != 6) return -1;
  const int f1 = field_letter(text[0], 18), f2 = field_letter(text[1], 18);
  if (f1 < 0 || f2 < 0) return -1;
  if (!std::isdigit(static_cast<unsigned char>(text[2])) ||
      !std::isdigit(static_cast<unsigned char>(text[3])))
    return -1;
  const int d1 = text[2] - '0', d2 = text[3] - '0';
  int e = 0;
  if (len == 6) {
    const int s1 = field_letter(text[4], 24), s2 = field_letter(text[5], 24);
    if (s1 < 0 || s2 < 0) return -1;
    // The offset of 1 keeps 0 free to mean "no subsquare", so each square owns 577 values. JO62QM
    // has square 17662 and e = 16 * 24 + 12 + 1 = 397, giving 17662 * 577 + 397 = 10191371.
    e = s1 * 24 + s2 + 1;
  }
  *value = (((f1 * 18 + f2) * 10 + d1) * 10 + d2) * 577 + e;
  return 0;
}

extern "C" int nv_unpack_loc(int32_t value, char* text) {
  if (value < 0 || value > NV_LOC_PACKED_MAX) return -1;
  const int e = value % 577;
  int base = value / 577;
  const int d2 = base % 10;
  base /= 10;
  const int d1 = base % 10;
  base /= 10;
  // Digits come off in the reverse order of packing. The range check above keeps base at 323 or
  // less here, so f1 stays within A to R.
  const int f2 = base % 18, f1 = base / 18;
  text[0] = static_cast<char>('A' + f1);
  text[1] = static_cast<char>('A' + f2);
  text[2] = static_cast<char>('0' + d1);
  text[3] = static_cast<char>('0' + d2);
  if (e == 0) {
    text[4] = '\0';
  } else {
    text[4] = static_cast<char>('A' + (e - 1) / 24);
    text[5] = static_cast<char>('A' + (e - 1) % 24);
    text[6] = '\0';
  }
  return 0;
}

extern "C" int nv_encode(int type, const char* callsign, const char* locator, uint8_t* chips) {
  const ldpc_code* code = nv_code(type);
  const int k = kbits_of(type);
  if (code->k != k || !callsign) return -1;
  char norm[7];
  int32_t packed = 0;
  if (nv_normalize_call(callsign, norm) != 0 || nv_pack_call(norm, &packed) != 0) return -1;
  uint8_t msg[LDPC_MAX_N] = {};
  put_bits(msg, 0, static_cast<uint32_t>(packed), kCallBits);
  int at = kCallBits;
  if (type != NV_NOLVA_S) {
    int32_t loc = 0;
    if (!locator || nv_pack_loc(locator, &loc) != 0) return -1;
    put_bits(msg, at, static_cast<uint32_t>(loc), kLocBits);
    at += kLocBits;
  }
  // The CRC covers the fields before whitening, so it has to be computed first; nv_check reverses
  // the two steps.
  const uint32_t crc = crc16(msg, at, type == NV_NOLVA_S ? NV_CRC_START_S : NV_CRC_START_L);
  put_bits(msg, at, crc, kCrcBits);
  whiten(msg, k, type);
  uint8_t cw[LDPC_MAX_N];
  ldpc_encode(code, msg, cw);
  // `chips` needs room for 239 bytes (S) or 321 bytes (L), and is untouched when an earlier step
  // returns -1.
  chips[0] = 1;
  for (int i = 0; i < code->n; ++i) {
    chips[2 * i + 1] = cw[i] ? 0 : 1;
    chips[2 * i + 2] = cw[i] ? 1 : 0;
  }
  return 0;
}

extern "C" int nv_check(int type, const uint8_t* message, char* callsign, char* locator) {
  const ldpc_code* code = nv_code(type);
  const int k = kbits_of(type);
  if (code->k != k) return -1;
  uint8_t msg[LDPC_MAX_N];
  for (int i = 0; i < k; ++i) msg[i] = message[i] ? 1 : 0;
  whiten(msg, k, type);
  const int covered = type == NV_NOLVA_S ? kCallBits : kCallBits + kLocBits;
  const uint32_t crc = crc16(msg, covered, type == NV_NOLVA_S ? NV_CRC_START_S : NV_CRC_START_L);
  // Comparing the CRC before unpacking leaves both output texts untouched on a mismatch.
  if (crc != get_bits(msg, covered, kCrcBits)) return -1;
  char six[7];
  if (nv_unpack_call(static_cast<int32_t>(get_bits(msg, 0, kCallBits)), six) != 0) return -1;
  int b = 0, e = 6;
  while (b < e && six[b] == ' ') ++b;
  while (e > b && six[e - 1] == ' ') --e;
  std::memcpy(callsign, six + b, static_cast<size_t>(e - b));
  callsign[e - b] = '\0';
  locator[0] = '\0';
  if (type != NV_NOLVA_S &&
      nv_unpack_loc(static_cast<int32_t>(get_bits(msg, kCallBits, kLocBits)), locator) != 0)
    return -1;
  return 0;
}

extern "C" double ln_i0(double x) {
  x = std::fabs(x);
  if (x < 3.75) {
    const double t = (x / 3.75) * (x / 3.75);
    return std::log(
        1.0 + t * (3.5156229 +
                   t * (3.0899424 +
                        t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
  }
  const double u = 3.75 / x;
  const double p =
      0.39894228 +
      u * (0.01328592 +
           u * (0.00225319 +
                u * (-0.00157565 +
                     u * (0.00916281 +
                          u * (-0.02057706 +
                               u * (0.02635537 + u * (-0.01647633 + u * 0.00392377)))))));
  // Above 3.75 the polynomial approximates I0(x) * sqrt(x) * exp(-x). Adding the logarithms avoids
  // forming exp(x), which would overflow for large x.
  return x - 0.5 * std::log(x) + std::log(p);
}

// `noise` must be above zero, as every energy is divided by it. Pairs with a missing chip are left
// out of the average, so gaps do not pull the estimate down.
extern "C" double nv_llr(const float* first, const float* second, int count, double noise,
                         float* out, int mode) {
  if (count <= 0) return 0;
  int used = 0;
  double sum_b2 = 0;
  for (int i = 0; i < count; ++i) {
    if (first[i] < 0 || second[i] < 0) continue;
    const double b = (static_cast<double>(second[i]) - first[i]) / noise;
    sum_b2 += b * b;
    ++used;
  }
  if (used == 0) {
    for (int i = 0; i < count; ++i) out[i] = 0;
    return 0;
  }
  const double mean = sum_b2 / used;
  // With exponentially distributed noise energy of mean 1, the squared chip difference averages (1
  // + rho)^2 + 1, which is solved here for rho. A mean of 10 gives sqrt(9) - 1 = 2; a mean of 2 or
  // less carries no usable signal estimate and takes the floor.
  const double rho = mean > 2 ? std::max(0.05, std::sqrt(mean - 1) - 1) : 0.05;
  for (int i = 0; i < count; ++i) {
    if (first[i] < 0 || second[i] < 0) {
      out[i] = 0;
      continue;
    }
    const double a = std::max(0.0, first[i] / noise);
    const double c = std::max(0.0, second[i] / noise);
    const double r =
        mode == 1 ? (c - a) * rho : ln_i0(2 * std::sqrt(c * rho)) - ln_i0(2 * std::sqrt(a * rho));
    out[i] = static_cast<float>(r);
  }
  return rho;
}
