// The records' defaults and their sort order: one definition for every
// build (the OPERA and NOLVA pipelines and the PI4 pipeline share them).
#include "pipeline/nvdec.h"
#include "pipeline/nvpipe.h"

#include <algorithm>
#include <cstdio>

// Clearing the whole record first means a field without a line of its own here starts at zero, not
// at whatever the caller's memory held.
extern "C" void nv_params_default(nv_params* p) {
  *p = nv_params{};
  p->mode = 0.5;
  p->freq = 1500;
  p->tol = 200;
  // The lower limits are open because they are hugely negative, the upper ones because
  // nv_start_window reads any negative maximum as no limit.
  p->start_min = -1e9;
  p->start_max = -1;
  p->end_min = -1e9;
  p->end_max = -1;
  p->drift_max = -1;
  p->spread_hz = 0;
  p->missing_frac = 0.2;
  p->cand_sigma = 7.0;
  p->max_candidates = 30;
  p->list_depth = 32;
  p->plausible_only = 1;
  p->twin_margin = 15;
  p->osd_margin = 2.0;
  p->off_limit = 0.6;
  p->known = nullptr;
  p->known_count = 0;
  p->known_calls = nullptr;
  p->known_calls_count = 0;
  p->known_only = 0;
  p->deep_search = 1;
  p->false_alarms = 1e-4;
  p->snr_average = 1;
  p->diagnostics = 0;
  // 7 = 1 + 2 + 4 selects OPERA, NOLVA-S and NOLVA-L; the PI4 bit, 8, stays clear.
  p->protocols = 7;
  p->pi4_freq = 800;
  p->pi4_tol = 150;
}

extern "C" double nv_least_tol(const nv_params* p) {
  // The mode test also keeps the division away from zero; mode 0.5 gives 3 / 0.128 = 23.4 Hz.
  return p != nullptr && p->mode > 0 ? 3.0 / (0.256 * p->mode) : 0.0;
}

extern "C" double nv_search_tol(const nv_params* p) {
  if (p == nullptr) return 0;
  const double least = nv_least_tol(p);
  // Negated so that a NaN half-width is returned as it is, and nv_pick_bb_rate then rejects it.
  if (!(p->tol < least)) return p->tol;
  if (p->diagnostics)
    std::fprintf(stderr,
                 "Search half-width %g Hz is below the least the search resolves; searching "
                 "+/-%.1f Hz\n",
                 p->tol, least);
  return least;
}

extern "C" int nv_wide_max_freqs(const nv_params* p, long count, int rate, int max_freqs) {
  if (p == nullptr || max_freqs <= 0) return 0;
  const double chip = 0.256 * p->mode;
  // With tol 1500 this is 3000 / 30 + 1 = 101 frequencies, counting both band edges.
  const double band = 2.0 * p->tol / NV_WIDE_SPACING + 1;
  const double bins = 2.0 * std::min(chip * rate, static_cast<double>(count)) + 1;
  const double most = std::min(band, bins);
  // Past this test `most` is below an int, so the cast cannot overflow; a NaN band returns
  // max_freqs.
  if (!(most < max_freqs)) return max_freqs;
  return most > 0 ? static_cast<int>(most) : 0;
}

extern "C" int cmp_spot_dt(const void* a, const void* b) {
  // Compared, not subtracted: a difference of 0.4 s cut to int would read as equal.
  const double da = static_cast<const nv_spot*>(a)->dt;
  const double db = static_cast<const nv_spot*>(b)->dt;
  return da < db ? -1 : (da > db ? 1 : 0);
}

extern "C" void nvdec_settings_default(nvdec_settings* s) {
  if (!s) return;
  // The carrier, search and window defaults are those of the parameters.
  nv_params p;
  // Copying from here keeps both records in step when a default changes.
  nv_params_default(&p);
  s->protocols = p.protocols;
  s->freq = p.freq;
  s->tol = p.tol;
  s->spread_hz = p.spread_hz;
  s->deep_search = p.deep_search;
  s->known_only = p.known_only;
  s->end_min = p.end_min;
  s->end_max = p.end_max;
  s->pi4_freq = p.pi4_freq;
  s->pi4_tol = p.pi4_tol;
}
