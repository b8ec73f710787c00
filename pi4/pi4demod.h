// PI4 symbol metrics: the soft value of each of the 146 symbols of a
// transmission whose start and tone-0 frequency the synchronisation found.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Measures the 146 symbols of the transmission starting dt s into `samples`
// (`count` floats of 12000 Hz audio; a negative dt measures from sample 0),
// tone 0 at f0 Hz, with the polarity `flip` of the sync match (> 0 normal,
// <= 0 inverted sync pattern). metrics[i] = 15 * (P(data-1 tone) - P(data-0
// tone)) of symbol i, P the squared magnitude of the tone's correlation over
// the symbol's 2000 samples: positive favours data bit 1. Returns 0, or -1
// when the 292000 samples do not fit (metrics untouched).
int pi4_symbol_metrics(const float* samples, int count, double dt, double f0, int flip,
                       float* metrics);

#ifdef __cplusplus
}
#endif
