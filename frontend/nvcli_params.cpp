/*
 * Writes one scanned option into the decoding parameters, choosing the field by the option's id;
 * numbers are stored without a range check here, since the table scan has already made it.
 */
#include "frontend/nvcli_params.h"

#include <cstdlib>

extern "C" int nv_cli_param_option(nv_params* p, const nv_cli_value* v) {
  switch (v->id) {
    case 'f': p->freq = v->number; return 1;
    case 't': p->tol = v->number; return 1;
    case 'k': p->known_only = 1; return 1;
    case 'N': p->deep_search = 0; return 1;
    case 'F': p->false_alarms = v->number; return 1;
    // The table row for L is of text kind, so the value comes from the text: "12x" gives 12, "abc"
    // gives 0.
    case 'L': p->list_depth = std::atoi(v->text); return 1;
    case 'M': p->twin_margin = v->number; return 1;
    case 'G': p->osd_margin = v->number; return 1;
    case 'O': p->off_limit = v->number; return 1;
    case 'P': p->plausible_only = 0; return 1;
    // For example, -r 90 stores 1.5.
    case 'r': p->drift_max = v->number / 60.0; return 1;  // Hz/min to Hz/s
    case 'w': p->spread_hz = v->number; return 1;
    case 'C': p->snr_average = 0; return 1;
    case 'D': p->diagnostics = 1; return 1;
    default: return 0;
  }
}
