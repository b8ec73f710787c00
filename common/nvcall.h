// nvcall: amateur-radio callsigns as text and as the 28-bit integer the
// OPERA and NOLVA frames carry, their normalised six-character form and a
// test of their structure under the ITU prefix rules. C-compatible.
//
// A normalised callsign is six characters and a NUL, upper case, blank-padded
// on the right, with the callsign's digit at index 2 (K1ABC -> " K1ABC",
// DL1ABC -> "DL1ABC", 9A2AB -> "9A2AB ").
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest packed callsign: 37 * 36 * 10 * 27^3 - 1 ("999ZZZ"). */
#define NV_CALL_PACKED_MAX 262177559

/* Packs the first six characters of `call` into `*packed`. Returns 0, or -1
   when a character is not allowed in its position (`*packed` unchanged). */
int nv_pack_call(const char* call, int32_t* packed);

/* Writes the six characters of `packed` and a NUL into `call` (7 bytes).
   Returns 0 when well formed; -1 when `packed` is out of range (nothing
   written) or the suffix has a letter after a blank (text written). */
int nv_unpack_call(int32_t packed, char* call);

/* Normalises free text (first word, upper-cased, shifted so that the digit
   is at index 2, blank-padded) into `call` (7 bytes). Returns 0 when the
   result packs, -1 otherwise. */
int nv_normalize_call(const char* text, char* call);

/* 1 when the normalised callsign `call` has a plausible structure, else 0. */
int nv_call_plausible(const char* call);

#ifdef __cplusplus
}
#endif
