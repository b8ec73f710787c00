#include "common/nvclean.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace {

constexpr int kNeighbours = 2;  // sub-windows on either side that set the level

void clear(nv_clean_report* r, int rate) {
  r->nonfinite = 0;
  r->first_nonfinite = -1;
  r->blanked = 0;
  r->first_blanked = -1;
  r->rate = rate;
}

void note(long k, long* n, long* first) {
  if (*n == 0) *first = k;
  ++*n;
}

long sub_window(int rate) {
  return std::max<long>(8, rate / 64);
}

// Sub-windows of `len` samples; the last one takes the remainder too, so that
// none is so short that an impulse in it would set its own level.
long windows(long count, long len) {
  return std::max(1L, count / len);
}
long window_end(long w, long nwin, long len, long count) {
  return w == nwin - 1 ? count : (w + 1) * len;
}

// Level of each sub-window: the 75th percentile of its magnitudes.
template <class Mag>
std::vector<double> levels(long count, long len, Mag mag) {
  const long nwin = windows(count, len);
  std::vector<double> lv(static_cast<std::size_t>(nwin));
  std::vector<double> buf(static_cast<std::size_t>(2 * len));
  for (long w = 0; w < nwin; ++w) {
    const long a = w * len;
    const long m = window_end(w, nwin, len, count) - a;
    if (m <= 0) continue;
    for (long k = 0; k < m; ++k) buf[static_cast<std::size_t>(k)] = mag(a + k);
    const auto kth = buf.begin() + (3 * m) / 4;
    std::nth_element(buf.begin(), kth, buf.begin() + m);
    lv[static_cast<std::size_t>(w)] = *kth;
  }
  return lv;
}

// Blanks (via `zero`) every sample whose magnitude exceeds the threshold of
// its neighbourhood; counts them into `r`.
template <class Mag, class Zero>
void blank(long count, int rate, Mag mag, Zero zero, nv_clean_report* r) {
  const long len = sub_window(rate);
  const std::vector<double> lv = levels(count, len, mag);
  const long nwin = static_cast<long>(lv.size());
  for (long w = 0; w < nwin; ++w) {
    double ref = 0;
    for (long j = std::max(0L, w - kNeighbours); j <= std::min(nwin - 1, w + kNeighbours); ++j)
      ref = std::max(ref, lv[static_cast<std::size_t>(j)]);
    const double limit = NV_CLEAN_FACTOR * ref;
    const long a = w * len;
    const long b = window_end(w, nwin, len, count);
    for (long k = a; k < b; ++k) {
      if (mag(k) > limit) {
        zero(k);
        note(k, &r->blanked, &r->first_blanked);
      }
    }
  }
}

}  // namespace

extern "C" int nv_clean_real(double* x, long count, int rate, nv_clean_report* report) {
  nv_clean_report local;
  nv_clean_report* r = report ? report : &local;
  clear(r, rate);
  if (count < 0 || (count > 0 && x == nullptr)) return -1;
  for (long k = 0; k < count; ++k) {
    if (!std::isfinite(x[k])) {
      x[k] = 0;
      note(k, &r->nonfinite, &r->first_nonfinite);
    }
  }
  try {
    blank(
        count, rate, [x](long k) { return std::fabs(x[k]); }, [x](long k) { x[k] = 0; }, r);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

extern "C" int nv_clean_iq(double* i, double* q, long count, int rate, nv_clean_report* report) {
  nv_clean_report local;
  nv_clean_report* r = report ? report : &local;
  clear(r, rate);
  if (count < 0 || (count > 0 && (i == nullptr || q == nullptr))) return -1;
  for (long k = 0; k < count; ++k) {
    if (!std::isfinite(i[k]) || !std::isfinite(q[k])) {
      i[k] = 0;
      q[k] = 0;
      note(k, &r->nonfinite, &r->first_nonfinite);
    }
  }
  try {
    blank(
        count, rate, [i, q](long k) { return std::sqrt(i[k] * i[k] + q[k] * q[k]); },
        [i, q](long k) { i[k] = q[k] = 0; }, r);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

extern "C" void nv_clean_print(FILE* out, const char* prog, const nv_clean_report* r) {
  if (!out || !r) return;
  const double rate = r->rate > 0 ? r->rate : 1;
  if (r->nonfinite > 0)
    std::fprintf(out, "%s: %ld non-finite sample(s) replaced by 0 (first at sample %ld, %.3f s)\n",
                 prog, r->nonfinite, r->first_nonfinite, r->first_nonfinite / rate);
  if (r->blanked > 0)
    std::fprintf(out, "%s: %ld impulse sample(s) blanked (first at sample %ld, %.3f s)\n", prog,
                 r->blanked, r->first_blanked, r->first_blanked / rate);
}
