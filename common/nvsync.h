// nvsync: chip spectrogram, candidate search, chip energies, refinement and
// SNR estimation for the on-off keyed frame families (OPERA, NOLVA).
//
// Everything works on a complex baseband (common/nvbb.h). Times are seconds
// from the start of the recording, frequencies Hz from the baseband centre,
// drifts Hz/s, SNRs dB in 2500 Hz. C-compatible: the decoding passes, the
// deep search and host programs include it.
#pragma once

#include "common/nvcand.h"    /* candidate search */
#include "common/nvchipmap.h" /* chip spectrogram, frame family */
#include "common/nvrefine.h"  /* chip energies, refinement */
#include "common/nvsnr.h"     /* SNR */
