// Rate-1/2, constraint-length-32 convolutional code of PI4: encoder and Fano
// sequential decoder. Polynomials 0xF2D05351 (first symbol) and 0xE4613C47
// (second symbol); the encoder register starts at 0 and shifts left.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PI4_POLY1 0xF2D05351u
#define PI4_POLY2 0xE4613C47u

// Fano decoding of `nbits` bits (the last 31 are the zero tail) from 2 * nbits
// soft bytes (1 ... 255, 128 = no information, higher favours a 1) with the
// given metric table and threshold step, giving up after max_cycles * nbits
// cycles. Writes the final path metric, the cycles used, the deepest node
// reached and nbits / 8 decoded bytes (most significant bit first). Returns 0
// when decoded, -1 when the cycle limit ran out or memory failed ("malloc
// failed" on standard error).
int fano(int* metric, unsigned int* cycles, unsigned int* max_node, unsigned char* data,
         const unsigned char* symbols, unsigned int nbits, int metric_table[2][256], int delta,
         unsigned int max_cycles);

// Encodes nbytes bytes (most significant bit first) into 16 * nbytes code
// symbols of 0 or 1, two per bit. Returns 0.
int encode(unsigned char* symbols, const unsigned char* data, unsigned int nbytes);

#ifdef __cplusplus
}
#endif
