#include "pipeline/nvpipe.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/nvbb.h"
#include "common/nvsync.h"
#include "pipeline/nvfamily.h"
#include "pipeline/nvpass.h"

#if NV_FAMILY_OPERA
#define NV_PROGRAM "kerrad"
#elif NV_FAMILY_NOLVA
#define NV_PROGRAM "nolvad"
#else
#error "build nvpipe with NV_FAMILY_OPERA=1 or NV_FAMILY_NOLVA=1"
#endif

namespace NV_FAMILY_NS {

int nv_pick_bb_rate(double chip, double tol, double spread_hz) {
  // Room for the search band, the spread sum and three chip main lobes on
  // each side, plus 40 Hz for the spectrogram's margins.
  const double bound = 2.0 * (3.0 / chip + tol + 0.5 * spread_hz) + 40.0;
  if (!(chip > 0) || !std::isfinite(bound)) return -1;
  long rate = 125;
  while (rate < bound || static_cast<double>(rate) * chip < 15.999999999) {
    rate *= 2;
    if (rate >= (1L << 30)) return -1;
  }
  return static_cast<int>(rate);
}

double nv_drift_limit(const nv_params* p, double bin_hz, double frame_s) {
  // Two bins of frequency change over a frame: beyond that a carrier smears
  // across bins and the chip energies lose it.
  return p->drift_max >= 0 ? p->drift_max : 2.0 * bin_hz / frame_s;
}

void nv_start_window(const nv_params* p, double frame_s, double* lo, double* hi) {
  const double s = p->start_max < 0 ? 1e9 : p->start_max;
  const double e = p->end_max < 0 ? 1e9 : p->end_max;
  *lo = std::fmax(p->start_min, p->end_min - frame_s);
  *hi = std::fmin(s, e - frame_s);
}

int run(const nv_baseband* bb, const nv_params* params, nv_spot* spots, int capacity) {
  const double chip = nv_chip_s(params);
  const double frame = nv_frame_s(params);
  nv_specgram sg;
  if (nv_spectrogram(bb, chip, params->tol, params->spread_hz, &sg) != 0) {
    if (params->diagnostics)
      std::fprintf(stderr, NV_PROGRAM ": recording too short or invalid for Op%g\n", params->mode);
    return -1;
  }
  const double drift_limit = nv_drift_limit(params, sg.bin_hz, frame);
  if (params->diagnostics) {
    std::fprintf(stderr,
                 "Baseband: %.0f Hz around %.2f Hz, chip %.3f s = %d samples, bins %.3f Hz, %ld "
                 "positions x %d bins, drift search +/-%.3f Hz/s%s\n",
                 bb->rate, bb->freq, chip, sg.chip_len, sg.bin_hz, static_cast<long>(sg.npos),
                 sg.nbins, drift_limit, "");
    if (sg.spread > 0)
      std::fprintf(stderr,
                   "Spread mode: energy summed over %d bins = %.1f Hz, noise rescale %.2f\n",
                   2 * sg.spread + 1, (2 * sg.spread + 1) * sg.bin_hz, sg.soft_scale);
  }

  int count = 0;
#if NV_FAMILY_OPERA
  if ((params->protocols & NV_FAMILY_OPERA_BIT) && capacity > 0) {
    double start_lo = 0, start_hi = 0;
    nv_start_window(params, frame, &start_lo, &start_hi);
    count = run_classic(bb, &sg, params, drift_limit, start_lo, start_hi, spots, capacity);
  }
#else
  count = run_nolva_pair(bb, &sg, params, drift_limit, spots, capacity);
#endif
  nv_spectrogram_free(&sg);

  if (count < 0) return -1;
  if (count > capacity) count = capacity;
  if (count > 1) std::qsort(spots, static_cast<size_t>(count), sizeof(nv_spot), cmp_spot_dt);
  return count;
}

namespace {

// Checks the arguments shared by both entry points and picks the baseband
// rate; -1 when the recording cannot be handed to the baseband code.
int entry_bb_rate(long count, int rate, const nv_params* params) {
  if (params == nullptr || count < 0 || count > INT_MAX || rate < NV_MIN_RATE) return -1;
  return nv_pick_bb_rate(nv_chip_s(params), params->tol, params->spread_hz);
}

// The parameters with the search half-width raised to the least the search
// resolves (nv_least_tol).
nv_params searchable(const nv_params* params) {
  nv_params p = *params;
  p.diagnostics = 0;  // the entry point or the caller has said so once
  p.tol = nv_search_tol(&p);
  p.diagnostics = params->diagnostics;
  return p;
}

}  // namespace

int decode_real_whole(const double* samples, long count, int rate, const nv_params* params,
                      nv_spot* spots, int capacity) {
  if (params != nullptr &&
      !(params->protocols & (NV_FAMILY_OPERA_BIT | NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT)))
    return 0;
  if (params == nullptr) return -1;
  const nv_params p = searchable(params);
  const int bb_rate = entry_bb_rate(count, rate, &p);
  if (bb_rate < 0) return -1;
  nv_baseband bb;
  if (nv_baseband_real(samples, static_cast<int>(count), rate, p.freq, bb_rate, &bb) != 0)
    return -1;
  const int n = run(&bb, &p, spots, capacity);
  nv_baseband_free(&bb);
  return n;
}

int decode_iq_whole(const double* i, const double* q, long count, int rate,
                    const nv_params* params, nv_spot* spots, int capacity) {
  if (params == nullptr) return -1;
  const nv_params p = searchable(params);
  const int bb_rate = entry_bb_rate(count, rate, &p);
  if (bb_rate < 0) return -1;
  nv_baseband bb;
  if (nv_baseband_iq(i, q, static_cast<int>(count), rate, p.freq, bb_rate, &bb) != 0)
    return -1;
  const int n = run(&bb, &p, spots, capacity);
  nv_baseband_free(&bb);
  return n;
}

}  // namespace NV_FAMILY_NS
