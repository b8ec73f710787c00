// pi4pipe: PI4 decoding for host programs in the shape of the suite's other
// decoders: one call takes a block of samples and an nv_params record and
// fills nv_spot records. C-compatible.
#pragma once

#include "pipeline/nvpipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Searches `count` samples at `rate` Hz for every PI4 transmission whose start
   lies in the window of params (start_min, start_max, end_min, end_max, each
   transmission lasting nv_pi4_duration() s) with its carrier within
   params->pi4_freq +/- params->pi4_tol Hz. Each decoded message must be a
   plausible callsign or a locator (nv_pi4_message). Writes at most `capacity`
   spots (family 8, chips 146) in the order found: the strongest of the window
   first, then recursively those before it, then those after it. With
   params->diagnostics each candidate is described on standard error.
   Returns the number of spots (0 when none), or -1 when the block cannot be
   resampled to 12000 Hz (a rate of 0 or less included) or memory runs out. */
int nv_pi4_decode(const double* samples, long count, int rate, const nv_params* params,
                  nv_spot* spots, int capacity);

/* Checks a decoded message (its first 8 characters). `call` (at least 12
   bytes) and `locator` (at least 7 bytes) are emptied first. Returns 1 for a
   callsign message, the trimmed text (suffixes after "/" kept) copied to
   `call`; 2 for a locator message "/LLDD" or "/LLDDLL", the locator copied to
   `locator`; 0 when the text is neither. */
int nv_pi4_message(const char* text, char* call, char* locator);

/* Length of one PI4 transmission: 24.333333333333332 s. */
double nv_pi4_duration(void);

#ifdef __cplusplus
}
#endif
