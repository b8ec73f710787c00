/*
 * Builds or loads binary low-density parity-check codes, encodes messages with them and decodes
 * soft values back to codewords. ldpc_build grows the edges between code bits and checks one at a
 * time, then row-reduces the check matrix into generator rows, trying again with another random
 * start if either step fails; ldpc_load fills the same structure from byte tables. ldpc_decode
 * first runs belief propagation over the check lists and, if that does not satisfy the checks,
 * searches codewords near the most reliable bits using the generator rows. Scratch arrays are per
 * thread, and several helpers pass results through them, so their call order matters.
 */
#include "nolva/ldpc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kWords = 4;  // 256-bit rows
constexpr int kAttempts = 50;
constexpr int kBuildDegCap = 30;  // a check may still take an edge at this degree

typedef uint64_t row_t[kWords];

// Work arrays of the builder: one set per thread, so that builds on
// different threads may run at the same time.
thread_local int g_queue[2 * LDPC_MAX_N];
thread_local int g_dist[2 * LDPC_MAX_N];  // nodes 0..n-1 code bits, n..n+m-1 checks
thread_local int g_parent[2 * LDPC_MAX_N];
// The candidate list shared by the edge-growing steps: next_candidates or grow_edges fills it,
// keep_smallest thins it in place, and grow_edges draws the next check from what is left.
thread_local int g_cand[LDPC_MAX_N];
// The check matrix as bit rows while make_generator reduces it; g_hpiv[r] is the column in which
// reduced row r alone has a one.
thread_local uint64_t g_h[LDPC_MAX_N][kWords];
thread_local int g_hpiv[LDPC_MAX_N];

// Work arrays of the decoder (about 150 kB): one set per thread, made on the
// thread's first decode and kept until the thread ends, so that decodes on
// different threads run at the same time and a decode allocates nothing
// after the first.
struct decode_work {
  // Messages are indexed by check and by the edge's slot within that check, matching
  // check_vars[chk][e], not by code bit.
  double b2c[LDPC_MAX_N][LDPC_MAX_CHECK_DEG];
  double c2b[LDPC_MAX_N][LDPC_MAX_CHECK_DEG];
  double post[LDPC_MAX_N];
  uint64_t rows[LDPC_MAX_N][kWords];
  int order[LDPC_MAX_N];
  double rel[LDPC_MAX_N];
};
thread_local std::unique_ptr<decode_work> t_work;
// The reliabilities cmp_rel sorts by (the qsort comparison takes no context).
thread_local const double* t_rel_sort = nullptr;

// This thread's decoder work arrays, or null when they cannot be had.
decode_work* thread_work() {
  // The allocation does not throw; a null result makes ldpc_decode return -1, and the next call on
  // this thread tries again.
  if (!t_work) t_work.reset(new (std::nothrow) decode_work);
  return t_work.get();
}

// Bit i lives in word i / 64 at position i % 64, so bit 70 is bit 6 of word 1. The encoder, the
// elimination and the cost sum all rely on this layout.
inline void set_bit(uint64_t* row, int i) {
  row[i >> 6] |= uint64_t{1} << (i & 63);
}
inline int get_bit(const uint64_t* row, int i) {
  return static_cast<int>((row[i >> 6] >> (i & 63)) & 1u);
}
inline void xor_row(uint64_t* dst, const uint64_t* src) {
  for (int w = 0; w < kWords; ++w) dst[w] ^= src[w];
}

