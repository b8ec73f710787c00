// nvcli_params: the options of the decoding parameters that kerrad, nolvad
// and nvmon share: their table rows (argument, range and message, with the
// program's own help line) and their effect on an nv_params record, each in
// one place. The letters mean the same in all three programs. A library of its own beside nvcli, so
// that programs without the keyed-frame decoders do not link the parameters.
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

/* The option-table row of a decoding parameter's letter (as listed above)
   with the program's help text. */
constexpr nv_cli_option nv_cli_param_row(char letter, const char* help) {
  nv_cli_option o{.letter = letter, .help = help};
  const auto number = [&o](const char* arg, double lo, double hi, const char* what) {
    o.kind = NV_CLI_REAL;
    o.arg = arg;
    o.lo = lo;
    o.hi = hi;
    o.what = what;
  };
  switch (letter) {
    case 'f':
      number("FREQ", -1e9, 1e9, "a frequency from -1e9 to 1e9 Hz");
      break;
    case 't':
      number("TOL", 0, 1e9, "a half-width from 0 to 1e9 Hz");
      break;
    case 'F':
      number("FA", 0, 1e6, "a false-alarm rate from 0 to 1e6");
      break;
    case 'M':
    case 'G':
      number("MARGIN", 0, 1e6, "a margin from 0 to 1e6 noise units");
      break;
    case 'O':
      number("LIMIT", 0, 1e6, "a limit from 0 to 1e6 noise units");
      break;
    case 'r':
      number("DRIFT", 0, 1e6, "a drift from 0 to 1e6 Hz/min");
      break;
    // A spread sum wider than the widest narrow-band search (1000 Hz) would
    // only widen the baseband.
    case 'w':
      number("WIDTH", 0, 1000, "a width from 0 to 1000 Hz");
      break;
    case 'L':
      o.kind = NV_CLI_TEXT;
      o.arg = "N";
      break;
    default:
      break;  // -k -N -P -C -D: flags
  }
  return o;
}
#endif
