// Whole-recording resampling by truncating or zero-extending the spectrum.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Converts `count` samples at rate_in Hz into nearest(rate_out * count /
// rate_in) samples at rate_out Hz (ideal brick-wall band limit). On success
// *output is a new array from the C heap (release with free) of *output_count
// doubles and the result is 0. Returns -1 (outputs untouched) for a rate <= 0,
// count <= 1 or a new length <= 1 (equal rates: any count >= 0 is copied),
// and when memory runs out. Plans are made under the FFTW planner lock.
int resample_to_rate(const double* input, int count, int rate_in, int rate_out, double** output,
                     int* output_count);

#ifdef __cplusplus
}
#endif
