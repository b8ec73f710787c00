// nvsnr: SNR estimates (dB in 2500 Hz) of measured frame hypotheses.
// C-compatible.
#pragma once

#include "common/nvrefine.h"

#ifdef __cplusplus
extern "C" {
#endif

struct nv_baseband; /* common/nvbb.h */

/* SNR in 2500 Hz of the carrier while on, from the mean ON and OFF chip
   energies of `hyp` against its chip pattern (nchips bytes, non-zero = ON).
   -99 when no ON or no OFF chip was measured. */
double nv_estimate_snr(const nv_hypothesis* hyp, const unsigned char* pattern, double chip);

/* The same with the noise measured on the baseband in carrier-free spectra
   of ON stretches; falls back to nv_estimate_snr when that is not possible.
   -99 when no estimate can be made. */
double nv_estimate_snr_bb(const struct nv_baseband* bb, const nv_specgram* sg,
                          const nv_hypothesis* hyp, const unsigned char* pattern, double chip);

#ifdef __cplusplus
}
#endif
