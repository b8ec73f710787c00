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
#include "pipeline/nvwalk.h"

namespace NV_FAMILY_NS {

namespace {

constexpr int kChips = NVC_CHIPS;
constexpr int kMaxHits = 64;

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
  nv_on_off_stats(*hyp, pattern, std::min(hyp->nchips, static_cast<int>(NV_MAX_CHIPS)), contrast,
                  excess);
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

// The frame a blind candidate's pooled list yielded.
struct selection {
  char call[7];       // the accepted callsign field
  int index;          // its position in the pooled list
  int hyp;            // the shifted hypothesis that produced it
  double metric_gap;  // best pooled metric minus its metric
  double lead;        // least metric lead over a CRC twin or another valid frame
};

// One OPERA pass over a baseband: blind decoding of the candidates of the
// score map, then the deep search for the known callsigns. Spots are
// appended to the caller's array.
class classic_pass {
 public:
  classic_pass(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
               double drift_limit, double start_lo, double start_hi, nv_spot* spots, int capacity);
  // Both steps. Returns the spot count, or -1 when memory runs out.
  int run();

 private:
  // Blind decoding of the candidates, strongest first, within the budget.
  // Returns 0, or -1 when memory runs out.
  int blind();
  // True when a spot of this pass or of an earlier window lies at (t, f).
  bool at_decoded(double t, double f) const;
  // Refines, shifts and list-decodes one candidate and appends the accepted
  // frame. 1 when a frame was accepted (new or a duplicate), 0 when none
  // was, -1 when memory runs out.
  int try_blind(const nv_candidate& cand, int k);
  // Picks the frame of the pooled list (its first `n`): the first valid one,
  // unless a CRC twin or a later valid frame of another callsign comes
  // within the twin margin of its metric.
  // 1 with `sel` written, 0 when none stands, -1 when memory runs out.
  int select_frame(const std::vector<pooled>& pool, int n, const nv_hypothesis* shifted,
                   const nv_candidate& cand, int k, const nv_hypothesis& refined, selection* sel);
  // Remembers a frame of an unlisted callsign that -k passes over, when the
  // pass would have reported it. 0, or -1 when memory runs out.
  int note_unlisted(const pooled& pf, const nv_hypothesis& h, const char* c, const char* trimmed,
                    int k);
  // The spot of an accepted blind frame, SNR and ON/OFF statistics measured.
  nv_spot blind_spot(const selection& sel, const nv_hypothesis& hyp, int shift, double z) const;
  // Reports "no valid frame" for a candidate whose current hypothesis is `cur`.
  void no_valid(int k, const nv_candidate& cand, const nv_hypothesis& cur, int ntried) const;
  // True (reported) when the spot's OFF chips hold another signal: candidate
  // k's blind spot, or a deep-search spot when k is 0.
  bool off_chips_full(const nv_spot& sp, int k) const;

  // Deep search for the known callsigns and their spots. Returns 0, or -1
  // when memory runs out.
  int deep();
  // True when a deep hit lies where a frame was decoded or passed over.
  bool deep_decoded(const nvc_deep_hit& h, const nvc_known& e) const;
  // The spot of a refined deep hit.
  nv_spot deep_spot(const nvc_known& e, const nvc_deep_hit& h, const nv_hypothesis& hyp) const;
  // True (reported) when a deep spot's SNR lies below what the search can
  // detect: no frame that weak is found, so the hit is no frame, or its
  // estimate failed; either way no such figure is printed.
  bool below_reach(const nv_spot& sp) const;
  // The spot `sp` is the leakage image of (its index), or -1.
  int copy_of(const nv_spot& sp, const nv_hypothesis& hyp) const;

