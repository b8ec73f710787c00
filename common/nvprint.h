// nvprint: numbers as the programs print them. C-compatible.
#pragma once

#include <stdint.h>

/* A sample rate as the file's header stores it, an unsigned 32-bit count:
   the readers keep it in an int32_t, where 2^31 Hz and more turn negative. */
static inline unsigned long nv_rate_hz(int32_t rate) {
  return (unsigned long)(uint32_t)rate;
}

/* An SNR for the spot lines' "%3.0f": a value that rounds to 0 prints as 0,
   not as -0 (any value from -0.5 to -0, which C rounds to negative zero). */
static inline double nv_snr_shown(double snr) {
  return snr >= -0.5 && snr <= 0.0 ? 0.0 : snr;
}