// A zero state would stay zero for ever, which is why ldpc_build replaces a zero start by 1.
inline uint32_t xorshift(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Records the edge on both sides, which must stay in step: the searches walk both lists. There is
// no bounds check here, so callers must have limited both degrees beforehand.
void attach(ldpc_code* c, int v, int chk) {
  c->check_vars[chk][c->check_deg[chk]++] = v;
  c->var_checks[v][c->var_deg[v]++] = chk;
}

bool attached(const ldpc_code* c, int v, int chk) {
  for (int i = 0; i < c->var_deg[v]; ++i)
    if (c->var_checks[v][i] == chk) return true;
  return false;
}

// Breadth-first distances from code bit v over the edges built so far;
// g_dist[n + chk] is the distance of check chk (-1 unreachable).
void bfs_from(const ldpc_code* c, int v) {
  // Edges join only bits to checks, so checks lie at odd distances and bits at even ones. Each
  // node enters the queue at most once, which bounds it by n + m entries.
  const int n = c->n;
  const int total = n + c->m;
  for (int i = 0; i < total; ++i) g_dist[i] = -1;
  int head = 0, tail = 0;
  g_dist[v] = 0;
  g_queue[tail++] = v;
  while (head < tail) {
    const int a = g_queue[head++];
    if (a < n) {
      for (int i = 0; i < c->var_deg[a]; ++i) {
        const int b = n + c->var_checks[a][i];
        if (g_dist[b] < 0) {
          g_dist[b] = g_dist[a] + 1;
          g_queue[tail++] = b;
        }
      }
    } else {
      const int chk = a - n;
      for (int i = 0; i < c->check_deg[chk]; ++i) {
        const int b = c->check_vars[chk][i];
        if (g_dist[b] < 0) {
          g_dist[b] = g_dist[a] + 1;
          g_queue[tail++] = b;
        }
      }
    }
  }
}

// Keeps, of the `count` checks in g_cand, those of degree <= cap and among
// them those of the smallest degree, in their order. Returns the new count.
int keep_smallest(const ldpc_code* c, int count, int cap) {
  // Starting at cap + 1 means that when every candidate is above the cap, nothing is kept and the
  // count is 0. Compacting in place is safe because the write index never passes the read index.
  int best = cap + 1;
  for (int i = 0; i < count; ++i) best = std::min(best, c->check_deg[g_cand[i]]);
  int out = 0;
  for (int i = 0; i < count; ++i)
    if (c->check_deg[g_cand[i]] == best && best <= cap) g_cand[out++] = g_cand[i];
  return out;
}

// Chooses the next check of code bit v (not its first). Returns the number of
// candidates left in g_cand.
int next_candidates(const ldpc_code* c, int v) {
  const int n = c->n, m = c->m;
  // Prefers checks the search could not reach, since an edge to one closes no cycle. Otherwise the
  // farthest are taken: joining a check at distance 5 closes a cycle of length 6. If the degree
  // cap rules all of these out, any check not yet attached to the bit is considered.
  bfs_from(c, v);
  int count = 0;
  for (int chk = 0; chk < m; ++chk)
    if (g_dist[n + chk] < 0) g_cand[count++] = chk;
  if (count == 0) {
    int far = 0;
    for (int chk = 0; chk < m; ++chk) far = std::max(far, g_dist[n + chk]);
    // The checks at the greatest distance; the code bit's own checks (distance
    // 1) only lie there when it is in every check already, and cannot take it
    // a second time.
    for (int chk = 0; chk < m; ++chk)
      if (g_dist[n + chk] == far && !attached(c, v, chk)) g_cand[count++] = chk;
  }
  count = keep_smallest(c, count, kBuildDegCap);
  if (count > 0) return count;
  for (int chk = 0; chk < m; ++chk)
    if (!attached(c, v, chk)) g_cand[count++] = chk;
  return keep_smallest(c, count, kBuildDegCap);
}

bool grow_edges(ldpc_code* c, uint32_t& s) {
  const int m = c->m;
  for (int v = 0; v < c->n; ++v) {
    for (int d = 0; d < c->col_deg; ++d) {
      int count = 0;
      if (d == 0) {
        for (int chk = 0; chk < m; ++chk) g_cand[count++] = chk;
        count = keep_smallest(c, count, LDPC_MAX_CHECK_DEG - 1);
      } else {
        count = next_candidates(c, v);
      }
      if (count == 0) return false;
      // One number is drawn per edge, even with a single candidate. Changing the number or order
      // of the draws changes the code that a given seed produces.
      const uint32_t r = xorshift(s);
      attach(c, v, g_cand[r % static_cast<uint32_t>(count)]);
    }
  }
  return true;
}

// Row-reduces H and derives the systematic generator rows and pivots.
bool make_generator(ldpc_code* c) {
  const int n = c->n, m = c->m;
  std::memset(g_h, 0, sizeof g_h);
  for (int chk = 0; chk < m; ++chk)
    for (int i = 0; i < c->check_deg[chk]; ++i) set_bit(g_h[chk], c->check_vars[chk][i]);
  int r = 0;
  bool is_pivot[LDPC_MAX_N] = {};
  for (int col = 0; col < n && r < m; ++col) {
    int sel = -1;
    for (int i = r; i < m; ++i)
      if (get_bit(g_h[i], col)) {
        sel = i;
        break;
      }
    // A column without a pivot stays free and later carries a message bit.
    if (sel < 0) continue;
    if (sel != r)
      for (int w = 0; w < kWords; ++w) std::swap(g_h[sel][w], g_h[r][w]);
    // Rows above the pivot are cleared too, so each reduced row expresses its pivot bit as the sum
    // of free bits alone.
    for (int i = 0; i < m; ++i)
      if (i != r && get_bit(g_h[i], col)) xor_row(g_h[i], g_h[r]);
    g_hpiv[r] = col;
    is_pivot[col] = true;
    ++r;
  }
  // Dependent checks would leave more than k free columns, so the attempt is rejected.
  if (r < m) return false;
  int j = 0;
  for (int p = 0; p < n; ++p) {
    if (is_pivot[p]) continue;
    // Generator row j sets free bit p and every pivot bit whose reduced row contains p. If reduced
    // row 0 covers bits 0, 2 and 3 with pivot 0, the row for free bit 2 includes bits 2 and 0. No
    // other generator row sets bit p, so a codeword shows message bit j directly at pivot[j].
    set_bit(c->gen[j], p);
    for (int i = 0; i < m; ++i)
      if (get_bit(g_h[i], p)) set_bit(c->gen[j], g_hpiv[i]);
    c->pivot[j] = p;
    ++j;
  }
  return j == c->k;
}

// Shortest cycle of the Tanner graph, by breadth-first search from every code bit.
int girth_of(const ldpc_code* c) {
  const int n = c->n;
  const int total = n + c->m;
  int girth = LDPC_NO_CYCLE;
  for (int v = 0; v < n; ++v) {
    for (int i = 0; i < total; ++i) g_dist[i] = -1;
    int head = 0, tail = 0;
    g_dist[v] = 0;
    g_parent[v] = -1;
    g_queue[tail++] = v;
    while (head < tail) {
      const int a = g_queue[head++];
      const int deg = a < n ? c->var_deg[a] : c->check_deg[a - n];
      for (int i = 0; i < deg; ++i) {
        const int b = a < n ? n + c->var_checks[a][i] : c->check_vars[a - n][i];
        if (g_dist[b] < 0) {
          g_dist[b] = g_dist[a] + 1;
          g_parent[b] = a;
          g_queue[tail++] = b;
        } else if (b != g_parent[a]) {
          // Meeting a visited node other than the parent closes a loop through both paths. When
          // two bits share two checks, a second check at distance 1 meets the other bit at
          // distance 2, giving 1 + 2 + 1 = 4. Starting from every bit makes the minimum the true
          // girth.
          girth = std::min(girth, g_dist[a] + g_dist[b] + 1);
        }
      }
    }
  }
  return girth;
}

// Sum of reliabilities over the positions where the row differs from y.
double row_cost(const uint64_t* cand, const uint64_t* y, const double* rel) {
  double cost = 0;
  for (int w = 0; w < kWords; ++w) {
    uint64_t d = cand[w] ^ y[w];
    while (d) {
      const int b = __builtin_ctzll(d);
      cost += rel[w * 64 + b];
      // Clears the lowest set bit, so the loop runs once per differing position.
      d &= d - 1;
    }
  }
  return cost;
}

// Sorts indices by falling reliability; t_rel_sort must point at this decode's values before qsort
// is called.
int cmp_rel(const void* a, const void* b) {
  const double ra = t_rel_sort[*static_cast<const int*>(a)];
  const double rb = t_rel_sort[*static_cast<const int*>(b)];
  return ra > rb ? -1 : (ra < rb ? 1 : 0);
}

bool parity_ok(const ldpc_code* c, const uint8_t* cw) {
  return ldpc_syndrome_weight(c, cw) == 0;
}

// Sum-product decoding, flooding schedule. Returns true when every check holds.
bool belief_propagation(const ldpc_code* c, const float* ratios, int iterations, uint8_t* cw,
                        decode_work& wk) {
  const int n = c->n, m = c->m;
  for (int chk = 0; chk < m; ++chk)
    for (int e = 0; e < c->check_deg[chk]; ++e) {
      // Positive input favours a one, while the messages use the opposite sign: an input of 2.5
      // starts as -2.5, and a negative total is decided as 1.
      wk.b2c[chk][e] = -static_cast<double>(ratios[c->check_vars[chk][e]]);
      wk.c2b[chk][e] = 0;
    }
  const double t_max = std::tanh(15.0);
  for (int it = 0; it < iterations; ++it) {
    for (int chk = 0; chk < m; ++chk) {
      const int deg = c->check_deg[chk];
      double t[LDPC_MAX_CHECK_DEG];
      double prod = 1;
      for (int e = 0; e < deg; ++e) {
        double x = wk.b2c[chk][e];
        double te;
        if (x > 30) {
          te = t_max;
        } else {
          if (x < -30) x = -30;
          // tanh(x / 2) through one expm1: accurate near 0, cheaper than tanh.
          const double em = std::exp(x) - 1;
          te = em / (em + 2);
        }
        // Each outgoing message divides the full product by its own factor, so a factor of zero
        // would give 0 / 0.
        if (std::fabs(te) < 1e-12) te = 1e-12;
        t[e] = te;
        prod *= te;
      }
      for (int e = 0; e < deg; ++e) {
        double r = prod / t[e];
        // Keeps the logarithm finite: a check message cannot exceed about 14.5 in size,
        // ln(1.999999 / 0.000001).
        r = std::clamp(r, -0.999999, 0.999999);
        // 2 atanh(r) = ln((1 + r) / (1 - r)), through one log1p.
        wk.c2b[chk][e] = std::log((1 + r) / (1 - r));
      }
    }
    for (int v = 0; v < n; ++v) wk.post[v] = -static_cast<double>(ratios[v]);
    for (int chk = 0; chk < m; ++chk)
      for (int e = 0; e < c->check_deg[chk]; ++e)
        wk.post[c->check_vars[chk][e]] += wk.c2b[chk][e];
    for (int v = 0; v < n; ++v) cw[v] = wk.post[v] < 0 ? 1 : 0;
    if (parity_ok(c, cw)) return true;
    // Removes from each bit's total what this check itself contributed, so that a check is not fed
    // its own message in the next round.
    for (int chk = 0; chk < m; ++chk)
      for (int e = 0; e < c->check_deg[chk]; ++e)
        wk.b2c[chk][e] = wk.post[c->check_vars[chk][e]] - wk.c2b[chk][e];
  }
  return false;
}

}  // namespace

