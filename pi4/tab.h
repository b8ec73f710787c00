// Byte parity table of the PI4 convolutional code.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Partab[b] = number of one bits of b modulo 2.
extern const unsigned char Partab[256];

#ifdef __cplusplus
}
#endif
