/*
 * Turns a callsign into the ON/OFF chips of an OPERA frame and checks code vectors. Encoding
 * normalises and packs the callsign, builds the 51-bit vector, whitens it, picks a Walsh word for
 * each three-bit group, then interleaves and keys the bits. Checking rebuilds the vector with the
 * same builder, so both directions share one layout. The only shared data are two constant tables.
 */
#include "opera/nvcenc.h"

#include <cstring>

#include "common/nvcall.h"

extern "C" {

const unsigned char NVC_PSEUDO[64] = {
    1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1,
    0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1,
};

const unsigned char NVC_WALSH[64] = {
    0, 0, 0, 0, 0, 0, 0,  // 0
    1, 0, 1, 0, 1, 0, 1,  // 1
    0, 1, 1, 0, 0, 1, 1,  // 2
    1, 1, 0, 0, 1, 1, 0,  // 3
    0, 0, 0, 1, 1, 1, 1,  // 4
    1, 0, 1, 1, 0, 1, 0,  // 5
    0, 1, 1, 1, 1, 0, 0,  // 6
    1, 1, 0, 1, 0, 0, 1,  // 7
};

uint16_t nvc_crc16(const unsigned char* bytes, int n) {
  unsigned reg = 0;
  for (int i = 0; i < n; ++i) {
    reg ^= bytes[i];
    for (int b = 0; b < 8; ++b) reg = (reg & 1u) ? (reg >> 1) ^ 0xA001u : reg >> 1;
  }
  return static_cast<uint16_t>(reg);
}

void nvc_crc(const unsigned char* bits, int length, unsigned char* out) {
  // The check field covers the bits written as the characters '0' and '1'.
  unsigned char text[64];
  // The clamp keeps the writes inside text. With length 0 the register stays 0, so the output
  // bytes are 27 and 43.
  if (length > 64) length = 64;
  if (length < 0) length = 0;
  for (int i = 0; i < length; ++i) text[i] = bits[i] ? '1' : '0';
  const uint16_t reg = nvc_crc16(text, length);
  unsigned lo = reg & 0xFFu, hi = reg >> 8;
  // A zero check byte is never sent: it is replaced by a fixed value.
  if (lo == 0) lo = 27;
  if (hi == 0) hi = 43;
  for (int b = 0; b < 8; ++b) out[b] = (lo >> (7 - b)) & 1u;
  for (int b = 0; b < 8; ++b) out[8 + b] = (hi >> (7 - b)) & 1u;
}

void nvc_build_vector(uint32_t value, unsigned char* vector) {
  for (int i = 0; i < 4; ++i) vector[i] = 0;
  for (int i = 0; i < 28; ++i) vector[4 + i] = (value >> (27 - i)) & 1u;
  unsigned char crc[16];
  nvc_crc(vector + 4, 28, crc);
  std::memcpy(vector + 32, crc, 16);
  // Covers the value and the 16 check bits just copied (28 + 16 = 44), so the copy must come
  // first.
  nvc_crc(vector + 4, 44, crc);
  // Bits 2, 1, 0 of the second field's high byte.
  vector[48] = crc[13];
  vector[49] = crc[14];
  vector[50] = crc[15];
}

int nvc_check_vector(const unsigned char* vector, uint32_t* value) {
  for (int i = 0; i < 4; ++i)
    if (vector[i] != 0) return -1;
  uint32_t v = 0;
  for (int i = 0; i < 28; ++i) v = (v << 1) | (vector[4 + i] & 1u);
  unsigned char built[NVC_VECTOR_BITS];
  nvc_build_vector(v, built);
  // Comparing whole bytes also rejects a position holding anything but 0 or 1.
  if (std::memcmp(built, vector, NVC_VECTOR_BITS) != 0) return -1;
  if (value) *value = v;
  return 0;
}

void nvc_encode_value(uint32_t value, unsigned char* chips) {
  unsigned char vec[NVC_VECTOR_BITS];
  nvc_build_vector(value, vec);
  for (int i = 0; i < NVC_VECTOR_BITS; ++i) vec[i] ^= NVC_PSEUDO[i];
  int index[NVC_GROUPS];
  for (int g = 0; g < NVC_GROUPS; ++g)
    index[g] = 4 * vec[3 * g] + 2 * vec[3 * g + 1] + vec[3 * g + 2];
  chips[0] = 1;
  // Bit 20, for instance, is chip 1 of group 3's word and is keyed on chips 41 and 42.
  for (int i = 0; i < NVC_TX_BITS; ++i) {
    // Transmission bit i is chip i / 17 of the Walsh word of group i mod 17.
    const int bit = NVC_WALSH[7 * index[i % NVC_GROUPS] + i / NVC_GROUPS];
    // Exactly one chip of each pair is ON, so with chip 0 every frame has 120 ON chips.
    chips[2 * i + 1] = bit ? 0 : 1;
    chips[2 * i + 2] = bit ? 1 : 0;
  }
}

int nvc_encode(const char* callsign, unsigned char* chips, char* normalised) {
  if (!callsign || !chips) return -1;
  char norm[7];
  if (nv_normalize_call(callsign, norm) != 0) return -1;
  int32_t packed = 0;
  if (nv_pack_call(norm, &packed) != 0) return -1;
  // Outputs are written only once both steps have succeeded.
  if (normalised) std::memcpy(normalised, norm, 7);
  nvc_encode_value(static_cast<uint32_t>(packed), chips);
  return 0;
}

}  // extern "C"