// Returns 0 on success. Arguments out of range give -1 with `code` untouched, whereas running out
// of attempts gives -1 with `code` zeroed. Each attempt has its own random start but is fixed by
// the seed, so the same arguments give the same code.
extern "C" int ldpc_build(ldpc_code* code, int n, int k, int col_deg, uint32_t seed) {
  if (n > LDPC_MAX_N || k >= n || k < 0 || col_deg > LDPC_MAX_VAR_DEG) return -1;
  const uint32_t h = seed * 0x9E3779B1u;
  for (int t = 0; t < kAttempts; ++t) {
    uint32_t s = h + 12345u + 7919u * static_cast<uint32_t>(t);
    if (s == 0) s = 1;
    std::memset(code, 0, sizeof *code);
    code->n = n;
    code->k = k;
    code->m = n - k;
    code->col_deg = col_deg;
    if (!grow_edges(code, s)) continue;
    if (!make_generator(code)) continue;
    code->girth = girth_of(code);
    return 0;
  }
  std::memset(code, 0, sizeof *code);
  return -1;
}

extern "C" int ldpc_load(ldpc_code* code, int n, int k, const uint8_t* check_deg,
                         const uint8_t* check_var, const uint8_t* gen, const uint8_t* pivot) {
  // Cleared before the arguments are checked, so every failure leaves a zeroed code. It also
  // leaves the fourth word of each generator row zero, as the table holds only 24 bytes per row.
  std::memset(code, 0, sizeof *code);
  if (k >= n || n > LDPC_MAX_LOAD_N || k < 0) return -1;
  code->n = n;
  code->k = k;
  code->m = n - k;
  code->col_deg = 3;
  int pos = 0;
  for (int chk = 0; chk < code->m; ++chk) {
    const int deg = check_deg[chk];
    if (deg > LDPC_MAX_CHECK_DEG) goto fail;
    for (int i = 0; i < deg; ++i) {
      const int v = check_var[pos++];
      // Checked before the edge is stored, so a bad table entry cannot write past var_checks or
      // name a bit outside the code.
      if (v >= n || code->var_deg[v] >= LDPC_MAX_VAR_DEG) goto fail;
      code->check_vars[chk][code->check_deg[chk]++] = v;
      code->var_checks[v][code->var_deg[v]++] = chk;
    }
  }
  for (int j = 0; j < k; ++j) {
    for (int w = 0; w < 3; ++w) {
      uint64_t word = 0;
      // Bytes are stored lowest first: reading from byte 7 down leaves byte 0 in the low bits, so
      // a row whose first byte is 1 has bit 0 set.
      for (int b = 7; b >= 0; --b) word = (word << 8) | gen[j * 24 + w * 8 + b];
      code->gen[j][w] = word;
    }
    if (pivot[j] >= n) goto fail;
    code->pivot[j] = pivot[j];
  }
  return 0;
fail:
  std::memset(code, 0, sizeof *code);
  return -1;
}

