// PI4 decode checks: how well a decoded message fits the tones on the air,
// and the tone-0 frequency refined on the message's own tone sequence.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Fit of a decoded message to the audio. The message is encoded again and
// its 146 tones (sync and data, read inverted for flip <= 0 as the symbol
// metrics read them) are compared with the four tone powers of each symbol.
// Powers are measured in units of the noise power of one tone, taken from the
// four frequencies half-way between the tones (which no PI4 tone of this
// transmission reaches).
typedef struct {
  int match;    // symbols whose encoded tone is the strongest of the four
  double lead;  // mean power of the encoded tones in noise units, minus 1:
                // about the energy per symbol over N0 for a transmission
                // carrying the message, near 0.7 for a message that the
                // decoder read out of noise
  double sync;  // the sync correlation in noise units: the sum over the
                // symbols of (stronger of the two tones of the symbol's sync
                // bit - stronger of the other two), signed by flip; it needs
                // no message
} pi4_fit;

// Measures the fit of `message` (8 characters; NULL measures `sync` alone)
// for the transmission starting dt s into `samples` (`count` floats of 12000
// Hz audio), tone 0 at f0 Hz. Returns 0, or -1 (fit untouched) when the
// 292000 samples do not fit or the noise frequencies hold no power.
int pi4_message_fit(const float* samples, int count, double dt, double f0, int flip,
                    const char* message, pi4_fit* fit);

// The gate a decoded message passes before it is printed. Measured on
// synthesised recordings (docs/PERFORMANCE.md, "PI4 decode gate"): messages
// the decoder reads out of pure noise have a lead of 0.6 ... 0.95 and a sync
// correlation of 70 ... 92; decodes of real transmissions down to -25 dB in
// 2500 Hz, the weakest that decode at all, at least 1.19 and 121.
#define PI4_FIT_MIN_LEAD 1.15
#define PI4_FIT_MIN_SYNC 105.0

// pi4_message_fit, then the gate: 1 when the fit was measured, its lead is
// at least PI4_FIT_MIN_LEAD and its sync correlation at least
// PI4_FIT_MIN_SYNC, else 0. `fit` (may be NULL)
// receives the measures, zero when they could not be taken.
int pi4_fit_accepted(const float* samples, int count, double dt, double f0, int flip,
                     const char* message, pi4_fit* fit);

// Tone-0 frequency within f0 +/- 3 Hz at which the summed power of the
// message's 146 tones is largest (a 0.25 Hz grid, then a parabola through the
// best point and its neighbours). Returns f0 itself when the samples do not
// hold the transmission.
double pi4_refine_f0(const float* samples, int count, double dt, double f0, int flip,
                     const char* message);

#ifdef __cplusplus
}
#endif
