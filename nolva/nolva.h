// nolva: the NOLVA beacon frames. NOLVA-S (type 0) carries a callsign,
// NOLVA-L (type 1) a callsign and a Maidenhead locator. A frame is the
// message (packed callsign, packed locator for NOLVA-L, 16-bit CRC), whitened,
// LDPC-encoded and keyed as chip 0 ON and one Manchester pair per code bit
// (0 = ON, OFF; 1 = OFF, ON), with the chip timing of OPERA Op05 (0.128 s).
// C-compatible.
#pragma once

#include <stdint.h>

#include "nolva/ldpc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frame types. */
enum { NV_NOLVA_S = 0, NV_NOLVA_L = 1 };

/* Largest packed locator, "RR99XX": 32399 * 577 + 23 * 24 + 23 + 1. */
#define NV_LOC_PACKED_MAX 18694799

/* Start values of the 20-bit whitening register, one per frame type. The
   register outputs bit 0 and shifts right, feeding bit 19 with
   bit 0 ^ bit 2 ^ bit 3 ^ bit 5. Part of the on-air format. */
#define NV_WHITEN_S 0x5A3C9u
#define NV_WHITEN_L 0xB71E4u

/* CRC-16 (polynomial 0x1021, bit-serial, no final XOR) start values. */
#define NV_CRC_START_S 0xFFFFu
#define NV_CRC_START_L 0x1D0Fu

/* LDPC tables of the two frame types, made by ldpc_build for
   (119, 44, 3, seed 1) and (160, 69, 3, seed 1); see ldpc_load for the layout. */
extern const uint8_t NVS_CHECK_DEG[75];
extern const uint8_t NVS_CHECK_VAR[357];
extern const uint8_t NVS_G[44 * 24];
extern const uint8_t NVS_PIVOT[44];
extern const uint8_t NVL_CHECK_DEG[91];
extern const uint8_t NVL_CHECK_VAR[480];
extern const uint8_t NVL_G[69 * 24];
extern const uint8_t NVL_PIVOT[69];

/* The LDPC code of frame type `type` (0 S, anything else L). Loads both codes
   on the first call; when a load fails, prints "nolva: invalid LDPC tables"
   on standard error and ends the process with status 3. Thread-safe: the
   first call loads them once, other threads wait for it. */
const ldpc_code* nv_code(int type);

/* Code bits per frame: 119 (S) or 160 (L). */
int nv_ncoded(int type);
/* Message bits per frame: 44 (S) or 69 (L). */
int nv_kbits(int type);

/* Packs a four- or six-character Maidenhead locator (either case) into
   `*value`. Returns 0, or -1 when the text is not such a locator. */
int nv_pack_loc(const char* text, int32_t* value);

/* Writes the locator of `value` (upper case, 4 or 6 characters and a NUL,
   7 bytes at most) into `text`. Returns 0, or -1 when value is outside
   0 ... NV_LOC_PACKED_MAX (nothing written). */
int nv_unpack_loc(int32_t value, char* text);

/* Builds the 2n + 1 chip bytes (1 = ON) of a frame of `type` for `callsign`
   and, for NOLVA-L, `locator` (ignored for NOLVA-S). Returns 0, or -1 when
   the callsign does not normalise or pack, the NOLVA-L locator is missing or
   invalid, or the loaded code does not have the type's message length. */
int nv_encode(int type, const char* callsign, const char* locator, uint8_t* chips);

/* Log-likelihood ratios of `count` code bits from the energies of the first
   (chip 2i + 1) and second (chip 2i + 2) chip of each pair; a negative energy
   marks a chip without a measurement (ratio 0). `noise` is the noise energy
   per chip. mode 1: linear form (c - a) * rho; otherwise the non-coherent
   Bessel form ln I0(2 sqrt(c rho)) - ln I0(2 sqrt(a rho)). Positive favours
   bit 1. Returns the per-chip signal-to-noise ratio rho used (at least
   0.05), or 0 with all ratios 0 when no bit has both energies. */
double nv_llr(const float* first, const float* second, int count, double noise, float* out,
              int mode);

/* Checks k decoded (still whitened) message bits of `type`: 0 when the CRC
   holds, the callsign unpacks and, for NOLVA-L, the locator unpacks.
   `callsign` (7 bytes) gets the callsign without surrounding blanks,
   `locator` (7 bytes) the locator or an empty text for NOLVA-S. -1 otherwise. */
int nv_check(int type, const uint8_t* message, char* callsign, char* locator);

/* Natural logarithm of the modified Bessel function I0(x), x >= 0
   (polynomial approximations; relative error of I0 below 1.6e-7 for x < 3.75,
   below 5e-7 above). */
double ln_i0(double x);

#ifdef __cplusplus
}
#endif
