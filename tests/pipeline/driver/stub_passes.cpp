/*
 * Replaces the decoding passes with ones that decode nothing: each logs its arguments in g_calls,
 * then returns -1 or writes spots as g_script tells it. Tests set the script before running the
 * driver and read the log afterwards. Both are globals that nothing here resets, so a test has to
 * clear them itself.
 */
#include "stub_passes.h"

#include <cstdio>
#include <cstring>

#include "common/nvsync.h"

std::vector<pass_call> g_calls;
pass_script g_script;

namespace {

int append(nv_spot* spots, int count, int capacity, int family) {
  for (double dt : g_script.dts) {
    if (count >= capacity) break;
    nv_spot s;
    std::memset(&s, 0, sizeof s);
    // The callsign is the array index: with one spot already present, the next is T1.
    std::snprintf(s.call, sizeof s.call, "T%d", count);
    s.dt = dt;
    s.family = family;
    spots[count++] = s;
  }
  return count;
}

}  // namespace

namespace NV_FAMILY_NS {

int run_classic(const nv_baseband*, const nv_specgram* sg, const nv_params* p, double drift_limit,
                double start_lo, double start_hi, nv_spot* spots, int capacity) {
  g_calls.push_back({-1, drift_limit, start_lo, start_hi, 0, capacity, sg->bin_hz, sg->chip_len,
                     sg->npos, p->tol, p->false_alarms});
  if (g_script.fail) return -1;
  return append(spots, 0, capacity, 1);
}

int run_nolva(const nv_baseband*, const nv_specgram* sg, const nv_params* p, int long_frame,
              double drift_limit, nv_spot* spots, int count, int capacity) {
  g_calls.push_back({long_frame, drift_limit, 0, 0, count, capacity, sg->bin_hz, sg->chip_len,
                     sg->npos, p->tol, p->false_alarms});
  if (g_script.fail) return -1;
  return append(spots, count, capacity, long_frame ? 4 : 2);
}

// The driver's order of the two NOLVA passes, on the stub passes.
int run_nolva_pair(const nv_baseband* bb, const nv_specgram* sg, const nv_params* p,
                   double drift_limit, nv_spot* spots, int capacity) {
  int count = 0;
  if (p->protocols & NV_FAMILY_NOLVA_S_BIT) {
    if (capacity <= 0) return 0;
    count = run_nolva(bb, sg, p, 0, drift_limit, spots, 0, capacity);
  }
  // A failed first pass leaves count at -1, which skips the second pass and is returned as it is;
  // a full array skips it too.
  if ((p->protocols & NV_FAMILY_NOLVA_L_BIT) && count >= 0 && count < capacity)
    count = run_nolva(bb, sg, p, 1, drift_limit, spots, count, capacity);
  return count;
}

int nv_resolve_overlaps(nv_spot*, int count, double, int) {
  return count;
}

}  // namespace NV_FAMILY_NS
