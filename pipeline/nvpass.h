// The decoding passes that the pass driver `run` calls, one per frame family.
// Internal to nvpipe: kerrad links run_classic, nolvad links run_nolva.
#pragma once

#include "pipeline/nvpipe.h"

struct nv_baseband;
struct nv_specgram;

// OPERA pass over one baseband and its chip spectrogram. Appends spots after
// none (starts at 0) and returns the new count, or -1 when its work memory
// cannot be had.
int run_classic(const struct nv_baseband* bb, const struct nv_specgram* spec,
                const nv_params* params, double drift_limit, double start_lo, double start_hi,
                nv_spot* spots, int capacity);

// NOLVA pass: long_frame 0 for NOLVA-S, 1 for NOLVA-L; `count` spots are
// already in the array. Returns the new count.
int run_nolva(const struct nv_baseband* bb, const struct nv_specgram* spec,
              const nv_params* params, int long_frame, double drift_limit, nv_spot* spots,
              int count, int capacity);
