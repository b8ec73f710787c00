// Spot lists of any length and the rule that tells two decodes of one
// transmission apart from two transmissions. Family-independent: the rule
// looks only at the callsign, the family, the start and the carrier.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pipeline/nvpipe.h"

extern "C" int nv_spot_same(const nv_spot* a, const nv_spot* b, double chip) {
  if (!a || !b || !(chip > 0)) return 0;
  // Bounded comparison: a record may lack its NUL.
  if (std::strncmp(a->call, b->call, sizeof a->call) != 0 || a->family != b->family) return 0;
  return std::fabs(a->dt - b->dt) < 0.5 * chip && std::fabs(a->freq - b->freq) < 3.0 / chip;
}

extern "C" int nv_spot_better(const nv_spot* r, const nv_spot* s) {
  // A blind decode is preferred over a deep-search decode; between two of
  // the same kind the higher SNR wins; a deep-search decode never replaces.
  return !r->deep && (s->deep || r->snr > s->snr);
}

extern "C" int nv_spot_merge(nv_spot* spots, int count, int capacity, const nv_spot* r,
                             double chip) {
  for (int s = 0; s < count; ++s)
    if (nv_spot_same(&spots[s], r, chip)) {
      if (nv_spot_better(r, &spots[s])) spots[s] = *r;
      return count;
    }
  if (count < capacity) spots[count++] = *r;
  return count;
}

namespace {

// Room for one more spot: grows by half, at least to 64 records. -1 when the
// list cannot grow (it keeps the spots already in it).
int make_room(nv_spot_list* list) {
  if (list->count < list->capacity) return 0;
  if (list->capacity > (1 << 28)) return -1;
  const int grown = list->capacity < 64 ? 64 : list->capacity + list->capacity / 2;
  void* p = std::realloc(list->spots, static_cast<std::size_t>(grown) * sizeof(nv_spot));
  if (!p) return -1;
  list->spots = static_cast<nv_spot*>(p);
  list->capacity = grown;
  return 0;
}

}  // namespace

extern "C" int nv_spot_list_merge(nv_spot_list* list, const nv_spot* r, double chip) {
  if (!list || !r || list->count < 0 || make_room(list) != 0) return -1;
  list->count = nv_spot_merge(list->spots, list->count, list->capacity, r, chip);
  return 0;
}

extern "C" int nv_spot_list_append(nv_spot_list* list, const nv_spot* r) {
  if (!list || !r || list->count < 0 || make_room(list) != 0) return -1;
  list->spots[list->count++] = *r;
  return 0;
}

extern "C" void nv_spot_list_free(nv_spot_list* list) {
  if (!list) return;
  std::free(list->spots);
  list->spots = nullptr;
  list->count = 0;
  list->capacity = 0;
}

extern "C" int nv_window_params(const nv_params* params, double t0, double share_lo,
                                double share_hi, nv_params* out) {
  *out = *params;
  const double user_hi = params->start_max < 0 ? HUGE_VAL : params->start_max;
  const double lo = std::max(params->start_min, share_lo);
  const double hi = std::min(user_hi, share_hi);
  if (lo > hi) return 1;
  if (params->end_max >= 0 && params->end_max - t0 < 0) return 1;
  out->start_min = lo - t0;
  out->start_max = std::isinf(hi) ? -1 : hi - t0;
  if (out->start_max < 0 && !std::isinf(hi)) return 1;  // cannot be told from "no limit"
  out->end_min = params->end_min - t0;
  out->end_max = params->end_max < 0 ? -1 : params->end_max - t0;
  return 0;
}
