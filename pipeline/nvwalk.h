// The candidate walk the keyed-frame passes share: the list of candidates
// tried so far, against which weaker neighbours (pieces of the same frame) are
// passed over; the frames earlier windows decoded entered in it; the shifted
// hypotheses of a refined candidate; the ON/OFF chip statistics of a decoded
// pattern; and the same-frame test against the spots decoded already.
// Internal to nvpipe, in the namespace of the family being built.
#pragma once

#include <cstddef>
#include <vector>

#include "common/nvsync.h"
#include "pipeline/nvpass.h"

namespace NV_FAMILY_NS {

// Chip shifts tried around a refined candidate, in this order.
constexpr int kShifts[] = {-6, -4, -2, 0, 2, 4, 6};
constexpr int kNumShifts = 7;

// Candidates a pass has tried, one entry each, with what became of them.
struct nv_tried {
  std::vector<nv_candidate> cands;
  std::vector<char> framed;  // 1 when the entry is a decoded frame
  std::vector<char> spent;   // 1 while it stands for budget spent without a spot

  // Room for n entries (may throw std::bad_alloc).
  void reserve(std::size_t n);
  // Appends an entry (within the reserved room).
  void add(const nv_candidate& c, bool is_framed, bool is_spent);
  // Removes the last entry.
  void pop();
};

// Enters the frames of `family` that earlier windows decoded (nv_prior) as
// decoded frames at their own z, leaving deep-search spots out when
// `skip_deep`; `centre` is the baseband centre, Hz. Reserves room for `room`
// entries plus those first (may throw std::bad_alloc).
void nv_tried_add_prior(nv_tried* tried, std::size_t room, int family, bool skip_deep,
                        double centre);

// What the tried list says of a candidate.
enum nv_neighbour {
  NV_TRY = 0,        // no processed candidate near it
  NV_BESIDE = 1,     // a frame right before or after a decoded one: tried at no cost
  NV_PASS_OVER = 2,  // a weaker piece of a processed candidate's frame
};

// Judges `cand` against the tried entries within `near_hz` and a frame
// (`frame_s`) of it whose z, times 0.75, is above its own: within kNeighbour
// of a frame of a decoded entry or within a frame of an undecoded one it is
// passed over, between those it is beside a decoded frame.
nv_neighbour nv_judge_neighbours(const nv_tried& tried, const nv_candidate& cand, double near_hz,
                                 double frame_s);

// Measures `refined` at each of kShifts into hyps/shifts (kNumShifts each),
// keeping those with enough chips inside. Returns their number.
int nv_shifted_hypotheses(const nv_baseband* bb, const nv_specgram* sg,
                          const nv_hypothesis* refined, double missing_frac, nv_hypothesis* hyps,
                          int* shifts);

// Mean ON and OFF chip energies of the first `nchips` chips of a hypothesis
// against a chip pattern, in noise units: contrast = ON - OFF, excess = OFF -
// 1. False, both 0, when either group has no measured chip.
bool nv_on_off_stats(const nv_hypothesis& h, const unsigned char* pattern, int nchips,
                     double* contrast, double* excess);

// True when one of the `count` spots, or of the frames earlier windows
// decoded (only those of `prior_family` when it is not 0), has `call` less
// than `half_frame_s` from `dt`: the same frame decoded already.
bool nv_decoded_before(const nv_spot* spots, int count, const char* call, double dt,
                       double half_frame_s, int prior_family);

}  // namespace NV_FAMILY_NS
