// nvcli_params: the options of the decoding parameters that kerrad, nolvad
// and nvmon share, applied to an nv_params record in one place. Each program
// lists them in its own option table (with its own help lines); the letters
// mean the same in all three. A library of its own beside nvcli, so that
// programs without the keyed-frame decoders do not link the parameters.
#pragma once

#include "frontend/nvcli.h"
#include "pipeline/nvpipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Applies `v` to `p` when it is one of -f FREQ, -t TOL, -k, -N, -F FA,
   -L N (atoi; no check), -M MARGIN, -G MARGIN, -O LIMIT, -P, -r DRIFT (Hz/min
   into Hz/s), -w WIDTH, -C or -D (the numbers as the table checked them).
   Returns 1 when it was, else 0 (`p` untouched). */
int nv_cli_param_option(nv_params* p, const nv_cli_value* v);

#ifdef __cplusplus
}
#endif
