// pi4iqmix: one carrier of an I/Q capture turned into PI4 audio.
// C-compatible.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Shifts `carrier` (Hz in the I/Q baseband) of `count` I/Q samples at `rate`
   Hz to `target` Hz and turns the PI4 band around it (tone 0 - 200 Hz ...
   tone 3 + 200 Hz, tone 0 lying 117.1875 Hz below `target`) into real audio
   at `out_rate` Hz: only the positive frequencies of the shifted capture are
   kept, so that neither the noise nor the signals of the mirror band below
   0 Hz fold onto the audio, and a carrier keeps its amplitude. The audio is
   then resampled and everything outside that band removed. On success
   `*output` is a new array of `*output_count` doubles from the C heap, which
   the caller releases with free(), and the result is 0. When no memory is
   left for the complex band, the plain real part of the shifted capture is
   used; when none is left for the final band limit, the audio is returned
   unfiltered (still 0). Returns -1 for an empty input, a rate of 0 or less, a
   failed allocation or a failed resampling; the outputs are then not
   written. */
int iq_mix_to_audio(const double* i_samples, const double* q_samples, int count, int rate,
                    double carrier, double target, int out_rate, double** output,
                    int* output_count);

#ifdef __cplusplus
}
#endif
