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
#include "pipeline/nvwalk.h"

namespace NV_FAMILY_NS {

namespace {

constexpr int kIterations = 50;
constexpr int kOsdOrder = 2;
constexpr int kOsdWindow = 0;
constexpr int kPieceChips = 8;  // overlap that makes a short candidate a piece of a long frame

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

// One NOLVA pass (one frame type) that can be resumed: after the pass of the
// other type has decoded its frames, the candidates this pass spent in vain
// inside them are given back and the budget goes on to the next candidates.
class nolva_pass {
 public:
  nolva_pass(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
             int long_frame, double drift_limit);
  // Finds the candidates and runs the loop. Returns the new spot count, or
  // -1 when memory runs out.
  int start(nv_spot* spots, int count, int capacity);
  // Gives back the budget of processed candidates that yielded no spot and
  // lie inside a decoded frame of the other type on the same carrier; their
  // entries leave the tried list. Returns how many were given back.
  int give_back(const nv_spot* spots, int count);
  // Goes on with the candidates not yet taken. Returns the new spot count.
  int resume(nv_spot* spots, int count, int capacity);

 private:
  // A decoded spot of the other type (this run's or an earlier window's)
  // that a frame of this type at (t, f) would collide with, or null.
  const nv_spot* inside_other(const nv_spot* spots, int count, double t, double f) const;
  // True when a spot of this type (this run's or an earlier window's) on the
  // candidate's carrier overlaps a frame at t by more than half a frame.
  bool decoded_here(const nv_spot* spots, int count, double t, double f) const;
  // Refines a candidate, decodes its shifted hypotheses best score first and
  // appends the first acceptable frame. False when it yields no new spot.
  bool try_candidate(const nv_candidate& cand, int k, nv_spot* spots, int* count);
  // A frame decoded from one hypothesis that passed the acceptance tests.
  struct frame {
    char call[8], loc[8];
    int method;               // 1 BP, 2 OSD
    double contrast, excess;  // ON/OFF chip statistics of its chip pattern
  };
  // Measures the shifted hypotheses of a refined candidate into hyps_ and
  // shifts_ and writes their indices, best score first, into `order`.
  // Returns their number.
  int shifted_by_score(const nv_hypothesis& refined, int* order);
  // Decodes a hypothesis and applies the acceptance tests (CRC, OSD lead,
  // plausibility, -k, OFF chips): true with `fr` written, or false with the
  // failure noted in *st. `pattern` receives its chips (non-zero = ON).
  bool decode_frame(const nv_hypothesis& h, frame* fr, unsigned char* pattern, int* st) const;
  // Writes the spot of an accepted frame into slot *count and keeps it
  // unless it repeats a decoded frame or a clearer one overlaps it; kept, it
  // drops the less clear spots it overlaps. True when kept.
  bool keep_spot(const nv_hypothesis& h, const frame& fr, const unsigned char* pattern, int shift,
                 const nv_candidate& cand, int k, nv_spot* spots, int* count);

