#include "opera/nvcdec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/nvcall.h"
#include "opera/nvcenc.h"

namespace {

// Walsh indices a valid frame can carry in group g: the first four code
// vector positions are always 0 and the whitening starts 1, 1, 1, 0, so
// group 0 is always 7 and group 1 is 0 ... 3.
inline int first_allowed(int g) {
  return g == 0 ? 7 : 0;
}
inline int last_allowed(int g) {
  return g == 1 ? 3 : 7;
}

// m[k] = sum over the word's chips of +soft where the chip is 1, -soft
// where it is 0, for group g.
void group_metrics(const float* soft, int g, double* m) {
  for (int k = 0; k < 8; ++k) {
    double s = 0;
    for (int j = 0; j < NVC_WORD_CHIPS; ++j) {
      const double v = static_cast<double>(soft[NVC_GROUPS * j + g]);
      s += NVC_WALSH[7 * k + j] ? v : -v;
    }
    m[k] = s;
  }
}

void metric_table(const float* soft, double (*m)[8]) {
  for (int g = 0; g < NVC_GROUPS; ++g) group_metrics(soft, g, m[g]);
}

// Chip j of Walsh word k as a sign: +1 where the chip is 1, -1 where it is 0.
constexpr float walsh_sign(int k, int j) {
  return __builtin_parity(k & (j + 1)) ? 1.0f : -1.0f;
}

// The best allowed word of one group for every column, accumulated into
// row. Each word's sum runs from 0 over chips 0 ... 6 in single precision,
// the same arithmetic as a sum built up one difference row at a time, but
// the seven values of a column stay in registers.
template <int KLO, int KHI>
void score_group(const float* __restrict diffs, int width, int g, float* __restrict row) {
  const float* __restrict d[NVC_WORD_CHIPS];
  for (int j = 0; j < NVC_WORD_CHIPS; ++j)
    d[j] = diffs + static_cast<long>(NVC_GROUPS * j + g) * width;
  for (int i = 0; i < width; ++i) {
    const float x0 = d[0][i], x1 = d[1][i], x2 = d[2][i], x3 = d[3][i], x4 = d[4][i], x5 = d[5][i],
                x6 = d[6][i];
    float best = -1e30f;
#pragma GCC unroll 8
    for (int k = KLO; k <= KHI; ++k) {
      float s = 0.0f;
      s += walsh_sign(k, 0) * x0;
      s += walsh_sign(k, 1) * x1;
      s += walsh_sign(k, 2) * x2;
      s += walsh_sign(k, 3) * x3;
      s += walsh_sign(k, 4) * x4;
      s += walsh_sign(k, 5) * x5;
      s += walsh_sign(k, 6) * x6;
      best = s > best ? s : best;
    }
    row[i] += best;
  }
}

// Adds the hard-decision frame metric of every column's soft vector to row.
// The scratch rows are not needed: each column's group sums stay in
// registers.
void score_row(const float* diffs, int width, float* row, float*, float*) {
  score_group<7, 7>(diffs, width, 0, row);
  score_group<0, 3>(diffs, width, 1, row);
  for (int g = 2; g < NVC_GROUPS; ++g) score_group<0, 7>(diffs, width, g, row);
}

// A listed alternative: up to three (group, index) changes of the hard
// decision, with the metric they give up. `seq` orders equal deficits.
struct alt {
  double deficit;
  int seq;
  int n;
  unsigned char g[3], k[3];
};

bool alt_before(const alt& a, const alt& b) {
  if (a.deficit != b.deficit) return a.deficit < b.deficit;
  return a.seq < b.seq;
}

// Sort order of frame records, ascending by their first double.
[[maybe_unused]] int cmp_cand(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

extern "C" {

const nv_code_ops nvc_code_ops = {score_row, nvc_frame_metric};

double nvc_frame_metric(const float* soft) {
  double total = 0;
  for (int g = 0; g < NVC_GROUPS; ++g) {
    double m[8];
    group_metrics(soft, g, m);
    double best = -1e300;
    for (int k = first_allowed(g); k <= last_allowed(g); ++k)
      if (m[k] > best) best = m[k];
    total += best;
  }
  return total;
}

int nvc_check_frame(const nvc_frame* frame, char* callsign, uint32_t* value) {
  if (!frame) return -1;
  unsigned char vec[NVC_VECTOR_BITS];
  for (int g = 0; g < NVC_GROUPS; ++g) {
    const int k = frame->groups[g];
    if (k > 7) return -1;
    vec[3 * g] = ((k >> 2) & 1) ^ NVC_PSEUDO[3 * g];
    vec[3 * g + 1] = ((k >> 1) & 1) ^ NVC_PSEUDO[3 * g + 1];
    vec[3 * g + 2] = (k & 1) ^ NVC_PSEUDO[3 * g + 2];
  }
  uint32_t v = 0;
  if (nvc_check_vector(vec, &v) != 0) return -1;
  if (value) *value = v;
  char call[7];
  if (nv_unpack_call(static_cast<int32_t>(v), call) != 0) return -1;
  if (callsign) std::memcpy(callsign, call, 7);
  return 0;
}

int nvc_list_frames(const float* soft, int depth, nvc_frame* out) {
  if (depth < 1 || !soft || !out) return 0;
  double m[NVC_GROUPS][8];
  metric_table(soft, m);

  // Hard decision: the best allowed index of each group (ties keep the lower).
  unsigned char hard[NVC_GROUPS];
  double total = 0;
  for (int g = 0; g < NVC_GROUPS; ++g) {
    double best = -1e300;
    int bk = first_allowed(g);
    for (int k = first_allowed(g); k <= last_allowed(g); ++k)
      if (m[g][k] > best) best = m[g][k], bk = k;
    hard[g] = static_cast<unsigned char>(bk);
    total += best;
  }

  // Singles: every other allowed index of every group.
  alt singles[108];
  int ns = 0;
  for (int g = 0; g < NVC_GROUPS; ++g)
    for (int k = first_allowed(g); k <= last_allowed(g); ++k) {
      if (k == hard[g]) continue;
      alt& a = singles[ns];
      a.deficit = m[g][hard[g]] - m[g][k];
      a.seq = ns;
      a.n = 1;
      a.g[0] = static_cast<unsigned char>(g);
      a.k[0] = static_cast<unsigned char>(k);
      ++ns;
    }
  std::sort(singles, singles + ns, alt_before);

  alt list[NVC_LIST_MAX];
  int nl = 0;
  list[nl++] = alt{0.0, 0, 0, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < ns; ++i) list[nl++] = singles[i];
  // Pairs among the 16 cheapest singles, triples among the 8 cheapest, each
  // on distinct groups.
  const int p16 = std::min(ns, 16), p8 = std::min(ns, 8);
  for (int a = 0; a < p16; ++a)
    for (int b = a + 1; b < p16; ++b) {
      if (singles[a].g[0] == singles[b].g[0]) continue;
      alt& e = list[nl++];
      e.deficit = singles[a].deficit + singles[b].deficit;
      e.n = 2;
      e.g[0] = singles[a].g[0], e.k[0] = singles[a].k[0];
      e.g[1] = singles[b].g[0], e.k[1] = singles[b].k[0];
    }
  for (int a = 0; a < p8; ++a)
    for (int b = a + 1; b < p8; ++b)
      for (int c = b + 1; c < p8; ++c) {
        const int ga = singles[a].g[0], gb = singles[b].g[0], gc = singles[c].g[0];
        if (ga == gb || ga == gc || gb == gc) continue;
        alt& e = list[nl++];
        e.deficit = singles[a].deficit + singles[b].deficit + singles[c].deficit;
        e.n = 3;
        e.g[0] = singles[a].g[0], e.k[0] = singles[a].k[0];
        e.g[1] = singles[b].g[0], e.k[1] = singles[b].k[0];
        e.g[2] = singles[c].g[0], e.k[2] = singles[c].k[0];
      }
  for (int i = 0; i < nl; ++i) list[i].seq = i;
  std::sort(list, list + nl, alt_before);

  const int n = std::min(depth, nl);
  for (int i = 0; i < n; ++i) {
    nvc_frame& f = out[i];
    std::memcpy(f.groups, hard, NVC_GROUPS);
    for (int c = 0; c < list[i].n; ++c) f.groups[list[i].g[c]] = list[i].k[c];
    f.deficit = list[i].deficit;
    f.metric = total - list[i].deficit;
  }
  return n;
}

int nvc_decode_soft(const float* soft, int depth, char* callsign, uint32_t* value,
                    nvc_decode_info* info) {
  if (depth < 1) depth = 1;
  // The list never holds more than NVC_LIST_MAX frames.
  const int cap = std::min(depth, static_cast<int>(NVC_LIST_MAX));
  std::vector<nvc_frame> frames;
  try {
    frames.resize(static_cast<size_t>(cap));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const int n = nvc_list_frames(soft, cap, frames.data());
  for (int i = 0; i < n; ++i) {
    char call[7];
    uint32_t v = 0;
    if (nvc_check_frame(&frames[i], call, &v) != 0) continue;
    if (callsign) std::memcpy(callsign, call, 7);
    if (value) *value = v;
    if (info) *info = nvc_decode_info{i + 1, i, frames[i].metric, frames[i].deficit};
    return 0;
  }
  if (info) *info = nvc_decode_info{n, -1, n > 0 ? frames[0].metric : 0.0, 0.0};
  return -1;
}

double nvc_twin_margin(const float* soft, const nvc_frame* frame, int plausible_only,
                       char* twin_call) {
  if (twin_call) twin_call[0] = '\0';
  if (!soft || !frame) return 1e30;
  double m[NVC_GROUPS][8];
  metric_table(soft, m);
  double lead = 1e30;
  for (int r = 0; r < NVC_TWIN_ROWS; ++r) {
    const unsigned char* row = NVC_TWINS[r];
    nvc_frame twin = *frame;
    double delta = 0;
    bool bad = false;
    for (int c = 0; c < row[0]; ++c) {
      const int g = row[1 + c];
      const int old = frame->groups[g] & 7;
      const int now = old ^ row[5 + c];
      twin.groups[g] = static_cast<unsigned char>(now);
      delta += m[g][old] - m[g][now];
      if (g == 1 && (now & 4)) bad = true;
    }
    if (bad || delta >= lead) continue;
    char call[7];
    if (nvc_check_frame(&twin, call, nullptr) != 0) continue;
    if (plausible_only && !nv_call_plausible(call)) continue;
    lead = delta;
    if (twin_call) std::memcpy(twin_call, call, 7);
  }
  return lead;
}

}  // extern "C"
