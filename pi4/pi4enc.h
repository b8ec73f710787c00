// PI4 transmit chain: message text -> 146 tone numbers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Encodes the first eight characters of `text` (padded with spaces; characters
// outside PI4_ALPHABET, lower case included, count as spaces) into the 146
// tone numbers 0 ... 3 of the transmission, in transmission order:
// tones[p] = 2 * code symbol at p + PI4_SYNCVEC[p].
void pi4_make_symbols(const char* text, unsigned char* tones);

#ifdef __cplusplus
}
#endif