  const nv_baseband* bb_;
  const nv_params* p_;
  int type_, family_, n_, nchips_;
  const char* name_;
  double chip_, T_, J_, drift_limit_;
  bool diag_, ready_ = false;
  nv_specgram sg_;
  std::vector<nv_candidate> cands_;
  nv_tried tried_;
  std::vector<nv_hypothesis> hyps_;  // shifted hypotheses of the candidate being tried
  int shifts_[kNumShifts] = {};      // their chip shifts
  std::vector<nv_spot> covered_;     // short frames a long candidate was tried over
  int found_ = 0, next_ = 0, processed_ = 0, budget_ = 0;
};

nolva_pass::nolva_pass(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
                       int long_frame, double drift_limit)
    : bb_(bb), p_(params) {
  type_ = long_frame ? NV_NOLVA_L : NV_NOLVA_S;
  name_ = long_frame ? "NOLVA-L" : "NOLVA-S";
  family_ = long_frame ? NV_FAMILY_NOLVA_L_BIT : NV_FAMILY_NOLVA_S_BIT;
  n_ = nv_ncoded(type_);
  nchips_ = 2 * n_ + 1;
  chip_ = 0.256 * params->mode;
  T_ = nchips_ * chip_;
  J_ = params->snr_average ? 10.0 * std::log10(static_cast<double>(n_ + 1) / nchips_) : 0;
  diag_ = params->diagnostics != 0;
  sg_ = *spec;
  nv_spec_frame(&sg_, n_, nullptr);
  drift_limit_ = drift_limit > 0 && params->drift_max < 0 ? 2 * sg_.bin_hz / T_ : drift_limit;
  budget_ = params->max_candidates;
  const int cap = 50 * std::max(params->max_candidates, 1);
  try {
    cands_.resize(static_cast<size_t>(cap));
    tried_.reserve(static_cast<size_t>(cap));
    covered_.reserve(static_cast<size_t>(cap));
    hyps_.resize(kNumShifts);
    ready_ = true;
  } catch (const std::bad_alloc&) {
    ready_ = false;
  }
}

int nolva_pass::start(nv_spot* spots, int count, int capacity) {
  if (!ready_) return -1;  // no memory: a failure of the pass, not a recording without frames
  const double start_lo = std::max(p_->start_min, p_->end_min - T_);
  const double s_max = p_->start_max < 0 ? 1e9 : p_->start_max;
  const double e_max = p_->end_max < 0 ? 1e9 : p_->end_max;
  const double start_hi = std::min(s_max, e_max - T_);

  double median = 0, sigma = 0;
  found_ = nv_find_candidates(&sg_, start_lo, start_hi, p_->tol, p_->missing_frac, p_->cand_sigma,
                              static_cast<int>(cands_.size()), cands_.data(), &median, &sigma);
  if (diag_)
    std::fprintf(stderr,
                 "%s score map: median %.1f, sigma %.1f; %d candidate(s) above %.1f sigma\n", name_,
                 median, sigma, found_ < 0 ? 0 : found_, p_->cand_sigma);
  if (found_ < 0) return -1;  // out of memory
  // Frames that earlier windows decoded count as processed candidates of
  // this pass, at their own z, without costing budget.
  try {
    nv_tried_add_prior(&tried_, cands_.size(), family_, false, bb_->freq);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return resume(spots, count, capacity);
}

const nv_spot* nolva_pass::inside_other(const nv_spot* spots, int count, double t, double f) const {
  nv_spot c{};
  c.family = family_;
  c.dt = t;
  c.freq = f + bb_->freq;
  auto hit = [&](const nv_spot& o) {
    if (o.family == family_) return false;
    if (family_ == NV_FAMILY_NOLVA_S_BIT) {
      // A short frame overlapping a decoded long frame on its carrier by
      // more than a few chips (timing slack) would share the carrier with
      // it: such a candidate is a piece of the long frame.
      if (std::fabs(c.freq - o.freq) >= 3.0 / chip_) return false;
      const double overlap =
          std::min(o.dt + frame_seconds(o.family, chip_), t + T_) - std::max(o.dt, t);
      return overlap > kPieceChips * chip_;
    }
    return collides(o, c, chip_);
  };
  for (int s = 0; s < count; ++s)
    if (hit(spots[s])) return &spots[s];
  const nv_prior_spots& prior = nv_prior();
  for (int s = 0; s < prior.count; ++s)
    if (hit(prior.spots[s])) return &prior.spots[s];
  return nullptr;
}

bool nolva_pass::decoded_here(const nv_spot* spots, int count, double t, double f) const {
  auto same = [&](const nv_spot& sp) {
    if (sp.family != family_ || std::fabs(f + bb_->freq - sp.freq) >= 3.0 / chip_) return false;
    const double overlap = std::min(sp.dt + T_, t + T_) - std::max(sp.dt, t);
    return overlap > 0.5 * T_;
  };
  for (int s = 0; s < count; ++s)
    if (same(spots[s])) return true;
  const nv_prior_spots& prior = nv_prior();
  for (int s = 0; s < prior.count; ++s)
    if (same(prior.spots[s])) return true;
  return false;
}

int nolva_pass::give_back(const nv_spot* spots, int count) {
  int given = 0, kept = 0;
  for (size_t u = 0; u < tried_.cands.size(); ++u) {
    const nv_candidate& c = tried_.cands[u];
    if (tried_.spent[u] && inside_other(spots, count, c.time, c.freq_offset)) {
      ++given;
      continue;
    }
    tried_.cands[static_cast<size_t>(kept)] = c;
    tried_.spent[static_cast<size_t>(kept)] = tried_.spent[u];
    tried_.framed[static_cast<size_t>(kept)] = tried_.framed[u];
    ++kept;
  }
  tried_.cands.resize(static_cast<size_t>(kept));
  tried_.spent.resize(static_cast<size_t>(kept));
  tried_.framed.resize(static_cast<size_t>(kept));
  processed_ -= given;
  if (given > 0 && diag_)
    std::fprintf(stderr, "%s: %d candidate(s) inside frames of the other type given back\n", name_,
                 given);
  return given;
}

int nolva_pass::resume(nv_spot* spots, int count, int capacity) {
  if (!ready_) return count;
  const double near_hz = 3.0 / chip_;
  for (; next_ < found_ && count < capacity; ++next_) {
    if (processed_ >= budget_) break;
    const nv_candidate& cand = cands_[static_cast<size_t>(next_)];
    const double t = cand.time, f = cand.freq_offset;

    // Already decoded as this frame type, or a weaker neighbour of a
    // processed candidate: skipped, not spent. A decoded frame passes over
    // neighbours within kNeighbour of a frame; one between that and a whole
    // frame away (the frame sent right before or after it) is tried, without
    // costing budget. A candidate without a frame passes over neighbours
    // within a whole frame.
    if (decoded_here(spots, count, t, f)) continue;
    const nv_neighbour verdict = nv_judge_neighbours(tried_, cand, near_hz, T_);
    if (verdict == NV_PASS_OVER) continue;
    const bool beside = verdict == NV_BESIDE;
    // Inside a decoded frame of the other type on this carrier: a short
    // candidate overlapping a long frame is a piece of it and is skipped. A long
    // candidate over a short frame is tried once per short frame, the
    // strongest, without costing budget (the short decode may be a piece of
    // a long frame, and the clearer of the two stands); the others are
    // skipped.
    const nv_spot* o = inside_other(spots, count, t, f);
    const bool other = o != nullptr;
    if (other) {
      if (family_ == NV_FAMILY_NOLVA_S_BIT) continue;
      const nv_spot& sp = *o;
      bool seen = false;
      for (const nv_spot& u : covered_)
        seen = seen || (u.dt == sp.dt && u.freq == sp.freq && std::strcmp(u.call, sp.call) == 0);
      if (seen) continue;
      covered_.push_back(sp);
    }
    const bool free_try = other || beside;
    tried_.add(cand, false, !free_try);
    if (!free_try) ++processed_;
    const int before = count;
    try_candidate(cand, next_ + 1, spots, &count);
    if (count > before) {
      tried_.spent.back() = 0;
      tried_.framed.back() = 1;
    } else if (beside) {
      // A piece of the frame beside it after all: it passes over nothing.
      tried_.pop();
    }
  }
  return count;
}

// Refines the candidate, decodes its shifted hypotheses best score first and
// appends the first acceptable one. False when it yields no new spot.
bool nolva_pass::try_candidate(const nv_candidate& cand, int k, nv_spot* spots, int* count) {
  nv_hypothesis refined;
  if (nv_refine(bb_, &sg_, &cand, drift_limit_, p_->missing_frac, &refined) != 0) return false;
  int order[kNumShifts];
  const int nh = shifted_by_score(refined, order);
  int st = kNone;
  frame fr;
  unsigned char pattern[NV_MAX_CHIPS];
  for (int hi = 0; hi < nh; ++hi) {
    const nv_hypothesis& h = hyps_[static_cast<size_t>(order[hi])];
    if (!decode_frame(h, &fr, pattern, &st)) continue;
    return keep_spot(h, fr, pattern, shifts_[order[hi]], cand, k, spots, count);
  }
  if (diag_)
    std::fprintf(stderr, "%s candidate %d: z=%.1f t=%.3f s f=%.2f Hz : %s\n", name_, k, cand.z,
                 cand.time, cand.freq_offset + bb_->freq, reason_of(st));
  return false;
}

int nolva_pass::shifted_by_score(const nv_hypothesis& refined, int* order) {
  const int nh =
      nv_shifted_hypotheses(bb_, &sg_, &refined, p_->missing_frac, hyps_.data(), shifts_);
  // Best score first (an exchange sort: equal scores keep a fixed order).
  for (int i = 0; i < nh; ++i) order[i] = i;
  for (int a = 0; a + 1 < nh; ++a)
    for (int b = a + 1; b < nh; ++b)
      if (hyps_[static_cast<size_t>(order[b])].score > hyps_[static_cast<size_t>(order[a])].score)
        std::swap(order[a], order[b]);
  return nh;
}

bool nolva_pass::decode_frame(const nv_hypothesis& h, frame* fr, unsigned char* pattern,
                              int* st) const {
  float first[NV_MAX_SOFT], second[NV_MAX_SOFT], ratios[NV_MAX_SOFT];
  uint8_t cw[LDPC_MAX_N], msg[LDPC_MAX_N];
  for (int i = 0; i < n_; ++i) {
    first[i] = h.energy[2 * i + 1];
    second[i] = h.energy[2 * i + 2];
  }
  nv_llr(first, second, n_, h.noise, ratios, 0);
  double cost = 0, lead = 0;
  fr->method = 0;
  if (ldpc_decode(nv_code(type_), ratios, kIterations, kOsdOrder, kOsdWindow, cw, msg, &cost, &lead,
                  &fr->method) != 0) {
    note(st, kNoFrame);
    return false;
  }
  std::memset(fr->call, 0, sizeof fr->call);
  std::memset(fr->loc, 0, sizeof fr->loc);
  if (nv_check(type_, msg, fr->call, fr->loc) != 0) {
    note(st, kNoFrame);
    return false;
  }
  if (fr->method == 2 && p_->osd_margin > 0 && p_->osd_margin > lead) {
    note(st, kOsdNotDistinct);
    return false;
  }
  if (p_->plausible_only) {
    char norm[8];
    if (nv_normalize_call(fr->call, norm) != 0 || !nv_call_plausible(norm)) {
      note(st, kImplausible);
      return false;
    }
  }
  if (p_->known_only && !is_known(p_, fr->call)) {
    note(st, kImplausible);
    return false;
  }
  pattern[0] = 1;
  const int nbits = std::min(n_, static_cast<int>(NV_MAX_SOFT));  // n_ never exceeds it
  for (int i = 0; i < nbits; ++i) {
    pattern[2 * i + 1] = cw[i] ? 0 : 1;
    pattern[2 * i + 2] = cw[i] ? 1 : 0;
  }
  fr->contrast = 0;
  fr->excess = 0;
  if (nv_on_off_stats(h, pattern, nchips_, &fr->contrast, &fr->excess) && p_->off_limit > 0 &&
      fr->excess > p_->off_limit + 0.05 * fr->contrast) {
    note(st, kOffChips);
    return false;
  }
  return true;
}

bool nolva_pass::keep_spot(const nv_hypothesis& h, const frame& fr, const unsigned char* pattern,
                           int shift, const nv_candidate& cand, int k, nv_spot* spots, int* count) {
  nv_spot& sp = spots[*count];
  sp = nv_spot{};
  std::snprintf(sp.call, sizeof sp.call, "%s", fr.call);
  std::snprintf(sp.locator, sizeof sp.locator, "%s", fr.loc);
  sp.dt = h.start / bb_->rate;
  sp.freq = h.freq_offset + bb_->freq;
  sp.drift = h.drift;
  sp.score = h.score;
  sp.chips = h.chips_in;
  sp.z = cand.z;
  sp.rank = fr.method;
  sp.metric_gap = 0;
  sp.shift = shift;
  sp.deep = 0;
  sp.family = family_;
  sp.contrast = fr.contrast;
  sp.off_excess = fr.excess;
  const double snr = nv_estimate_snr_bb(bb_, &sg_, &h, pattern, chip_);
  // -99 says "not measurable" and stays so.
  sp.snr = snr <= -99 ? -99 : snr + J_;

  // The same frame decoded already, here or by an earlier window.
  const bool duplicate = nv_decoded_before(spots, *count, sp.call, sp.dt, 0.5 * T_, 0);
  const bool clearer_there = !duplicate && collides_with_clearer(spots, *count, sp, chip_);
  if (diag_)
    std::fprintf(stderr,
                 "%s candidate %d: z=%.1f t=%.3f s f=%.2f Hz drift=%+.4f Hz/s chips=%d/%d : %s "
                 "%s (%s, SNR %.1f dB, contrast %.2f, OFF excess %.2f)%s\n",
                 name_, k, sp.z, sp.dt, sp.freq, sp.drift, sp.chips, nchips_, sp.call, sp.locator,
                 fr.method == 1 ? "BP" : "OSD", sp.snr, sp.contrast, sp.off_excess,
                 duplicate       ? " [duplicate]"
                 : clearer_there ? " [overlaps a clearer frame]"
                                 : "");
  if (duplicate || clearer_there) return false;
  *count = drop_collisions(spots, *count, sp, chip_, diag_) + 1;
  return true;
}

}  // namespace

int run_nolva(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
              int long_frame, double drift_limit, nv_spot* spots, int count, int capacity) {
  nolva_pass pass(bb, spec, params, long_frame, drift_limit);
  return pass.start(spots, count, capacity);
}

namespace {

int nolva_pair(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
               double drift_limit, nv_spot* spots, int capacity) {
  const bool want_s = params->protocols & NV_FAMILY_NOLVA_S_BIT;
  const bool want_l = params->protocols & NV_FAMILY_NOLVA_L_BIT;
  if (want_s && capacity <= 0) return 0;
  nolva_pass s(bb, spec, params, 0, drift_limit), l(bb, spec, params, 1, drift_limit);
  int count = 0;
  if (want_s) count = s.start(spots, 0, capacity);
  if (want_l && count >= 0 && count < capacity) count = l.start(spots, count, capacity);
  if (count < 0) return -1;
  // Candidates spent inside frames of the other type go back to their pass,
  // until neither pass finds more.
  for (bool more = want_s && want_l; more && count < capacity;) {
    more = false;
    if (s.give_back(spots, count) > 0) {
      const int before = count;
      count = s.resume(spots, count, capacity);
      more = more || count != before;
    }
    if (count < capacity && l.give_back(spots, count) > 0) {
      const int before = count;
      count = l.resume(spots, count, capacity);
      more = more || count != before;
    }
  }
  return count;
}

}  // namespace

int run_nolva_pair(const nv_baseband* bb, const nv_specgram* spec, const nv_params* params,
                   double drift_limit, nv_spot* spots, int capacity) {
  // The arrays the passes grow are reserved up front; should memory still
  // run out, the passes fail as when their arrays cannot be had.
  try {
    return nolva_pair(bb, spec, params, drift_limit, spots, capacity);
  } catch (const std::bad_alloc&) {
    return -1;
  }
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
