// PI4 message decoding: 146 symbol metrics -> eight message characters.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The 38 message characters; a character's code is its index (space 36,
// slash 37).
extern const char PI4_ALPHABET[39];

// Deinterleaves the 146 metrics of pi4_symbol_metrics, normalises them into
// soft bytes, Fano-decodes the 73 code bits and unpacks the 42-bit message.
// On success writes eight alphabet characters and a NUL into `message` (9
// chars) and returns 0; on failure returns -1 and leaves `message` untouched.
// *fano_metric (if not NULL) receives the decoder's final path metric in both
// cases.
int pi4_decode_message(const float* metrics, char* message, int* fano_metric);

#ifdef __cplusplus
}
#endif