// Adds the generator rows of the nonzero message bytes modulo 2; an all-zero message gives the
// all-zero codeword.
extern "C" void ldpc_encode(const ldpc_code* code, const uint8_t* message, uint8_t* codeword) {
  uint64_t acc[kWords] = {};
  for (int j = 0; j < code->k; ++j)
    if (message[j]) xor_row(acc, code->gen[j]);
  for (int i = 0; i < code->n; ++i) codeword[i] = static_cast<uint8_t>(get_bit(acc, i));
}

// Counts the failed checks, 0 meaning a valid codeword. Entries must be 0 or 1, since each check's
// XOR is added to the count as it is.
extern "C" int ldpc_syndrome_weight(const ldpc_code* code, const uint8_t* codeword) {
  int weight = 0;
  for (int chk = 0; chk < code->m; ++chk) {
    int x = 0;
    for (int i = 0; i < code->check_deg[chk]; ++i) x ^= codeword[code->check_vars[chk][i]];
    weight += x;
  }
  return weight;
}

// Returns 0 with a codeword, or -1 when work memory cannot be had or when belief propagation gave
// none and osd_order is negative. `method` becomes 1 for belief propagation and 2 for the search;
// `lead` may be null. On -1 the codeword may already hold a failed hard decision.
extern "C" int ldpc_decode(const ldpc_code* code, const float* ratios, int iterations,
                           int osd_order, int osd_window, uint8_t* codeword, uint8_t* message,
                           double* cost, double* lead, int* method) {
  decode_work* work = thread_work();
  if (!work) return -1;
  decode_work& wk = *work;
  const int n = code->n, k = code->k;
  uint64_t y[kWords] = {};
  for (int i = 0; i < n; ++i) {
    wk.rel[i] = std::fabs(static_cast<double>(ratios[i]));
    if (ratios[i] > 0) set_bit(y, i);
  }
  for (int i = n; i < LDPC_MAX_N; ++i) wk.rel[i] = 0;

  double lead_value = 1e30;
  int how = 1;
  if (iterations <= 0 || !belief_propagation(code, ratios, iterations, codeword, wk)) {
    if (osd_order < 0) return -1;
    how = 2;
    for (int i = 0; i < n; ++i) wk.order[i] = i;
    t_rel_sort = wk.rel;
    std::qsort(wk.order, static_cast<size_t>(n), sizeof wk.order[0], cmp_rel);

    std::memcpy(wk.rows, code->gen, sizeof(uint64_t) * kWords * static_cast<size_t>(k));
    int piv_pos[LDPC_MAX_N];
    int npiv = 0;
    // Chooses the most reliable independent positions as the new basis. A position depending on
    // those already taken finds no row and is skipped. Clearing its column in all other rows lets
    // each basis bit be set or flipped by exactly one row.
    for (int oi = 0; oi < n && npiv < k; ++oi) {
      const int p = wk.order[oi];
      int sel = -1;
      for (int r = npiv; r < k; ++r)
        if (get_bit(wk.rows[r], p)) {
          sel = r;
          break;
        }
      if (sel < 0) continue;
      if (sel != npiv)
        for (int w = 0; w < kWords; ++w) std::swap(wk.rows[sel][w], wk.rows[npiv][w]);
      for (int r = 0; r < k; ++r)
        if (r != npiv && get_bit(wk.rows[r], p)) xor_row(wk.rows[r], wk.rows[npiv]);
      piv_pos[npiv++] = p;
    }

    // The codeword that agrees with the hard decisions on every basis position; the later
    // candidates flip one or two of these.
    uint64_t c0[kWords] = {};
    for (int r = 0; r < npiv; ++r)
      if (get_bit(y, piv_pos[r])) xor_row(c0, wk.rows[r]);
    uint64_t best[kWords];
    std::memcpy(best, c0, sizeof best);
    double best_cost = row_cost(c0, y, wk.rel);
    double second = 1e30;
    // Tracks the two lowest costs. If costs 9, 5 and 7 arrive in turn, best ends at 5 and second
    // at 7, so the lead is 2.
    auto consider = [&](const uint64_t* cand) {
      const double cc = row_cost(cand, y, wk.rel);
      if (cc < best_cost) {
        second = best_cost;
        best_cost = cc;
        std::memcpy(best, cand, sizeof best);
      } else {
        second = std::min(second, cc);
      }
    };
    const int order = std::min(osd_order, 2);
    uint64_t cand[kWords];
    if (order >= 1) {
      for (int r = 0; r < npiv; ++r) {
        for (int w = 0; w < kWords; ++w) cand[w] = c0[w] ^ wk.rows[r][w];
        consider(cand);
      }
    }
    if (order >= 2) {
      // Later rows have less reliable pivots, so the window keeps pair flips to the last ones:
      // with 50 rows and a window of 20, r1 starts at 30 and 190 pairs are tried. Zero or less, or
      // a window as large as the basis, means all pairs.
      const int lo = (osd_window <= 0 || osd_window >= npiv) ? 0 : npiv - osd_window;
      uint64_t first[kWords];
      for (int r1 = lo; r1 < npiv; ++r1) {
        for (int w = 0; w < kWords; ++w) first[w] = c0[w] ^ wk.rows[r1][w];
        for (int r2 = r1 + 1; r2 < npiv; ++r2) {
          for (int w = 0; w < kWords; ++w) cand[w] = first[w] ^ wk.rows[r2][w];
          consider(cand);
        }
      }
    }
    for (int i = 0; i < n; ++i) codeword[i] = static_cast<uint8_t>(get_bit(best, i));
    // With order 0 nothing competes, so second stays at 1e30 and the lead is huge, much as after
    // belief propagation.
    lead_value = second - best_cost;
  }

  // Summed here for both methods, so their costs are on the same scale: the total reliability of
  // the hard decisions that the codeword overrules.
  double c = 0;
  for (int i = 0; i < n; ++i)
    if (codeword[i] != get_bit(y, i)) c += wk.rel[i];
  *cost = c;
  if (lead) *lead = lead_value;
  *method = how;
  for (int j = 0; j < k; ++j) message[j] = codeword[code->pivot[j]];
  return 0;
}
