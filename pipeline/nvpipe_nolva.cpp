// NOLVA decoding pass of nolvad: candidate search on the chip spectrogram,
// refinement and seven chip shifts per candidate, LDPC decoding of each
// shifted hypothesis (best score first) until one passes the CRC and the
// acceptance tests.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/nvbb.h"
#include "common/nvcall.h"
#include "common/nvsync.h"
#include "nolva/ldpc.h"
#include "nolva/nolva.h"
#include "pipeline/nvpass.h"

namespace NV_FAMILY_NS {

namespace {

constexpr int kIterations = 50;
constexpr int kOsdOrder = 2;
constexpr int kOsdWindow = 0;
constexpr int kShifts[] = {-6, -4, -2, 0, 2, 4, 6};
constexpr int kNumShifts = 7;

// Failure of a candidate; a more negative status outranks a less negative one.
enum status {
  kNone = 0,
  kNoFrame = -1,
  kImplausible = -2,
  kOffChips = -3,
  kOsdNotDistinct = -4,
};

const char* reason_of(int st) {
  switch (st) {
    case kImplausible:
      return "valid CRC but implausible callsign";
    case kOffChips:
      return "valid CRC but OFF chips not empty (another signal)";
    case kOsdNotDistinct:
      return "valid CRC but OSD codeword not distinct (noise)";
    default:
      return "no valid frame";
  }
}

void note(int* st, int s) {
  if (*st == kNone || s < *st) *st = s;
}

bool is_known(const nv_params* p, const char* call) {
  if (!p->known_calls) return false;
  for (int i = 0; i < p->known_calls_count; ++i)
    if (std::strcmp(p->known_calls[i], call) == 0) return true;
  return false;
}

// Mean ON and OFF chip energies of a measured hypothesis against its chip
// pattern, in noise units: contrast = ON - OFF, excess = OFF - 1. Returns false
// when either group has no measured chip (both then 0).
bool off_chip_stats(const nv_hypothesis& h, const unsigned char* pattern, int nchips,
                    double* contrast, double* excess) {
  const double noise = h.noise > 0 ? h.noise : 1e-30;
  double on = 0, off = 0;
  int n_on = 0, n_off = 0;
  for (int i = 0; i < nchips; ++i) {
    if (h.energy[i] < 0) continue;
    if (pattern[i]) {
      on += h.energy[i];
      ++n_on;
    } else {
      off += h.energy[i];
      ++n_off;
    }
  }
  *contrast = 0;
  *excess = 0;
  if (n_on == 0 || n_off == 0) return false;
  on /= n_on;
  off /= n_off;
  *contrast = (on - off) / noise;
  *excess = off / noise - 1;
  return true;
}

struct shifted {
  nv_hypothesis hyp;
  int shift;
};

// Two keyed frames cannot share one carrier at the same time. A spot of the
// other NOLVA frame type on the same carrier (within 3 / chip Hz) whose frame
// overlaps the new one by more than half the shorter frame was read from the
// same chips: only the spot with the clearer ON/OFF contrast stands. This
// keeps a short-frame decode made inside a long frame (or the reverse) from
// being reported beside the frame that is really on the air.
double frame_seconds(int family, double chip) {
  return (2 * nv_ncoded(family == NV_FAMILY_NOLVA_L_BIT ? 1 : 0) + 1) * chip;
}

bool collides(const nv_spot& a, const nv_spot& b, double chip) {
  const bool nolva = (a.family | b.family) == (NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT);
  if (!nolva || std::fabs(a.freq - b.freq) >= 3.0 / chip) return false;
  const double ta = frame_seconds(a.family, chip), tb = frame_seconds(b.family, chip);
  const double overlap = std::min(a.dt + ta, b.dt + tb) - std::max(a.dt, b.dt);
  return overlap > 0.5 * std::min(ta, tb);
}

// True when a spot already in the array collides with `sp` and is at least as clear.
bool collides_with_clearer(const nv_spot* spots, int count, const nv_spot& sp, double chip) {
  for (int s = 0; s < count; ++s)
    if (collides(spots[s], sp, chip) && spots[s].contrast >= sp.contrast) return true;
  return false;
}

// Removes the spots of the first `count` that collide with `sp` (all less
// clear, see collides_with_clearer) and moves `sp`, held in slot `count`, up
// behind the rest. Returns the number of spots kept before it.
int drop_collisions(nv_spot* spots, int count, const nv_spot& sp, double chip, bool diag) {
  int kept = 0;
  for (int s = 0; s < count; ++s) {
    if (collides(spots[s], sp, chip)) {
      if (diag)
        std::fprintf(stderr, "Spot %s at t=%.3f s f=%.2f Hz dropped: %s %s overlaps it, clearer\n",
                     spots[s].call, spots[s].dt, spots[s].freq, sp.call, sp.locator);
      continue;
    }
    if (kept != s) spots[kept] = spots[s];
    ++kept;
  }
  if (kept != count) spots[kept] = spots[count];
  return kept;
}

}  // namespace

int run_nolva(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
              int long_frame, double drift_limit, nv_spot* spots, int count, int capacity) {
  const int type = long_frame ? NV_NOLVA_L : NV_NOLVA_S;
  const char* name = long_frame ? "NOLVA-L" : "NOLVA-S";
  const int family = long_frame ? NV_FAMILY_NOLVA_L_BIT : NV_FAMILY_NOLVA_S_BIT;
  const int n = nv_ncoded(type);
  const int nchips = 2 * n + 1;
  const double chip = 0.256 * params->mode;
  const double T = nchips * chip;
  const double J = params->snr_average ? 10.0 * std::log10(static_cast<double>(n + 1) / nchips) : 0;
  const bool diag = params->diagnostics != 0;

  nv_specgram sg = *spec;
  nv_spec_frame(&sg, n, nullptr);
  if (drift_limit > 0 && params->drift_max < 0) drift_limit = 2 * sg.bin_hz / T;

  const int cap = 50 * std::max(params->max_candidates, 1);
  std::vector<nv_candidate> cands, tried;
  std::vector<shifted> hyps;
  try {
    cands.resize(static_cast<size_t>(cap));
    tried.reserve(static_cast<size_t>(cap));
    hyps.resize(kNumShifts);
  } catch (const std::bad_alloc&) {
    return count;
  }

  const double start_lo = std::max(params->start_min, params->end_min - T);
  const double s_max = params->start_max < 0 ? 1e9 : params->start_max;
  const double e_max = params->end_max < 0 ? 1e9 : params->end_max;
  const double start_hi = std::min(s_max, e_max - T);

  double median = 0, sigma = 0;
  const int found = nv_find_candidates(&sg, start_lo, start_hi, params->tol, params->missing_frac,
                                       params->cand_sigma, cap, cands.data(), &median, &sigma);
  if (diag)
    std::fprintf(stderr,
                 "%s score map: median %.1f, sigma %.1f; %d candidate(s) above %.1f sigma\n", name,
                 median, sigma, found < 0 ? 0 : found, params->cand_sigma);
  if (count >= capacity || found < 1) return count;

  const ldpc_code* code = nv_code(type);
  const double near_hz = 3.0 / chip;

  float first[NV_MAX_SOFT], second[NV_MAX_SOFT], ratios[NV_MAX_SOFT];
  uint8_t cw[LDPC_MAX_N], msg[LDPC_MAX_N];
  unsigned char pattern[NV_MAX_CHIPS];
  int processed = 0;

  for (int ci = 0; ci < found && count < capacity; ++ci) {
    if (processed >= params->max_candidates) break;
    const nv_candidate& cand = cands[static_cast<size_t>(ci)];
    const double t = cand.time, f = cand.freq_offset;

    // Already decoded as this frame type, or a weaker neighbour of a processed candidate.
    bool skip = false;
    for (int s = 0; s < count && !skip; ++s) {
      const nv_spot& sp = spots[s];
      if (sp.family != family || std::fabs(f + bb->freq - sp.freq) >= near_hz) continue;
      const double overlap = std::min(sp.dt + T, t + T) - std::max(sp.dt, t);
      skip = overlap > 0.5 * T;
    }
    for (const nv_candidate& u : tried) {
      if (skip) break;
      skip = std::fabs(f - u.freq_offset) < near_hz && std::fabs(t - u.time) < T &&
             0.75 * u.z > cand.z;
    }
    if (skip) continue;
    tried.push_back(cand);
    ++processed;

    nv_hypothesis refined;
    if (nv_refine(bb, &sg, &cand, drift_limit, params->missing_frac, &refined) != 0) continue;

    int nh = 0;
    for (int j : kShifts)
      if (nv_fit_shift(bb, &sg, &refined, j, params->missing_frac, &hyps[nh].hyp) == 0)
        hyps[nh++].shift = j;
    for (int a = 0; a + 1 < nh; ++a)
      for (int b = a + 1; b < nh; ++b)
        if (hyps[b].hyp.score > hyps[a].hyp.score) std::swap(hyps[a], hyps[b]);

    int st = kNone;
    bool accepted = false;
    for (int hi = 0; hi < nh && !accepted; ++hi) {
      const nv_hypothesis& h = hyps[hi].hyp;
      for (int i = 0; i < n; ++i) {
        first[i] = h.energy[2 * i + 1];
        second[i] = h.energy[2 * i + 2];
      }
      nv_llr(first, second, n, h.noise, ratios, 0);
      double cost = 0, lead = 0;
      int method = 0;
      if (ldpc_decode(code, ratios, kIterations, kOsdOrder, kOsdWindow, cw, msg, &cost, &lead,
                      &method) != 0) {
        note(&st, kNoFrame);
        continue;
      }
      char call[8] = {}, loc[8] = {};
      if (nv_check(type, msg, call, loc) != 0) {
        note(&st, kNoFrame);
        continue;
      }
      if (method == 2 && params->osd_margin > 0 && params->osd_margin > lead) {
        note(&st, kOsdNotDistinct);
        continue;
      }
      if (params->plausible_only) {
        char norm[8];
        if (nv_normalize_call(call, norm) != 0 || !nv_call_plausible(norm)) {
          note(&st, kImplausible);
          continue;
        }
      }
      if (params->known_only && !is_known(params, call)) {
        note(&st, kImplausible);
        continue;
      }
      pattern[0] = 1;
      for (int i = 0; i < n; ++i) {
        pattern[2 * i + 1] = cw[i] ? 0 : 1;
        pattern[2 * i + 2] = cw[i] ? 1 : 0;
      }
      double contrast = 0, excess = 0;
      if (off_chip_stats(h, pattern, nchips, &contrast, &excess) && params->off_limit > 0 &&
          excess > params->off_limit + 0.05 * contrast) {
        note(&st, kOffChips);
        continue;
      }
      accepted = true;

      nv_spot& sp = spots[count];
      sp = nv_spot{};
      std::snprintf(sp.call, sizeof sp.call, "%s", call);
      std::snprintf(sp.locator, sizeof sp.locator, "%s", loc);
      sp.dt = h.start / bb->rate;
      sp.freq = h.freq_offset + bb->freq;
      sp.drift = h.drift;
      sp.score = h.score;
      sp.chips = h.chips_in;
      sp.z = cand.z;
      sp.rank = method;
      sp.metric_gap = 0;
      sp.shift = hyps[hi].shift;
      sp.deep = 0;
      sp.family = family;
      sp.contrast = contrast;
      sp.off_excess = excess;
      const double snr = nv_estimate_snr_bb(bb, &sg, &h, pattern, chip);
      // -99 says "not measurable" and stays so.
      sp.snr = snr <= -99 ? -99 : snr + J;

      bool duplicate = false;
      for (int s = 0; s < count && !duplicate; ++s)
        duplicate =
            std::strcmp(spots[s].call, sp.call) == 0 && std::fabs(spots[s].dt - sp.dt) < 0.5 * T;
      const bool clearer_there = !duplicate && collides_with_clearer(spots, count, sp, chip);
      if (diag)
        std::fprintf(stderr,
                     "%s candidate %d: z=%.1f t=%.3f s f=%.2f Hz drift=%+.4f Hz/s chips=%d/%d : %s "
                     "%s (%s, SNR %.1f dB, contrast %.2f, OFF excess %.2f)%s\n",
                     name, ci + 1, sp.z, sp.dt, sp.freq, sp.drift, sp.chips, nchips, sp.call,
                     sp.locator, method == 1 ? "BP" : "OSD", sp.snr, sp.contrast, sp.off_excess,
                     duplicate       ? " [duplicate]"
                     : clearer_there ? " [overlaps a clearer frame]"
                                     : "");
      if (!duplicate && !clearer_there) count = drop_collisions(spots, count, sp, chip, diag) + 1;
    }
    if (!accepted && diag)
      std::fprintf(stderr, "%s candidate %d: z=%.1f t=%.3f s f=%.2f Hz : %s\n", name, ci + 1,
                   cand.z, t, f + bb->freq, reason_of(st));
  }
  return count;
}

int nv_resolve_overlaps(nv_spot* spots, int count, double chip, int diagnostics) {
  // Of two colliding spots the less clear goes (on a tie the later one).
  std::vector<char> gone(static_cast<size_t>(count > 0 ? count : 0), 0);
  for (int a = 0; a < count; ++a)
    for (int b = a + 1; b < count && !gone[static_cast<size_t>(a)]; ++b) {
      if (gone[static_cast<size_t>(b)] || !collides(spots[a], spots[b], chip)) continue;
      const int loser = spots[b].contrast > spots[a].contrast ? a : b;
      const int winner = loser == a ? b : a;
      gone[static_cast<size_t>(loser)] = 1;
      if (diagnostics)
        std::fprintf(stderr, "Spot %s at t=%.3f s f=%.2f Hz dropped: %s %s overlaps it, clearer\n",
                     spots[loser].call, spots[loser].dt, spots[loser].freq, spots[winner].call,
                     spots[winner].locator);
    }
  int kept = 0;
  for (int s = 0; s < count; ++s)
    if (!gone[static_cast<size_t>(s)]) spots[kept++] = spots[s];
  return kept;
}

}  // namespace NV_FAMILY_NS