  const nv_baseband* bb_;
  const nv_params* p_;
  nv_specgram sg_;
  double drift_limit_, start_lo_, start_hi_;
  double chip_, T_, J_, centre_, rate_;
  bool diag_;
  nv_spot* spots_;
  int capacity_, count_ = 0;
  // Frames of unlisted callsigns that -k passed over (start s, frequency Hz).
  std::vector<place> unlisted_;
};

classic_pass::classic_pass(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
                           double drift_limit, double start_lo, double start_hi, nv_spot* spots,
                           int capacity)
    : bb_(bb),
      p_(params),
      sg_(*spec),
      drift_limit_(drift_limit),
      start_lo_(start_lo),
      start_hi_(start_hi),
      spots_(spots),
      capacity_(capacity) {
  nv_spec_frame(&sg_, NVC_TX_BITS, &nvc_code_ops);
  chip_ = 0.256 * params->mode;
  T_ = kChips * chip_;
  J_ = params->snr_average ? 10.0 * std::log10(120.0 / 239.0) : 0.0;
  centre_ = bb->freq;
  rate_ = bb->rate;
  diag_ = params->diagnostics != 0;
}

int classic_pass::run() {
  const int blind_rc = blind();
  if (blind_rc != 0) return blind_rc;
  if (!(p_->protocols & NV_FAMILY_OPERA_BIT)) return 0;
  if (deep() != 0) return -1;
  return count_;
}

int classic_pass::blind() {
  const int C = 50 * std::max(p_->max_candidates, 1);
  std::vector<nv_candidate> cands;
  nv_tried tried;
  try {
    cands.resize(static_cast<size_t>(C));
    tried.reserve(static_cast<size_t>(C));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!(p_->protocols & NV_FAMILY_OPERA_BIT)) return 0;

  double median = 0, sigma = 0;
  const int found = nv_find_candidates(&sg_, start_lo_, start_hi_, p_->tol, p_->missing_frac,
                                       p_->cand_sigma, C, cands.data(), &median, &sigma);
  if (diag_)
    std::fprintf(stderr,
                 "Classic score map: median %.1f, sigma %.1f; %d candidate(s) above %.1f sigma\n",
                 median, sigma, found > 0 ? found : 0, p_->cand_sigma);
  if (found < 0) return -1;  // out of memory: a failure, not an empty map

  // Frames that earlier windows decoded: candidates at them are skipped, and
  // the blind ones count as processed candidates at their own z.
  try {
    nv_tried_add_prior(&tried, static_cast<size_t>(C), NV_FAMILY_OPERA_BIT, true, centre_);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  int processed = 0;
  for (int ci = 0; capacity_ >= 1 && ci < found; ++ci) {
    if (processed >= p_->max_candidates || count_ >= capacity_) break;
    const nv_candidate& cand = cands[ci];
    if (at_decoded(cand.time, cand.freq_offset)) continue;
    // A weaker neighbour of a processed candidate is passed over; one beside
    // a decoded frame (the frame sent right before or after it) is tried
    // without costing budget, and counts as processed only when it is
    // decoded.
    const nv_neighbour verdict = nv_judge_neighbours(tried, cand, 3.0 / chip_, T_);
    if (verdict == NV_PASS_OVER) continue;
    const bool beside = verdict == NV_BESIDE;
    if (!beside) {
      tried.add(cand, false, false);
      ++processed;
    }
    const int rc = try_blind(cand, ci + 1);
    if (rc < 0) return -1;
    if (rc == 0) continue;
    if (beside)
      tried.add(cand, true, false);
    else
      tried.framed.back() = 1;
  }
  return 0;
}

bool classic_pass::at_decoded(double t, double f) const {
  auto at_spot = [&](const nv_spot& sp) {
    return std::fabs(f + centre_ - sp.freq) < 3.0 / chip_ && std::fabs(t - sp.dt) < 0.9 * T_;
  };
  for (int s = 0; s < count_; ++s)
    if (at_spot(spots_[s])) return true;
  const nv_prior_spots& prior = nv_prior();
  for (int s = 0; s < prior.count; ++s)
    if (prior.spots[s].family == NV_FAMILY_OPERA_BIT && at_spot(prior.spots[s])) return true;
  return false;
}

void classic_pass::no_valid(int k, const nv_candidate& cand, const nv_hypothesis& cur,
                            int ntried) const {
  if (diag_)
    std::fprintf(stderr,
                 "Candidate %d: z=%.1f t=%.3f s f=%.2f Hz -> refined t=%.3f s f=%.2f Hz "
                 "score=%.1f : no valid frame (%d tried)\n",
                 k, cand.z, cand.time, cand.freq_offset + centre_, cur.start / rate_,
                 cur.freq_offset + centre_, cur.score, ntried);
}

int classic_pass::try_blind(const nv_candidate& cand, int k) {
  nv_hypothesis refined;
  if (nv_refine(bb_, &sg_, &cand, drift_limit_, p_->missing_frac, &refined) != 0) return 0;
  const int depth = std::max(p_->list_depth, 1);
  // No list holds more than NVC_LIST_MAX frames, so deeper lists change
  // nothing but the memory asked for.
  const int ldepth = std::min(depth, static_cast<int>(NVC_LIST_MAX));
  std::vector<pooled> pool;
  std::vector<nvc_frame> frames;
  try {
    pool.reserve(static_cast<size_t>(kNumShifts) * ldepth);
    frames.resize(static_cast<size_t>(ldepth));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  nv_hypothesis shifted[kNumShifts];
  int shift_of[kNumShifts];
  const int R = nv_shifted_hypotheses(bb_, &sg_, &refined, p_->missing_frac, shifted, shift_of);
  if (R == 0) {
    no_valid(k, cand, refined, 0);
    return 0;
  }
  // Every shifted hypothesis' list in one pool, best metric first.
  for (int r = 0; r < R; ++r) {
    const int n = nvc_list_frames(shifted[r].soft, ldepth, frames.data());
    for (int i = 0; i < n; ++i) pool.push_back(pooled{frames[i], r, i});
  }
  std::sort(pool.begin(), pool.end(), pooled_before);
  const int U = std::min(depth, static_cast<int>(pool.size()));
  if (U == 0) {
    no_valid(k, cand, refined, 0);
    return 0;
  }
  selection sel;
  const int rc = select_frame(pool, U, shifted, cand, k, refined, &sel);
  if (rc <= 0) return rc;

  const nv_spot sp = blind_spot(sel, shifted[sel.hyp], shift_of[sel.hyp], cand.z);
  if (off_chips_full(sp, k)) return 0;
  // The same frame decoded already, here or by an earlier window.
  const bool duplicate =
      nv_decoded_before(spots_, count_, sp.call, sp.dt, 0.5 * T_, NV_FAMILY_OPERA_BIT);
  if (diag_)
    std::fprintf(stderr,
                 "Candidate %d: z=%.1f t=%.3f s f=%.2f Hz -> refined t=%.3f s f=%.2f Hz "
                 "drift=%+.4f Hz/s score=%.1f chips=%d/239 : %s (rank %d, SNR %.1f dB, contrast "
                 "%.2f, OFF excess %.2f, lead %.1f)%s\n",
                 k, cand.z, cand.time, cand.freq_offset + centre_, sp.dt, sp.freq, sp.drift,
                 sp.score, sp.chips, sp.call, sp.rank, sp.snr, sp.contrast, sp.off_excess,
                 std::min(sel.lead, 999.9), duplicate ? " [duplicate]" : "");
  if (!duplicate) spots_[count_++] = sp;
  return 1;
}

int classic_pass::select_frame(const std::vector<pooled>& pool, int n, const nv_hypothesis* shifted,
                               const nv_candidate& cand, int k, const nv_hypothesis& refined,
                               selection* sel) {
  // The current hypothesis of the "no valid frame" report: the refined one,
  // or after an acceptance the accepted shifted one.
  const nv_hypothesis* current = &refined;
  bool unlisted_here = false;
  sel->index = -1;
  for (int i = 0; i < n; ++i) {
    char c[7];
    if (nvc_check_frame(&pool[i].frame, c, nullptr) != 0) continue;
    if (p_->plausible_only && !nv_call_plausible(c)) continue;
    if (p_->known_only) {
      char trimmed[7];
      trim_call(c, trimmed);
      if (!is_known(p_, trimmed)) {
        // Passed over, but remembered when it is a frame the pass would
        // have reported: the deep search must not read that frame as a
        // listed callsign that shares most of its Walsh words.
        if (sel->index < 0 && !unlisted_here) {
          unlisted_here = true;
          if (note_unlisted(pool[i], shifted[pool[i].hyp], c, trimmed, k) != 0) return -1;
        }
        continue;
      }
    }
    if (sel->index < 0) {
      char twin[7] = "";
      const double lead =
          nvc_twin_margin(shifted[pool[i].hyp].soft, &pool[i].frame, p_->plausible_only, twin);
      if (p_->twin_margin > lead) {
        if (diag_)
          std::fprintf(stderr, "Candidate %d: %s rejected, CRC twin %s only %.1f behind\n", k, c,
                       twin, lead);
        no_valid(k, cand, *current, i + 1);
        return 0;
      }
      std::memcpy(sel->call, c, 7);
      sel->index = i;
      sel->hyp = pool[i].hyp;
      sel->metric_gap = pool[0].frame.metric - pool[i].frame.metric;
      sel->lead = lead;
      current = &shifted[sel->hyp];
    } else if (std::strcmp(c, sel->call) != 0) {
      // Another valid callsign is as much a rival as a CRC twin: ambiguous
      // when it comes as close, a clear winner stands.
      const double gap = pool[sel->index].frame.metric - pool[i].frame.metric;
      if (p_->twin_margin > gap) {
        if (diag_)
          std::fprintf(stderr,
                       "Candidate %d: ambiguous (%s / %s both valid, %.1f apart), rejected\n", k,
                       sel->call, c, gap);
        no_valid(k, cand, *current, i + 1);
        return 0;
      }
      sel->lead = std::min(sel->lead, gap);
    }
  }
  if (sel->index < 0) {
    no_valid(k, cand, *current, n);
    return 0;
  }
  return 1;
}

int classic_pass::note_unlisted(const pooled& pf, const nv_hypothesis& h, const char* c,
                                const char* trimmed, int k) {
  unsigned char up[kChips];
  double uc = 0, ux = 0;
  if (!(nvc_twin_margin(h.soft, &pf.frame, p_->plausible_only, nullptr) >= p_->twin_margin &&
        nvc_encode(c, up, nullptr) == 0))
    return 0;
  frame_consistency(&h, up, &uc, &ux);
  if (p_->off_limit > 0 && ux > 0.05 * uc + p_->off_limit) return 0;
  try {
    unlisted_.push_back(place{h.start / rate_, h.freq_offset + centre_});
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (diag_)
    std::fprintf(stderr,
                 "Candidate %d: %s at t=%.3f s f=%.2f Hz passed over, not a listed callsign\n", k,
                 trimmed, h.start / rate_, h.freq_offset + centre_);
  return 0;
}

nv_spot classic_pass::blind_spot(const selection& sel, const nv_hypothesis& hyp, int shift,
                                 double z) const {
  nv_spot sp;
  std::memset(&sp, 0, sizeof sp);
  char call[7];
  trim_call(sel.call, call);
  set_text(sp.call, sizeof sp.call, call);
  sp.dt = hyp.start / rate_;
  sp.freq = hyp.freq_offset + centre_;
  sp.drift = hyp.drift;
  sp.score = hyp.score;
  sp.chips = hyp.chips_in;
  sp.z = z;
  sp.rank = sel.index;
  sp.metric_gap = sel.metric_gap;
  sp.shift = shift;
  sp.deep = 0;
  sp.family = NV_FAMILY_OPERA_BIT;
  unsigned char pattern[kChips];
  if (nvc_encode(sel.call, pattern, nullptr) != 0) {
    sp.snr = -99;
    sp.contrast = 0;
    sp.off_excess = 0;
  } else {
    sp.snr = nv_estimate_snr_bb(bb_, &sg_, &hyp, pattern, chip_) + J_;
    frame_consistency(&hyp, pattern, &sp.contrast, &sp.off_excess);
  }
  return sp;
}

bool classic_pass::off_chips_full(const nv_spot& sp, int k) const {
  if (!(p_->off_limit > 0 && sp.off_excess > 0.05 * sp.contrast + p_->off_limit)) return false;
  if (diag_ && k > 0)
    std::fprintf(stderr,
                 "Candidate %d: %s rejected, OFF chips not empty (excess %.2f, contrast %.2f, "
                 "SNR %.1f dB): another signal\n",
                 k, sp.call, sp.off_excess, sp.contrast, sp.snr);
  else if (diag_)
    std::fprintf(stderr,
                 "Deep hit %s rejected, OFF chips not empty (excess %.2f, contrast %.2f, SNR "
                 "%.1f dB): another signal\n",
                 sp.call, sp.off_excess, sp.contrast, sp.snr);
  return true;
}

int classic_pass::deep() {
  if (!p_->deep_search || p_->known_count <= 0 || !p_->known || count_ >= capacity_) return 0;
  nvc_deep_hit hits[kMaxHits];
  double threshold = 0;
  const int nhits = nvc_deep_search(&sg_, p_->known, p_->known_count, start_lo_, start_hi_, p_->tol,
                                    p_->missing_frac, p_->false_alarms, kMaxHits, hits, &threshold);
  if (diag_)
    std::fprintf(stderr, "Deep search: %d known callsign(s), threshold Z=%.2f, %d hit(s)\n",
                 p_->known_count, threshold, nhits > 0 ? nhits : 0);
  if (nhits < 0) return -1;
  for (int hi = 0; hi < nhits && count_ < capacity_; ++hi) {
    const nvc_deep_hit& h = hits[hi];
    const nvc_known& e = p_->known[h.known_index];
    if (deep_decoded(h, e)) {
      if (diag_)
        std::fprintf(stderr, "Deep hit %s Z=%.1f t=%.3f s f=%.2f Hz: already decoded there\n",
                     e.call, h.z, h.time, h.freq_offset + centre_);
      continue;
    }
    nv_hypothesis hyp;
    if (nvc_deep_refine(bb_, &sg_, &e, &h, drift_limit_, p_->missing_frac, &hyp) != 0) continue;
    const nv_spot sp = deep_spot(e, h, hyp);
    // A listed pattern whose OFF chips hold a signal is another frame: a
    // strong frame of an unlisted callsign (passed over by -k, or refused by
    // the blind tests) correlates with listed callsigns that share most of
    // its Walsh words. The blind pass's OFF-chip limit applies here too; a
    // weak true frame keeps its OFF chips at the noise level.
    if (off_chips_full(sp, 0)) continue;
    if (below_reach(sp)) continue;
    const int copy = copy_of(sp, hyp);
    if (copy >= 0) {
      const nv_spot& o = spots_[copy];
      if (diag_)
        std::fprintf(stderr,
                     "Deep hit %s at %.2f Hz, SNR %.1f dB: copy of %s at %.2f Hz, SNR %.1f dB\n",
                     e.call, sp.freq, sp.snr, o.call, o.freq, o.snr);
      continue;
    }
    spots_[count_++] = sp;
    if (diag_)
      std::fprintf(stderr,
                   "Deep hit %s: Z=%.1f (map) -> refined t=%.3f s f=%.2f Hz drift=%+.4f Hz/s "
                   "Z=%.1f chips=%d/239 SNR %.1f dB, contrast %.2f, OFF excess %.2f\n",
                   e.call, h.z, sp.dt, sp.freq, sp.drift, sp.score, sp.chips, sp.snr, sp.contrast,
                   sp.off_excess);
  }
  return 0;
}

// Lowest frame-average SNR of a deep spot in Op05, dB in 2500 Hz; longer
// chips lower it by their length ratio. The matched filter that knows the
// frame's callsign, start and carrier finds half of the frames at -30.6 dB
// and almost none below -33 dB; the search itself needs 3 dB more.
constexpr double kDeepSnrFloor = -34.0;

bool classic_pass::below_reach(const nv_spot& sp) const {
  const double average = sp.snr - J_ + 10.0 * std::log10(120.0 / 239.0);
  const double floor = kDeepSnrFloor - 10.0 * std::log10(p_->mode / 0.5);
  if (average >= floor) return false;
  if (diag_)
    std::fprintf(stderr, "Deep hit %s rejected, SNR %.1f dB below the search's reach\n", sp.call,
                 sp.snr);
  return true;
}

bool classic_pass::deep_decoded(const nvc_deep_hit& h, const nvc_known& e) const {
  // Decoded there already, in this window or an earlier one.
  auto decoded_at = [&](const nv_spot& sp) {
    const bool same_place = std::fabs(h.freq_offset + centre_ - sp.freq) < 3.0 / chip_ &&
                            std::fabs(h.time - sp.dt) < 0.9 * T_;
    const bool same_call =
        std::strcmp(sp.call, e.call) == 0 && std::fabs(h.time - sp.dt) < 0.5 * T_;
    return same_place || same_call;
  };
  for (int s = 0; s < count_; ++s)
    if (decoded_at(spots_[s])) return true;
  const nv_prior_spots& prior = nv_prior();
  for (int s = 0; s < prior.count; ++s)
    if (prior.spots[s].family == NV_FAMILY_OPERA_BIT && decoded_at(prior.spots[s])) return true;
  // Or passed over there by -k.
  for (const place& u : unlisted_)
    if (std::fabs(h.freq_offset + centre_ - u.freq) < 3.0 / chip_ &&
        std::fabs(h.time - u.dt) < 0.9 * T_)
      return true;
  return false;
}

nv_spot classic_pass::deep_spot(const nvc_known& e, const nvc_deep_hit& h,
                                const nv_hypothesis& hyp) const {
  nv_spot sp;
  std::memset(&sp, 0, sizeof sp);
  set_text(sp.call, sizeof sp.call, e.call);
  sp.dt = hyp.start / rate_;
  sp.freq = hyp.freq_offset + centre_;
  sp.drift = hyp.drift;
  sp.score = hyp.score;
  sp.chips = hyp.chips_in;
  sp.z = h.z;
  sp.rank = -1;
  sp.metric_gap = 0;
  sp.shift = 0;
  sp.deep = 1;
  sp.family = NV_FAMILY_OPERA_BIT;
  sp.snr = nv_estimate_snr_bb(bb_, &sg_, &hyp, e.chips, chip_) + J_;
  frame_consistency(&hyp, e.chips, &sp.contrast, &sp.off_excess);
  return sp;
}

int classic_pass::copy_of(const nv_spot& sp, const nv_hypothesis& hyp) const {
  // A copy is the leakage image of a spot already found: overlapping in
  // time, close in frequency, no stronger than leakage allows, and the
  // other spot's pattern still shows at the new frequency.
  for (int s = 0; s < count_; ++s) {
    const nv_spot& o = spots_[s];
    if (o.family != NV_FAMILY_OPERA_BIT) continue;
    if (std::fabs(o.dt - sp.dt) > 0.5 * T_) continue;
    const double W = std::fabs(sp.freq - o.freq);
    if (W > 20.0 / chip_) continue;
    const double x = M_PI * W * chip_;
    const double u = x > 1 ? -20.0 * std::log10(x) : 0.0;
    if (!(sp.snr <= o.snr + 3.0 + u)) continue;
    unsigned char p[kChips];
    if (nvc_encode(o.call, p, nullptr) != 0) continue;
    nv_hypothesis other;
    std::memset(&other, 0, sizeof other);
    const int inside = nv_chip_energies_sp(bb_, &sg_, static_cast<int>(std::lround(o.dt * rate_)),
                                           hyp.freq_offset, hyp.drift, other.energy);
    if (inside <= 118) continue;
    other.nchips = kChips;
    other.noise = hyp.noise;
    double c2 = 0, x2 = 0;
    frame_consistency(&other, p, &c2, &x2);
    if (3.0 * c2 > sp.contrast) return s;
  }
  return -1;
}

}  // namespace

int run_classic(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
                double drift_limit, double start_lo, double start_hi, nv_spot* spots,
                int capacity) {
  if (!bb || !spec || !params || (!spots && capacity > 0)) return -1;
  classic_pass pass(bb, spec, params, drift_limit, start_lo, start_hi, spots, capacity);
  return pass.run();
}

// OPERA has one frame type: spots of different windows never exclude each
// other beyond the same-frame test.
int nv_resolve_overlaps(nv_spot*, int count, double, int) {
  return count;
}

}  // namespace NV_FAMILY_NS
