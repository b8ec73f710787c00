// Long recordings in overlapping windows.
//
// A window is seven frames of the program's longest frame type long (kerrad:
// 239 chips, nolvad: 321 chips; Op05: 214.1 s and 287.6 s), or at high
// sample rates as many seconds as 22 million samples last, but at least two
// frames and their guards (nolvad at 100 kHz: 220 s). Each window gets
// its own share of the frame starts, so the shares partition the whole
// file's start range and every search (candidates, deep search) costs time in
// proportion to the window, not to the file. The data of a window reach one
// frame and two guards of 12 chips beyond its share, so a frame starting in
// the share lies wholly inside the window, with room for the refinement and
// the chip shifts. Neighbouring shares overlap by one chip on each side of
// their boundary; a frame found from both sides is reported once
// (nv_spot_same, keeping the better decode by nv_spot_better). The first
// share begins and the last one ends where the caller's start window does,
// so frames running over either end of the recording are found as before.
// A recording no longer than one window is decoded in one piece, with the
// caller's parameters unchanged.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/nvbb.h"
#include "pipeline/nvpass.h"

namespace NV_FAMILY_NS {

namespace {

#if NV_FAMILY_OPERA
constexpr int kFrameChips = 239;
#else
constexpr int kFrameChips = 321;  // NOLVA-L, the longer frame type
#endif
constexpr int kWindowFrames = 7;
constexpr int kGuardChips = 12;
constexpr int kShareMarginChips = 1;
// Sample frames a window holds at most: at high sample rates seven frames
// would take gigabytes (the window's samples, its spectrum and the
// transform's factors take about 42 bytes per frame of I/Q), so there the
// window is shorter, though never shorter than twice the overlap. Seven Op05
// OPERA frames at 100 kHz (21.4 million) still fit.
constexpr double kMaxWindowSamples = 22e6;

}  // namespace

namespace {
thread_local nv_prior_spots prior_spots;
}  // namespace

const nv_prior_spots& nv_prior() {
  return prior_spots;
}

nv_prior_scope::nv_prior_scope(const nv_spot* spots, int count) noexcept : saved_(prior_spots) {
  prior_spots.spots = spots;
  prior_spots.count = count;
}

nv_prior_scope::~nv_prior_scope() {
  prior_spots = saved_;
}

int nv_window_geometry(const nv_params* params, int rate, nv_window_plan* plan) {
  if (!params || !plan) return -1;
  *plan = nv_window_plan{};
  const double chip = nv_chip_s(params);
  if (!(chip > 0) || rate <= 0 || !std::isfinite(chip * rate)) return -1;
  const double frame = kFrameChips * chip;
  const double overlap = frame + 2 * kGuardChips * chip;
  const double window =
      std::min(kWindowFrames * frame, std::max(kMaxWindowSamples / rate, 2 * overlap));
  // Window starts fall on the spectrogram's time grid (16 steps per chip)
  // when it is a whole number of input samples, so that two windows measure a
  // frame at the same positions.
  const double per_step = chip * rate / 16;
  long align = 1;
  if (std::fabs(per_step - std::round(per_step)) < 1e-9 && per_step >= 1)
    align = static_cast<long>(std::round(per_step));
  const double step_frames = std::floor((window - overlap) * rate / static_cast<double>(align));
  const double overlap_frames = std::ceil(overlap * rate);
  if (!(step_frames >= 1) || step_frames * align + overlap_frames > 1e15) return -1;
  plan->step = static_cast<long>(step_frames) * align;
  plan->overlap = static_cast<long>(overlap_frames);
  plan->length = plan->step + plan->overlap;
  plan->guard_s = kGuardChips * chip;
  plan->margin_s = kShareMarginChips * chip;
  plan->chip_s = chip;
  return 0;
}

namespace {

// A bound of a start range for the window line: "open" when unbounded.
void bound_text(double v, char* buf, std::size_t n) {
  if (std::fabs(v) >= 1e8)
    std::snprintf(buf, n, "open");
  else
    std::snprintf(buf, n, "%.3f s", v);
}

int decode_windows(long count, int rate, int iq, const nv_params* params, const nv_window_io* io,
                   int window_capacity, nv_spot_list* out) {
  nv_window_plan plan;
  if (NV_FAMILY_NS::nv_window_geometry(params, rate, &plan) != 0) return -1;
  const bool diag = params->diagnostics != 0;
  const int cap = std::max(window_capacity, 1);
  std::vector<nv_spot> spots(static_cast<std::size_t>(cap));

  // One piece: the recording is read whole and decoded as it is.
  if (count >= 0 && count <= plan.length) {
    std::vector<double> i(static_cast<std::size_t>(count));
    std::vector<double> q(iq ? static_cast<std::size_t>(count) : 0);
    // A stream may end before the length its header gives.
    const long got = io->read(io->ctx, 0, count, i.data(), iq ? q.data() : nullptr);
    if (got < 0) return -2;
    const int n =
        io->decode(io->ctx, i.data(), iq ? q.data() : nullptr, got, params, spots.data(), cap);
    if (n < 0) return -1;
    for (int k = 0; k < n && k < cap; ++k)
      if (nv_spot_list_append(out, &spots[static_cast<std::size_t>(k)]) != 0) return -1;
    return out->count;
  }

  // Window w holds frames [w * step, w * step + length); the overlap of the
  // previous window is kept, only the rest is read. The windows' spectra
  // share their transform's twiddle factors.
  const nv_spectrum_plan_keeper keep_plans;
  const std::size_t len = static_cast<std::size_t>(plan.length);
  std::vector<double> i(len), q(iq ? len : 0);
  std::vector<nv_spot> prior;
  const double frame_s = kFrameChips * plan.chip_s;
  long have = 0;  // frames of the current window in the buffers
  bool last = false;
  for (long w = 0; !last; ++w) {
    const long first = w * plan.step;
    if (w > 0) {
      // Keep the tail that the next window shares.
      const long keep = std::max(0L, have - plan.step);
      std::copy(i.begin() + plan.step, i.begin() + plan.step + keep, i.begin());
      if (iq) std::copy(q.begin() + plan.step, q.begin() + plan.step + keep, q.begin());
      have = keep;
    }
    long want = plan.length - have;
    if (count >= 0) want = std::min(want, count - (first + have));
    if (want > 0) {
      const long got = io->read(io->ctx, first + have, want, i.data() + have,
                                iq ? q.data() + have : nullptr);
      if (got < 0) return -2;
      have += got;
      if (got < want) last = true;
    }
    if (count >= 0 && first + have >= count) last = true;
    if (have <= 0) break;

    const double t0 = static_cast<double>(first) / rate;
    const double share_lo = w == 0 ? -HUGE_VAL : t0 + plan.guard_s - plan.margin_s;
    const double share_hi =
        last ? HUGE_VAL : (first + plan.step) / static_cast<double>(rate) + plan.guard_s + plan.margin_s;
    nv_params wp;
    const int skip = nv_window_params(params, t0, share_lo, share_hi, &wp);
    if (diag) {
      char lo[40], hi[40];
      bound_text(std::max(share_lo, params->start_min), lo, sizeof lo);
      bound_text(std::min(share_hi, params->start_max < 0 ? HUGE_VAL : params->start_max), hi,
                 sizeof hi);
      std::fprintf(stderr,
                   "Window %ld: %.3f - %.3f s, frame starts %s - %s%s; times below count from "
                   "%.3f s\n",
                   w + 1, t0, static_cast<double>(first + have) / rate, lo, hi,
                   skip ? " (none to search)" : "", t0);
    }
    if (skip) continue;
    // The frames decoded so far that reach into this window, in its time.
    prior.clear();
    for (int k = 0; k < out->count; ++k) {
      if (out->spots[k].dt + frame_s <= t0) continue;
      prior.push_back(out->spots[k]);
      prior.back().dt -= t0;
    }
    const nv_prior_scope known_before(prior.data(), static_cast<int>(prior.size()));
    const int n = io->decode(io->ctx, i.data(), iq ? q.data() : nullptr, have, &wp, spots.data(), cap);
    if (n < 0) return -1;
    for (int k = 0; k < n && k < cap; ++k) {
      nv_spot s = spots[static_cast<std::size_t>(k)];
      s.dt += t0;
      if (nv_spot_list_merge(out, &s, plan.chip_s) != 0) return -1;
    }
  }
  out->count = nv_resolve_overlaps(out->spots, out->count, plan.chip_s, params->diagnostics);
  if (out->count > 1)
    std::qsort(out->spots, static_cast<std::size_t>(out->count), sizeof(nv_spot), cmp_spot_dt);
  return out->count;
}

}  // namespace

int nv_decode_windows(long count, int rate, int iq, const nv_params* params,
                                 const nv_window_io* io, int window_capacity, nv_spot_list* out) {
  if (!params || !io || !io->read || !io->decode || !out) return -1;
  try {
    return decode_windows(count, rate, iq, params, io, window_capacity, out);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

namespace {

// A recording held in arrays, read and decoded window by window.
struct array_source {
  const double* i;
  const double* q;
  long count;
  int rate;
  bool wide;
  double sigma;
  int max_freqs;
};

long array_read(void* ctx, long first, long n, double* i, double* q) {
  const array_source& s = *static_cast<const array_source*>(ctx);
  if (first < 0 || n < 0 || first > s.count) return -1;
  const long got = std::min(n, s.count - first);
  std::copy(s.i + first, s.i + first + got, i);
  if (q && s.q) std::copy(s.q + first, s.q + first + got, q);
  return got;
}

int array_decode(void* ctx, const double* i, const double* q, long count, const nv_params* p,
                 nv_spot* spots, int capacity) {
  const array_source& s = *static_cast<const array_source*>(ctx);
  if (s.wide) return decode_wide_whole(i, q, count, s.rate, p, s.sigma, s.max_freqs, spots, capacity);
  if (q) return decode_iq_whole(i, q, count, s.rate, p, spots, capacity);
  return decode_real_whole(i, count, s.rate, p, spots, capacity);
}

// True when the arrays are longer than one window (and can be windowed).
// Arrays of more than INT_MAX frames stay refused by the whole-file path.
bool longer_than_a_window(const double* i, long count, int rate, const nv_params* params) {
  nv_window_plan plan;
  return i && params && count > 0 && count <= INT_MAX && rate > 0 &&
         NV_FAMILY_NS::nv_window_geometry(params, rate, &plan) == 0 && count > plan.length;
}

// The windowed decoder over arrays; the first `capacity` spots (earliest
// first) go to `spots`.
int decode_array(const array_source& src, const nv_params* params, nv_spot* spots, int capacity) {
  if (!spots && capacity > 0) return -1;
  const nv_window_io io{array_read, array_decode, const_cast<array_source*>(&src)};
  const long narrow = 64L + 100L * std::max(params->max_candidates, 1);
  const long wide = src.wide ? 16L * std::max(src.max_freqs, 1) : 0;
  const int room = static_cast<int>(std::min<long>(std::max(narrow, wide), 1L << 24));
  nv_spot_list list{};
  const int n = NV_FAMILY_NS::nv_decode_windows(src.count, src.rate, src.q != nullptr, params,
                                                &io, room, &list);
  const int out = n < 0 ? -1 : std::min(n, std::max(capacity, 0));
  for (int k = 0; k < out; ++k) spots[k] = list.spots[k];
  nv_spot_list_free(&list);
  return out;
}

}  // namespace

int nv_decode_real(const double* samples, long count, int rate, const nv_params* params,
                   nv_spot* spots, int capacity) {
  if (params) (void)nv_search_tol(params);  // the note when the half-width is raised
  if (!longer_than_a_window(samples, count, rate, params))
    return decode_real_whole(samples, count, rate, params, spots, capacity);
  return decode_array({samples, nullptr, count, rate, false, 0, 0}, params, spots, capacity);
}

int nv_decode_iq(const double* i, const double* q, long count, int rate, const nv_params* params,
                 nv_spot* spots, int capacity) {
  if (params) (void)nv_search_tol(params);
  if (!q || !longer_than_a_window(i, count, rate, params))
    return decode_iq_whole(i, q, count, rate, params, spots, capacity);
  return decode_array({i, q, count, rate, false, 0, 0}, params, spots, capacity);
}

int nv_decode_wide(const double* i, const double* q, long count, int rate,
                   const nv_params* params, double sigma, int max_freqs, nv_spot* spots,
                   int capacity) {
  if (!longer_than_a_window(i, count, rate, params))
    return decode_wide_whole(i, q, count, rate, params, sigma, max_freqs, spots, capacity);
  return decode_array({i, q, count, rate, true, sigma, max_freqs}, params, spots, capacity);
}

}  // namespace NV_FAMILY_NS
