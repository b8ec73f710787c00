// The OPERA decoding pass of kerrad ("classic" blind decoding, then the
// deep search for known callsigns).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/nvbb.h"
#include "common/nvcall.h"
#include "common/nvsync.h"
#include "opera/nvcdec.h"
#include "opera/nvcdeep.h"
#include "opera/nvcenc.h"
#include "pipeline/nvpass.h"

namespace NV_FAMILY_NS {

namespace {

constexpr int kChips = NVC_CHIPS;
constexpr int kMaxHits = 64;
constexpr int kShifts[7] = {-6, -4, -2, 0, 2, 4, 6};

// A frame of the pooled list with the shifted hypothesis that produced it
// and its position in that hypothesis' list.
struct pooled {
  nvc_frame frame;
  int hyp;
  int pos;
};

// Highest metric first; equal metrics by hypothesis and position so that the
// order never depends on the sort.
bool pooled_before(const pooled& a, const pooled& b) {
  if (a.frame.metric != b.frame.metric) return a.frame.metric > b.frame.metric;
  if (a.hyp != b.hyp) return a.hyp < b.hyp;
  return a.pos < b.pos;
}

// qsort form of the pooled order (descending metric).
[[maybe_unused]] int cmp_pooled(const void* a, const void* b) {
  const double x = static_cast<const pooled*>(a)->frame.metric;
  const double y = static_cast<const pooled*>(b)->frame.metric;
  return x > y ? -1 : (x < y ? 1 : 0);
}

// Where a frame was decoded: start in s and carrier in Hz.
struct place {
  double dt, freq;
};

// A six-character callsign field without leading and trailing blanks.
void trim_call(const char* src, char* dst) {
  int a = 0, b = 6;
  while (a < 6 && src[a] == ' ') ++a;
  while (b > a && (src[b - 1] == ' ' || src[b - 1] == '\0')) --b;
  int n = 0;
  for (int i = a; i < b; ++i) dst[n++] = src[i];
  dst[n] = '\0';
}

// Mean ON and OFF chip energies of a hypothesis against a chip pattern, in
// noise units: contrast = ON - OFF, excess = OFF - 1.
void frame_consistency(const nv_hypothesis* hyp, const unsigned char* pattern, double* contrast,
                       double* excess) {
  const double noise = hyp->noise > 0 ? hyp->noise : 1e-30;
  double on = 0, off = 0;
  int non = 0, noff = 0;
  const int n = std::min(hyp->nchips, static_cast<int>(NV_MAX_CHIPS));
  for (int c = 0; c < n; ++c) {
    if (hyp->energy[c] < 0) continue;
    if (pattern[c])
      on += hyp->energy[c], ++non;
    else
      off += hyp->energy[c], ++noff;
  }
  if (non > 0 && noff > 0) {
    on /= non;
    off /= noff;
    *contrast = (on - off) / noise;
    *excess = off / noise - 1.0;
  } else {
    *contrast = 0;
    *excess = 0;
  }
}

bool is_known(const nv_params* p, const char* call) {
  for (int i = 0; i < p->known_calls_count; ++i)
    if (p->known_calls && std::strcmp(p->known_calls[i], call) == 0) return true;
  for (int i = 0; i < p->known_count; ++i)
    if (p->known && std::strcmp(p->known[i].call, call) == 0) return true;
  return false;
}

void set_text(char* dst, size_t cap, const char* src) {
  std::strncpy(dst, src, cap - 1);
  dst[cap - 1] = '\0';
}

}  // namespace

int run_classic(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
                double drift_limit, double start_lo, double start_hi, nv_spot* spots,
                int capacity) {
  if (!bb || !spec || !params || (!spots && capacity > 0)) return -1;
  nv_specgram sg = *spec;
  nv_spec_frame(&sg, NVC_TX_BITS, &nvc_code_ops);
  const double chip = 0.256 * params->mode;
  const double T = kChips * chip;
  const double J = params->snr_average ? 10.0 * std::log10(120.0 / 239.0) : 0.0;
  const double centre = bb->freq;
  const double rate = bb->rate;
  const bool diag = params->diagnostics != 0;
  const int C = 50 * std::max(params->max_candidates, 1);

  std::vector<nv_candidate> cands, tried;
  std::vector<char> framed;  // per tried entry: 1 when it is a decoded frame
  try {
    cands.resize(static_cast<size_t>(C));
    tried.reserve(static_cast<size_t>(C));
    framed.reserve(static_cast<size_t>(C));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!(params->protocols & NV_FAMILY_OPERA_BIT)) return 0;

  double median = 0, sigma = 0;
  const int found = nv_find_candidates(&sg, start_lo, start_hi, params->tol, params->missing_frac,
                                       params->cand_sigma, C, cands.data(), &median, &sigma);
  if (diag)
    std::fprintf(stderr,
                 "Classic score map: median %.1f, sigma %.1f; %d candidate(s) above %.1f sigma\n",
                 median, sigma, found > 0 ? found : 0, params->cand_sigma);
  if (found < 0) return -1;  // out of memory: a failure, not an empty map

  int count = 0;
  // Frames of unlisted callsigns that -k passed over (start s, frequency Hz).
  std::vector<place> unlisted;
  // Frames that earlier windows decoded: candidates at them are skipped, and
  // the blind ones count as processed candidates at their own z.
  const nv_prior_spots& prior = nv_prior();
  auto at_spot = [&](const nv_spot& sp, double t, double f) {
    return std::fabs(f + centre - sp.freq) < 3.0 / chip && std::fabs(t - sp.dt) < 0.9 * T;
  };
  try {
    // Room for every entry the loop can add (at most one per candidate).
    tried.reserve(static_cast<size_t>(C) + static_cast<size_t>(prior.count));
    framed.reserve(tried.capacity());
    for (int s = 0; s < prior.count; ++s) {
      const nv_spot& sp = prior.spots[s];
      if (sp.family != NV_FAMILY_OPERA_BIT || sp.deep) continue;
      nv_candidate c{};
      c.time = sp.dt;
      c.freq_offset = sp.freq - centre;
      c.z = sp.z;
      tried.push_back(c);
      framed.push_back(1);
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const int depth = std::max(params->list_depth, 1);
  // No list holds more than NVC_LIST_MAX frames, so deeper lists change
  // nothing but the memory asked for.
  const int ldepth = std::min(depth, static_cast<int>(NVC_LIST_MAX));
  int processed = 0;
  for (int ci = 0; capacity >= 1 && ci < found; ++ci) {
    if (processed >= params->max_candidates || count >= capacity) break;
    const nv_candidate& cand = cands[ci];
    const int k = ci + 1;
    const double t = cand.time, f = cand.freq_offset, z = cand.z;

    bool suppressed = false;
    for (int s = 0; s < count && !suppressed; ++s) suppressed = at_spot(spots[s], t, f);
    for (int s = 0; s < prior.count && !suppressed; ++s) {
      const nv_spot& sp = prior.spots[s];
      suppressed = sp.family == NV_FAMILY_OPERA_BIT && at_spot(sp, t, f);
    }
    // A weaker neighbour of a processed candidate is passed over: within a
    // frame of a candidate without a frame, within kNeighbour of a frame of
    // a decoded one. One between that and a whole frame away from a decoded
    // frame (the frame sent right before or after it) is tried without
    // costing budget, and counts as processed only when it is decoded.
    bool beside = false;
    for (size_t u = 0; u < tried.size() && !suppressed; ++u) {
      if (!(std::fabs(f - tried[u].freq_offset) < 3.0 / chip &&
            std::fabs(t - tried[u].time) < T && 0.75 * tried[u].z > z))
        continue;
      if (framed[u] && std::fabs(t - tried[u].time) >= kNeighbour * T)
        beside = true;
      else
        suppressed = true;
    }
    if (suppressed) continue;
    if (!beside) {
      tried.push_back(cand);
      framed.push_back(0);
      ++processed;
    }

    nv_hypothesis refined;
    if (nv_refine(bb, &sg, &cand, drift_limit, params->missing_frac, &refined) != 0) continue;

    std::vector<pooled> pool;
    std::vector<nvc_frame> frames;
    try {
      pool.reserve(static_cast<size_t>(7) * ldepth);
      frames.resize(static_cast<size_t>(ldepth));
    } catch (const std::bad_alloc&) {
      return -1;
    }
    // The current hypothesis of the "no valid frame" report: the refined one,
    // or after an acceptance the accepted shifted one.
    const nv_hypothesis* current = &refined;
    auto no_valid = [&](int ntried) {
      if (diag)
        std::fprintf(stderr,
                     "Candidate %d: z=%.1f t=%.3f s f=%.2f Hz -> refined t=%.3f s f=%.2f Hz "
                     "score=%.1f : no valid frame (%d tried)\n",
                     k, z, t, f + centre, current->start / rate, current->freq_offset + centre,
                     current->score, ntried);
    };

    nv_hypothesis shifted[7];
    int shift_of[7];
    int R = 0;
    for (int j : kShifts)
      if (nv_fit_shift(bb, &sg, &refined, j, params->missing_frac, &shifted[R]) == 0)
        shift_of[R++] = j;
    if (R == 0) {
      no_valid(0);
      continue;
    }
    for (int r = 0; r < R; ++r) {
      const int n = nvc_list_frames(shifted[r].soft, ldepth, frames.data());
      for (int i = 0; i < n; ++i) pool.push_back(pooled{frames[i], r, i});
    }
    std::sort(pool.begin(), pool.end(), pooled_before);
    const int U = std::min(depth, static_cast<int>(pool.size()));
    if (U == 0) {
      no_valid(0);
      continue;
    }

    char accepted[7] = "";
    bool unlisted_here = false;
    int acc_i = -1, acc_r = -1;
    double metric_gap = 0;
    bool rejected = false;
    for (int i = 0; i < U && !rejected; ++i) {
      char c[7];
      if (nvc_check_frame(&pool[i].frame, c, nullptr) != 0) continue;
      if (params->plausible_only && !nv_call_plausible(c)) continue;
      if (params->known_only) {
        char trimmed[7];
        trim_call(c, trimmed);
        if (!is_known(params, trimmed)) {
          // Passed over, but remembered when it is a frame the pass would
          // have reported: the deep search must not read that frame as a
          // listed callsign that shares most of its Walsh words.
          if (acc_i < 0 && !unlisted_here) {
            unlisted_here = true;
            const nv_hypothesis& uh = shifted[pool[i].hyp];
            unsigned char up[kChips];
            double uc = 0, ux = 0;
            if (nvc_twin_margin(uh.soft, &pool[i].frame, params->plausible_only, nullptr) >=
                    params->twin_margin &&
                nvc_encode(c, up, nullptr) == 0) {
              frame_consistency(&uh, up, &uc, &ux);
              if (!(params->off_limit > 0 && ux > 0.05 * uc + params->off_limit)) {
                try {
                  unlisted.push_back(place{uh.start / rate, uh.freq_offset + centre});
                } catch (const std::bad_alloc&) {
                  return -1;
                }
                if (diag)
                  std::fprintf(stderr,
                               "Candidate %d: %s at t=%.3f s f=%.2f Hz passed over, not a listed "
                               "callsign\n",
                               k, trimmed, uh.start / rate, uh.freq_offset + centre);
              }
            }
          }
          continue;
        }
      }
      if (acc_i < 0) {
        char twin[7] = "";
        const double lead = nvc_twin_margin(shifted[pool[i].hyp].soft, &pool[i].frame,
                                            params->plausible_only, twin);
        if (params->twin_margin > lead) {
          if (diag)
            std::fprintf(stderr, "Candidate %d: %s rejected, CRC twin %s only %.1f behind\n", k, c,
                         twin, lead);
          no_valid(i + 1);
          rejected = true;
          break;
        }
        std::memcpy(accepted, c, 7);
        acc_i = i;
        acc_r = pool[i].hyp;
        metric_gap = pool[0].frame.metric - pool[i].frame.metric;
        current = &shifted[acc_r];
      } else if (std::strcmp(c, accepted) != 0) {
        if (diag)
          std::fprintf(stderr, "Candidate %d: ambiguous (%s / %s both valid), rejected\n", k,
                       accepted, c);
        no_valid(i + 1);
        rejected = true;
      }
    }
    if (rejected) continue;
    if (acc_i < 0) {
      no_valid(U);
      continue;
    }

    const nv_hypothesis& hyp = shifted[acc_r];
    nv_spot sp;
    std::memset(&sp, 0, sizeof sp);
    char call[7];
    trim_call(accepted, call);
    set_text(sp.call, sizeof sp.call, call);
    sp.dt = hyp.start / rate;
    sp.freq = hyp.freq_offset + centre;
    sp.drift = hyp.drift;
    sp.score = hyp.score;
    sp.chips = hyp.chips_in;
    sp.z = z;
    sp.rank = acc_i;
    sp.metric_gap = metric_gap;
    sp.shift = shift_of[acc_r];
    sp.deep = 0;
    sp.family = NV_FAMILY_OPERA_BIT;
    unsigned char pattern[kChips];
    if (nvc_encode(accepted, pattern, nullptr) != 0) {
      sp.snr = -99;
      sp.contrast = 0;
      sp.off_excess = 0;
    } else {
      sp.snr = nv_estimate_snr_bb(bb, &sg, &hyp, pattern, chip) + J;
      frame_consistency(&hyp, pattern, &sp.contrast, &sp.off_excess);
    }
    if (params->off_limit > 0 && sp.off_excess > 0.05 * sp.contrast + params->off_limit) {
      if (diag)
        std::fprintf(stderr,
                     "Candidate %d: %s rejected, OFF chips not empty (excess %.2f, contrast %.2f, "
                     "SNR %.1f dB): another signal\n",
                     k, sp.call, sp.off_excess, sp.contrast, sp.snr);
      continue;
    }
    // The same frame decoded already, here or by an earlier window.
    auto same_frame = [&](const nv_spot& o) {
      return std::strcmp(o.call, sp.call) == 0 && std::fabs(o.dt - sp.dt) < 0.5 * T;
    };
    bool duplicate = false;
    for (int s = 0; s < count && !duplicate; ++s) duplicate = same_frame(spots[s]);
    for (int s = 0; s < prior.count && !duplicate; ++s)
      duplicate = prior.spots[s].family == NV_FAMILY_OPERA_BIT && same_frame(prior.spots[s]);
    if (diag)
      std::fprintf(stderr,
                   "Candidate %d: z=%.1f t=%.3f s f=%.2f Hz -> refined t=%.3f s f=%.2f Hz "
                   "drift=%+.4f Hz/s score=%.1f chips=%d/239 : %s (rank %d, SNR %.1f dB, contrast "
                   "%.2f, OFF excess %.2f)%s\n",
                   k, z, t, f + centre, sp.dt, sp.freq, sp.drift, sp.score, sp.chips, sp.call,
                   sp.rank, sp.snr, sp.contrast, sp.off_excess, duplicate ? " [duplicate]" : "");
    if (!duplicate) spots[count++] = sp;
    if (beside) {
      tried.push_back(cand);
      framed.push_back(1);
    } else {
      framed.back() = 1;
    }
  }

  // Deep search for the known callsigns.
  if (!params->deep_search || params->known_count <= 0 || !params->known || count >= capacity)
    return count;
  nvc_deep_hit hits[kMaxHits];
  double threshold = 0;
  const int nhits =
      nvc_deep_search(&sg, params->known, params->known_count, start_lo, start_hi, params->tol,
                      params->missing_frac, params->false_alarms, kMaxHits, hits, &threshold);
  if (diag)
    std::fprintf(stderr, "Deep search: %d known callsign(s), threshold Z=%.2f, %d hit(s)\n",
                 params->known_count, threshold, nhits > 0 ? nhits : 0);
  if (nhits < 0) return -1;
  for (int hi = 0; hi < nhits && count < capacity; ++hi) {
    const nvc_deep_hit& h = hits[hi];
    const nvc_known& e = params->known[h.known_index];
    // Decoded there already, in this window or an earlier one.
    auto decoded_at = [&](const nv_spot& sp) {
      const bool same_place = std::fabs(h.freq_offset + centre - sp.freq) < 3.0 / chip &&
                              std::fabs(h.time - sp.dt) < 0.9 * T;
      const bool same_call = std::strcmp(sp.call, e.call) == 0 && std::fabs(h.time - sp.dt) < 0.5 * T;
      return same_place || same_call;
    };
    bool decoded = false;
    for (int s = 0; s < count && !decoded; ++s) decoded = decoded_at(spots[s]);
    for (int s = 0; s < prior.count && !decoded; ++s)
      decoded = prior.spots[s].family == NV_FAMILY_OPERA_BIT && decoded_at(prior.spots[s]);
    for (const place& u : unlisted)
      if (std::fabs(h.freq_offset + centre - u.freq) < 3.0 / chip &&
          std::fabs(h.time - u.dt) < 0.9 * T)
        decoded = true;
    if (decoded) {
      if (diag)
        std::fprintf(stderr, "Deep hit %s Z=%.1f t=%.3f s f=%.2f Hz: already decoded there\n",
                     e.call, h.z, h.time, h.freq_offset + centre);
      continue;
    }
    nv_hypothesis hyp;
    if (nvc_deep_refine(bb, &sg, &e, &h, drift_limit, params->missing_frac, &hyp) != 0) continue;

    nv_spot sp;
    std::memset(&sp, 0, sizeof sp);
    set_text(sp.call, sizeof sp.call, e.call);
    sp.dt = hyp.start / rate;
    sp.freq = hyp.freq_offset + centre;
    sp.drift = hyp.drift;
    sp.score = hyp.score;
    sp.chips = hyp.chips_in;
    sp.z = h.z;
    sp.rank = -1;
    sp.metric_gap = 0;
    sp.shift = 0;
    sp.deep = 1;
    sp.family = NV_FAMILY_OPERA_BIT;
    sp.snr = nv_estimate_snr_bb(bb, &sg, &hyp, e.chips, chip) + J;
    frame_consistency(&hyp, e.chips, &sp.contrast, &sp.off_excess);

    // A listed pattern whose OFF chips hold a signal is another frame: a
    // strong frame of an unlisted callsign (passed over by -k, or refused by
    // the blind tests) correlates with listed callsigns that share most of
    // its Walsh words. The blind pass's OFF-chip limit applies here too; a
    // weak true frame keeps its OFF chips at the noise level.
    if (params->off_limit > 0 && sp.off_excess > 0.05 * sp.contrast + params->off_limit) {
      if (diag)
        std::fprintf(stderr,
                     "Deep hit %s rejected, OFF chips not empty (excess %.2f, contrast %.2f, SNR "
                     "%.1f dB): another signal\n",
                     e.call, sp.off_excess, sp.contrast, sp.snr);
      continue;
    }
    // A copy is the leakage image of a spot already found: overlapping in
    // time, close in frequency, no stronger than leakage allows, and the
    // other spot's pattern still shows at the new frequency.
    int copy_of = -1;
    for (int s = 0; s < count && copy_of < 0; ++s) {
      const nv_spot& o = spots[s];
      if (o.family != NV_FAMILY_OPERA_BIT) continue;
      if (std::fabs(o.dt - sp.dt) > 0.5 * T) continue;
      const double W = std::fabs(sp.freq - o.freq);
      if (W > 20.0 / chip) continue;
      const double x = M_PI * W * chip;
      const double u = x > 1 ? -20.0 * std::log10(x) : 0.0;
      if (!(sp.snr <= o.snr + 3.0 + u)) continue;
      unsigned char p[kChips];
      if (nvc_encode(o.call, p, nullptr) != 0) continue;
      nv_hypothesis other;
      std::memset(&other, 0, sizeof other);
      const int inside = nv_chip_energies_sp(bb, &sg, static_cast<int>(std::lround(o.dt * rate)),
                                             hyp.freq_offset, hyp.drift, other.energy);
      if (inside <= 118) continue;
      other.nchips = kChips;
      other.noise = hyp.noise;
      double c2 = 0, x2 = 0;
      frame_consistency(&other, p, &c2, &x2);
      if (3.0 * c2 > sp.contrast) copy_of = s;
    }
    if (copy_of >= 0) {
      const nv_spot& o = spots[copy_of];
      if (diag)
        std::fprintf(stderr,
                     "Deep hit %s at %.2f Hz, SNR %.1f dB: copy of %s at %.2f Hz, SNR %.1f dB\n",
                     e.call, sp.freq, sp.snr, o.call, o.freq, o.snr);
      continue;
    }
    spots[count++] = sp;
    if (diag)
      std::fprintf(stderr,
                   "Deep hit %s: Z=%.1f (map) -> refined t=%.3f s f=%.2f Hz drift=%+.4f Hz/s "
                   "Z=%.1f chips=%d/239 SNR %.1f dB, contrast %.2f, OFF excess %.2f\n",
                   e.call, h.z, sp.dt, sp.freq, sp.drift, sp.score, sp.chips, sp.snr, sp.contrast,
                   sp.off_excess);
  }
  return count;
}

// OPERA has one frame type: spots of different windows never exclude each
// other beyond the same-frame test.
int nv_resolve_overlaps(nv_spot*, int count, double, int) {
  return count;
}

}  // namespace NV_FAMILY_NS
