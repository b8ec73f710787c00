// SNR of a synchronised PI4 transmission.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// SNR in dB in 2500 Hz of the transmission starting dt s into `samples`
// (`count` floats, 12000 Hz) with tone 0 at f0 Hz: per symbol the strongest
// of the four tones counts as signal, the mean of the other three as noise.
// Returns -99 when it cannot be measured (window outside the samples, no
// excess of signal over noise).
double pi4_estimate_snr(const float* samples, int count, double dt, double f0);

#ifdef __cplusplus
}
#endif
