// The candidate walk the keyed-frame passes share.
#include "pipeline/nvwalk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace NV_FAMILY_NS {

// The three vectors run in parallel, one index per candidate. With room set aside up front, a
// later add neither reallocates nor throws halfway, which would leave their lengths unequal.
void nv_tried::reserve(std::size_t n) {
  cands.reserve(n);
  framed.reserve(n);
  spent.reserve(n);
}

void nv_tried::add(const nv_candidate& c, bool is_framed, bool is_spent) {
  cands.push_back(c);
  framed.push_back(is_framed ? 1 : 0);
  spent.push_back(is_spent ? 1 : 0);
}

// The list must not be empty.
void nv_tried::pop() {
  cands.pop_back();
  framed.pop_back();
  spent.pop_back();
}

void nv_tried_add_prior(nv_tried* tried, std::size_t room, int family, bool skip_deep,
                        double centre) {
  const nv_prior_spots& prior = nv_prior();
  // Room for every entry the pass can add (at most one per candidate).
  tried->reserve(room + static_cast<std::size_t>(prior.count));
  for (int s = 0; s < prior.count; ++s) {
    const nv_spot& sp = prior.spots[s];
    if (sp.family != family || (skip_deep && sp.deep)) continue;
    nv_candidate c{};
    // Prior spots already count time from the current window's start, so dt compares directly with
    // a candidate's time; the frequency still has to be made relative to the centre.
    c.time = sp.dt;
    c.freq_offset = sp.freq - centre;
    c.z = sp.z;
    tried->add(c, true, false);
  }
}

nv_neighbour nv_judge_neighbours(const nv_tried& tried, const nv_candidate& cand, double near_hz,
                                 double frame_s) {
  const double t = cand.time, f = cand.freq_offset;
  nv_neighbour verdict = NV_TRY;
  for (std::size_t u = 0; u < tried.cands.size(); ++u) {
    const nv_candidate& c = tried.cands[u];
    // An entry with z 8 outranks a candidate at 5.9 but not one at exactly 6, since 0.75 * 8 = 6
    // and the comparison is strict.
    if (!(std::fabs(f - c.freq_offset) < near_hz && std::fabs(t - c.time) < frame_s &&
          0.75 * c.z > cand.z))
      continue;
    // Passing over is final, but a beside verdict is provisional: a later entry may still overrule
    // it, so the loop goes on.
    if (!tried.framed[u] || std::fabs(t - c.time) < kNeighbour * frame_s) return NV_PASS_OVER;
    verdict = NV_BESIDE;
  }
  return verdict;
}

int nv_shifted_hypotheses(const nv_baseband* bb, const nv_specgram* sg,
                          const nv_hypothesis* refined, double missing_frac, nv_hypothesis* hyps,
                          int* shifts) {
  int n = 0;
  // n advances only on success, so a failed fit's slot is reused and both arrays stay packed and
  // in step.
  for (int j : kShifts)
    if (nv_fit_shift(bb, sg, refined, j, missing_frac, &hyps[n]) == 0) shifts[n++] = j;
  return n;
}

bool nv_on_off_stats(const nv_hypothesis& h, const unsigned char* pattern, int nchips,
                     double* contrast, double* excess) {
  const double noise = h.noise > 0 ? h.noise : 1e-30;
  double on = 0, off = 0;
  int n_on = 0, n_off = 0;
  for (int i = 0; i < nchips; ++i) {
    // Negative energy marks a chip without a measurement; it counts in neither mean.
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
  // With means of 5 ON and 2 OFF and noise 2, contrast is 1.5 and excess 0.
  off /= n_off;
  *contrast = (on - off) / noise;
  *excess = off / noise - 1;
  return true;
}

bool nv_decoded_before(const nv_spot* spots, int count, const char* call, double dt,
                       double half_frame_s, int prior_family) {
  auto same_frame = [&](const nv_spot& o) {
    return std::strcmp(o.call, call) == 0 && std::fabs(o.dt - dt) < half_frame_s;
  };
  // The family filter applies to the prior spots only; these match on callsign and time alone.
  for (int s = 0; s < count; ++s)
    if (same_frame(spots[s])) return true;
  const nv_prior_spots& prior = nv_prior();
  for (int s = 0; s < prior.count; ++s)
    if ((prior_family == 0 || prior.spots[s].family == prior_family) && same_frame(prior.spots[s]))
      return true;
  return false;
}

}  // namespace NV_FAMILY_NS
