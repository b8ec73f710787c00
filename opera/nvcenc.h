// nvcenc: the OPERA on-air frame. A callsign becomes a 28-bit value, a 51-bit
// code vector (value and two check fields), whitened, mapped group by group
// onto 7-chip Walsh words, interleaved into 119 transmission bits and keyed
// as 239 Manchester chips. The frame is bit for bit what an OPERA beacon
// sends. No state, no allocation. C-compatible.
//
// Bit arrays hold one bit per byte (0 or 1).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  NVC_VECTOR_BITS = 51, /* code vector positions */
  NVC_GROUPS = 17,      /* Walsh groups of three vector positions */
  NVC_WORD_CHIPS = 7,   /* chips per Walsh word */
  NVC_TX_BITS = 119,    /* transmission bits = 17 x 7 */
  NVC_CHIPS = 239       /* chips per frame: chip 0 plus a pair per bit */
};

/* Whitening sequence, 51 bits, position 0 first; bytes 51 ... 63 are 0. */
extern const unsigned char NVC_PSEUDO[64];

/* The eight 7-chip Walsh words, row k = word k, chip j at [7k + j]; word k
   chip j = parity(k & (j + 1)). Bytes 56 ... 63 are 0. */
extern const unsigned char NVC_WALSH[64];

/* CRC-16/ARC register (reflected 0xA001, start 0, no final XOR) over `n`
   bytes. Used for the check fields and by tests. */
uint16_t nvc_crc16(const unsigned char* bytes, int n);

/* Check field of `length` bits (a byte counts as 1 when non-zero): the CRC
   over the characters '0'/'1' of the bits; writes 16 bits to `out`: the low
   byte (27 when it is 0), then the high byte (43 when it is 0), each most
   significant bit first. */
void nvc_crc(const unsigned char* bits, int length, unsigned char* out);

/* Writes the 51-byte code vector of bits 27 ... 0 of `value`. */
void nvc_build_vector(uint32_t value, unsigned char* vector);

/* 0 when positions 0-3 are 0 and the vector equals the one rebuilt from the
   value its positions 4-31 carry (each byte by its lowest bit); the 28-bit
   value is then stored in *value. -1 otherwise (*value untouched). */
int nvc_check_vector(const unsigned char* vector, uint32_t* value);

/* Normalises and packs `callsign`, writes its 239-chip pattern (1 = ON) to
   `chips` and, when `normalised` is not null, the six-character normalised
   form and a NUL to it (7 bytes). 0, or -1 when the callsign cannot be
   normalised or packed (nothing written). */
int nvc_encode(const char* callsign, unsigned char* chips, char* normalised);

/* The 239-chip pattern of a packed value (the frame nvc_encode sends for the
   callsign that packs to it). */
void nvc_encode_value(uint32_t value, unsigned char* chips);

#ifdef __cplusplus
}
#endif
