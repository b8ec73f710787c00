// Branch-metric table of the PI4 Fano decoder.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Log-likelihood shape of a soft byte 0 ... 159 (128 = no information) when a
// 0 was sent; the table continues as a straight line beyond index 159.
extern const float xx0[160];

// Fills metric_table[0][b] (metric of soft byte b when a 0 was sent) and
// metric_table[1][b] (when a 1 was sent), and sets *delta = 170, the
// threshold step of the Fano decoder.
void pi4_getmet(int metric_table[2][256], int* delta);

#ifdef __cplusplus
}
#endif
