// The pass driver and the decoding passes it calls, one per frame family.
// Internal to nvpipe: kerrad links run_classic, nolvad links run_nolva.
// Declared in the namespace of the family being built (pipeline/nvfamily.h).
#pragma once

#include "pipeline/nvfamily.h"
#include "pipeline/nvpipe.h"

#ifndef NV_FAMILY_NS
#error "the pass driver is built with NV_FAMILY_OPERA=1 or NV_FAMILY_NOLVA=1"
#endif

struct nv_baseband;
struct nv_specgram;

namespace NV_FAMILY_NS {

// OPERA pass over one baseband and its chip spectrogram. Appends spots after
// none (starts at 0) and returns the new count, or -1 when its work memory
// cannot be had.
int run_classic(const struct nv_baseband* bb, const struct nv_specgram* spec,
                const nv_params* params, double drift_limit, double start_lo, double start_hi,
                nv_spot* spots, int capacity);

// NOLVA pass: long_frame 0 for NOLVA-S, 1 for NOLVA-L; `count` spots are
// already in the array. Returns the new count, or -1 when memory runs out.
int run_nolva(const struct nv_baseband* bb, const struct nv_specgram* spec, const nv_params* params,
              int long_frame, double drift_limit, nv_spot* spots, int count, int capacity);

// Both NOLVA passes as the driver runs them: NOLVA-S first when bit 2 of
// params->protocols is set (0 spots when `capacity` is 0 or less), then
// NOLVA-L when bit 4 is set and there is room, on the same array from 0.
// Candidates of one type spent inside frames the other type decoded are then
// given back and each pass goes on with its next candidates, until neither
// finds more. Returns the spot count, or -1 when memory runs out.
int run_nolva_pair(const struct nv_baseband* bb, const struct nv_specgram* spec,
                   const nv_params* params, double drift_limit, nv_spot* spots, int capacity);

// A processed candidate passes over weaker candidates near it (within 3 /
// chip Hz, z below 0.75 times its own) that start within this fraction of a
// frame of it: pieces of the same frame. A frame right before or after it (a
// beacon sending back to back) starts a whole frame away and is tried.
constexpr double kNeighbour = 0.9;

// Frames that earlier windows of a long recording decoded and that reach into
// the window being decoded, in that window's time (dt from its start). The
// passes treat them as decoded before they start: a candidate at one of them
// is skipped, and each counts as a processed candidate (its z) whose weaker
// neighbours are passed over, as they would have been in one piece. Without
// them the rest of a strong frame decoded by the window before gives
// candidates that spend the budget and hide the frames after it.
struct nv_prior_spots {
  const nv_spot* spots = nullptr;
  int count = 0;
};

// The prior spots of the window being decoded on this thread (none outside
// a window of nv_decode_windows).
const nv_prior_spots& nv_prior();

// Sets the prior spots of this thread for its lifetime.
class nv_prior_scope {
 public:
  nv_prior_scope(const nv_spot* spots, int count) noexcept;
  ~nv_prior_scope();
  nv_prior_scope(const nv_prior_scope&) = delete;
  nv_prior_scope& operator=(const nv_prior_scope&) = delete;

 private:
  nv_prior_spots saved_;
};

// Pass driver: builds the chip spectrogram of `bb`, fixes the drift limit and
// the start window, runs the passes of the families selected in
// params->protocols and sorts the spots by dt. Returns the number of spots
// (at most `capacity`), or -1 when the spectrogram cannot be made or a pass
// fails. With diagnostics it reports the set-up on standard error.
int run(const struct nv_baseband* bb, const nv_params* params, nv_spot* spots, int capacity);

// The pieces of the driver's arithmetic, shared with the wideband decoder.

// Chip duration of the sub-mode, s: 0.256 x mode.
inline double nv_chip_s(const nv_params* p) {
  return 0.256 * p->mode;
}

// Frame duration, s: 239 chips.
inline double nv_frame_s(const nv_params* p) {
  return 239.0 * nv_chip_s(p);
}

// Baseband rate for chips of `chip` s searched +/- `tol` Hz with spread width
// `spread_hz`: 125 Hz doubled until the band plus margins fits and a chip
// holds at least 16 samples. -1 when no rate below 2^30 Hz does.
int nv_pick_bb_rate(double chip, double tol, double spread_hz);

// Drift search limit, Hz/s: drift_max when it is 0 or more, otherwise two
// spectrogram bins over one frame.
double nv_drift_limit(const nv_params* p, double bin_hz, double frame_s);

// OPERA start-time window [lo, hi], s, from the start and end windows;
// negative start_max / end_max mean no limit.
void nv_start_window(const nv_params* p, double frame_s, double* lo, double* hi);

// Merges the `n` spots of one wideband tile (ascending dt) into `spots`, which
// holds `count` of at most `capacity`: a tile spot with the callsign of a spot
// already listed less than half a frame (`frame_s`) away replaces it only when
// it is a blind decode and the listed one is a deep-search decode or has a
// lower SNR; otherwise it is appended. Stops when the array is full. Returns
// the new count.
int nv_merge_tile(nv_spot* spots, int count, int capacity, const nv_spot* tile, int n,
                  double frame_s);

// The entry points on a recording decoded in one piece, however long (the
// entry points of nvfamily.inc hand longer ones to the windowed decoder,
// which calls these on each window).
int decode_real_whole(const double* samples, long count, int rate, const nv_params* params,
                      nv_spot* spots, int capacity);
int decode_iq_whole(const double* i, const double* q, long count, int rate,
                    const nv_params* params, nv_spot* spots, int capacity);
int decode_wide_whole(const double* i, const double* q, long count, int rate,
                      const nv_params* params, double sigma, int max_freqs, nv_spot* spots,
                      int capacity);

// Spots of one recording gathered from several windows: the frame family's
// rule for spots that cannot both be on the air (NOLVA: a short and a long
// frame on one carrier at the same time; the clearer stays). Works in place,
// keeps the order of the survivors, returns their number.
int nv_resolve_overlaps(nv_spot* spots, int count, double chip, int diagnostics);

}  // namespace NV_FAMILY_NS

// Family code and its tests call these unqualified.
using NV_FAMILY_NS::nv_chip_s;
using NV_FAMILY_NS::nv_drift_limit;
using NV_FAMILY_NS::nv_frame_s;
using NV_FAMILY_NS::nv_merge_tile;
using NV_FAMILY_NS::nv_pick_bb_rate;
using NV_FAMILY_NS::nv_start_window;
using NV_FAMILY_NS::run;
using NV_FAMILY_NS::run_classic;
using NV_FAMILY_NS::run_nolva;
using NV_FAMILY_NS::run_nolva_pair;
using NV_FAMILY_NS::nv_resolve_overlaps;
