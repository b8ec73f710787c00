#include "common/nvclean.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "common/nvselect.h"

namespace {

constexpr int kNeighbours = 2;  // sub-windows on either side that set the level
constexpr long kRun = 6;        // sub-windows a level must hold to count as sustained

// Samples are checked for non-finite values a block at a time, without a
// branch per sample; only a block holding one is walked sample by sample.
constexpr long kFiniteBlock = 4096;

bool all_finite(const double* x, long n) {
  bool ok = true;
  for (long k = 0; k < n; ++k) ok &= std::fabs(x[k]) <= DBL_MAX;  // false for NaN and +-Inf
  return ok;
}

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

// Sub-windows of about 1/64 s: at least 8 samples for audio, so that even a
// carrier near the Nyquist frequency has its peaks in each; 2 for I/Q, whose
// carriers have a steady magnitude.
long sub_window(int rate, bool iq) {
  return std::max<long>(iq ? 2 : 8, rate / 64);
}

// Sub-windows in the run that sets a sustained level: as near 94 ms as whole
// sub-windows come, at most 6 (94 ms from 512 Hz on; shorter at lower audio
// rates, where a sub-window lasts longer), at least 1.
long run_length(int rate, long len) {
  const double r = std::round(0.094 * std::max(rate, 1) / static_cast<double>(len));
  return static_cast<long>(std::clamp(r, 1.0, static_cast<double>(kRun)));
}

// Sub-windows of `len` samples; the last one takes the remainder too, so that
// none is so short that an impulse in it would set its own level.
long windows(long count, long len) {
  return std::max(1L, count / len);
}
long window_end(long w, long nwin, long len, long count) {
  return w == nwin - 1 ? count : (w + 1) * len;
}

// Element k of the ascending order of v[0 .. m) (v is reordered). For long
// arrays 64 evenly spaced values bracket the element in all but a few calls
// in a hundred, and the selection runs on the values inside the bracket
// (nv_select_in_bracket); otherwise the plain way. The same value either way.
double select_kth(double* v, std::size_t m, std::size_t k, std::vector<double>& inside) {
  if (m >= 256) {
    double smp[64];
    for (std::size_t t = 0; t < 64; ++t) smp[t] = v[t * m / 64 + m / 128];
    std::sort(smp, smp + 64);
    const std::size_t at = k * 64 / m;
    const double lo = smp[at >= 10 ? at - 10 : 0], hi = smp[std::min<std::size_t>(at + 10, 63)];
    inside.resize(m);
    double kth;
    if (nv_select_in_bracket(v, m, k, lo, hi, inside.data(), &kth)) return kth;
  }
  std::nth_element(v, v + k, v + m);
  return v[k];
}

// Level of each sub-window: the 75th percentile of its magnitudes. `key` is
// the magnitude or any non-decreasing function of it (the squared magnitude
// of I/Q, which saves a root per sample); `to_mag` turns a key back. The
// percentile of the keys turned back is the percentile of the magnitudes.
template <class Key, class ToMag>
std::vector<double> levels(long count, long len, Key key, ToMag to_mag) {
  const long nwin = windows(count, len);
  std::vector<double> lv(static_cast<std::size_t>(nwin));
  std::vector<double> buf(static_cast<std::size_t>(2 * len)), inside;
  for (long w = 0; w < nwin; ++w) {
    const long a = w * len;
    const long m = window_end(w, nwin, len, count) - a;
    if (m <= 0) continue;
    for (long k = 0; k < m; ++k) buf[static_cast<std::size_t>(k)] = key(a + k);
    const double kth = select_kth(buf.data(), static_cast<std::size_t>(m),
                                  static_cast<std::size_t>((3 * m) / 4), inside);
    lv[static_cast<std::size_t>(w)] = to_mag(kth);
  }
  return lv;
}

// The sustained levels: each sub-window's level is lowered to the highest
// level that `run` consecutive sub-windows around it all reach (a grey-scale
// opening). A burst raises at most the few sub-windows it covers and is
// levelled away; a carrier keyed ON for longer than the run keeps its level.
// Where the recording goes on past an end of the array (`more`), runs may
// reach past that end and only their sub-windows inside count, so a chip the
// end cuts keeps its level (as does a burst touching the end's sub-window,
// which cannot be told from it there). An array shorter than the run, with
// no such end, takes the lowest level of all.
std::vector<double> sustained(const std::vector<double>& lv, long run, int more) {
  const long n = static_cast<long>(lv.size());
  if (run <= 1 || n == 0) return lv;
  const long first = more & NV_CLEAN_MORE_BEFORE ? 1 - run : 0;
  const long last = std::max(first, more & NV_CLEAN_MORE_AFTER ? n - 1 : n - run);
  // low[s - first]: the lowest level of the run starting at sub-window s.
  std::vector<double> low(static_cast<std::size_t>(last - first + 1));
  for (long s = first; s <= last; ++s) {
    const long a = std::max(0L, s), b = std::min(n, s + run);
    low[static_cast<std::size_t>(s - first)] = *std::min_element(lv.begin() + a, lv.begin() + b);
  }
  std::vector<double> out(lv.size());
  for (long w = 0; w < n; ++w) {
    const long a = std::max(first, w - run + 1), b = std::min(last, w);
    out[static_cast<std::size_t>(w)] =
        *std::max_element(low.begin() + (a - first), low.begin() + (b - first) + 1);
  }
  return out;
}

// The smallest non-zero magnitude of the recording (0 when all are 0): the
// step of its quantisation, or below. No sample within 20 steps of 0 is an
// impulse, so dithered near-silence (samples of -1, 0 and +1 step) stays.
template <class Key, class ToMag>
double smallest_step(long count, Key key, ToMag to_mag) {
  double least = HUGE_VAL;
  for (long k = 0; k < count; ++k) {
    const double kk = key(k);
    if (kk > 0 && kk < least) least = kk;
  }
  return least == HUGE_VAL ? 0 : to_mag(least);
}

// Blanks (via `zero`) every sample whose magnitude exceeds the threshold of
// its neighbourhood; counts them into `r`. `clear_below(limit)` gives a key
// at or below which a sample's magnitude surely is not above `limit` (or -1
// when there is none), so that most samples are passed on their key alone.
template <class Key, class ToMag, class Below, class Zero>
void blank(long count, int rate, bool iq, int more, Key key, ToMag to_mag, Below clear_below,
           Zero zero, nv_clean_report* r) {
  const long len = sub_window(rate, iq);
  const std::vector<double> lv =
      sustained(levels(count, len, key, to_mag), run_length(rate, len), more);
  const double step = smallest_step(count, key, to_mag);
  const long nwin = static_cast<long>(lv.size());
  for (long w = 0; w < nwin; ++w) {
    double ref = step;
    for (long j = std::max(0L, w - kNeighbours); j <= std::min(nwin - 1, w + kNeighbours); ++j)
      ref = std::max(ref, lv[static_cast<std::size_t>(j)]);
    const double limit = NV_CLEAN_FACTOR * ref;
    const double pass = clear_below(limit);
    const long a = w * len;
    const long b = window_end(w, nwin, len, count);
    for (long k = a; k < b; ++k) {
      const double kk = key(k);
      if (kk <= pass) continue;
      if (to_mag(kk) > limit) {
        zero(k);
        note(k, &r->blanked, &r->first_blanked);
      }
    }
  }
}

// Squared magnitudes at or below limit^2 (1 - 1e-9) have roots below the
// limit whatever the rounding; outside the range where limit^2 is a normal
// number every sample takes the root.
double clear_below_squared(double limit) {
  if (!(limit >= 1e-150 && limit <= 1e150)) return -1;
  return limit * limit * (1 - 1e-9);
}

}  // namespace

extern "C" int nv_clean_real(double* x, long count, int rate, nv_clean_report* report) {
  return nv_clean_real_part(x, count, rate, 0, report);
}

extern "C" int nv_clean_iq(double* i, double* q, long count, int rate, nv_clean_report* report) {
  return nv_clean_iq_part(i, q, count, rate, 0, report);
}

extern "C" int nv_clean_real_part(double* x, long count, int rate, int more,
                                  nv_clean_report* report) {
  nv_clean_report local;
  nv_clean_report* r = report ? report : &local;
  clear(r, rate);
  if (count < 0 || (count > 0 && x == nullptr)) return -1;
  for (long a = 0; a < count; a += kFiniteBlock) {
    const long b = std::min(count, a + kFiniteBlock);
    if (all_finite(x + a, b - a)) continue;
    for (long k = a; k < b; ++k) {
      if (!std::isfinite(x[k])) {
        x[k] = 0;
        note(k, &r->nonfinite, &r->first_nonfinite);
      }
    }
  }
  try {
    blank(
        count, rate, false, more, [x](long k) { return std::fabs(x[k]); }, [](double m) { return m; },
        [](double limit) { return limit; }, [x](long k) { x[k] = 0; }, r);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

extern "C" int nv_clean_iq_part(double* i, double* q, long count, int rate, int more,
                                nv_clean_report* report) {
  nv_clean_report local;
  nv_clean_report* r = report ? report : &local;
  clear(r, rate);
  if (count < 0 || (count > 0 && (i == nullptr || q == nullptr))) return -1;
  for (long a = 0; a < count; a += kFiniteBlock) {
    const long b = std::min(count, a + kFiniteBlock);
    if (all_finite(i + a, b - a) && all_finite(q + a, b - a)) continue;
    for (long k = a; k < b; ++k) {
      if (!std::isfinite(i[k]) || !std::isfinite(q[k])) {
        i[k] = 0;
        q[k] = 0;
        note(k, &r->nonfinite, &r->first_nonfinite);
      }
    }
  }
  try {
    blank(
        count, rate, true, more, [i, q](long k) { return i[k] * i[k] + q[k] * q[k]; },
        [](double m2) { return std::sqrt(m2); }, clear_below_squared,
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
