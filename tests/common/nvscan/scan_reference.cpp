// The wideband scan as it was when the whole power map was held in memory
// (windows x bins, read down its columns) and its transforms were in double
// precision: kept as the reference that the bounded-memory scan must agree
// with, hit for hit (with single-precision transforms, bit for bit).
#include "scan_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "common/nvbb.h"

namespace {

constexpr double kLn2 = 0.6931472;  // median of an exponential noise power / its mean

// Element n/2 of the ascending order of v (v is reordered).
float middle(std::vector<float>& v) {
  const auto mid = v.begin() + static_cast<long>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

struct geometry {
  int L;      // samples per chip
  double s;   // window step, samples (a quarter chip, not rounded)
  long last;  // index of the last window
  long nw;    // windows
  int n;      // transform length 2L
  double b;   // bin width, Hz
  long e, d;  // first and last bin scanned (I/Q: may be negative)
  int f;      // bins scanned
};

int make_geometry(long count, int rate, double chip, double f_lo, double f_hi, bool iq,
                  geometry* g) {
  if (rate <= 0 || !(chip > 0) || !std::isfinite(chip * rate) || count < 0) return -1;
  const double lf = std::round(chip * rate);
  if (lf <= 7 || lf > 1e8) return -1;
  g->L = static_cast<int>(lf);
  g->s = chip * rate / 4;
  const double last = std::floor((static_cast<double>(count) - g->L) / g->s);
  if (last + 1 <= 31) return -1;
  g->last = static_cast<long>(last);
  g->nw = g->last + 1;
  g->n = 2 * g->L;
  g->b = static_cast<double>(rate) / g->n;
  const double klo = std::ceil(f_lo / g->b), khi = std::floor(f_hi / g->b);
  if (std::isnan(klo) || std::isnan(khi)) return -1;
  const double e = std::max(klo, iq ? 1.0 - g->L : 1.0);
  const double d = std::min(khi, g->L - 1.0);
  if (d - e + 1 <= 4) return -1;
  g->e = static_cast<long>(e);
  g->d = static_cast<long>(d);
  g->f = static_cast<int>(g->d - g->e + 1);
  return 0;
}

// Power of every scanned bin in every window, window-major (nw x f), with
// transforms of precision T (double, as the scan first had them, or float).
template <class T, class C, class P, class Alloc, class Plan>
int window_powers_as(const double* x, const double* q, const geometry& g,
                     std::vector<float>& power, Alloc alloc, Plan make) {
  auto in = alloc(static_cast<std::size_t>(g.n));
  auto out = alloc(static_cast<std::size_t>(g.n));
  if (!in || !out) return -1;
  power.resize(static_cast<std::size_t>(g.nw) * static_cast<std::size_t>(g.f));
  auto plan = nv_make_plan([&] { return make(in.get(), out.get()); });
  if (!plan) return -1;
  for (long w = 0; w < g.nw; ++w) {
    const long first = std::lround(static_cast<double>(w) * g.s);
    for (int k = 0; k < g.L; ++k) {
      in[k][0] = static_cast<T>(x[first + k]);
      in[k][1] = static_cast<T>(q ? q[first + k] : 0.0);
    }
    for (int k = g.L; k < g.n; ++k) in[k][0] = in[k][1] = 0;
    plan.execute();
    float* row = power.data() + static_cast<std::size_t>(w) * static_cast<std::size_t>(g.f);
    for (int j = 0; j < g.f; ++j) {
      long k = g.e + j;
      if (k < 0) k += g.n;
      row[j] = static_cast<float>(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
    }
  }
  return 0;
}

int window_powers(const double* x, const double* q, const geometry& g, bool single,
                  std::vector<float>& power) {
  if (single)
    return window_powers_as<float, fftwf_complex, fftwf_plan>(
        x, q, g, power, [](std::size_t n) { return nv_fftw_alloc<fftwf_complex>(n); },
        [&](fftwf_complex* in, fftwf_complex* out) {
          return fftwf_plan_dft_1d(g.n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        });
  return window_powers_as<double, fftw_complex, fftw_plan>(
      x, q, g, power, [](std::size_t n) { return nv_fftw_alloc<fftw_complex>(n); },
      [&](fftw_complex* in, fftw_complex* out) {
        return fftw_plan_dft_1d(g.n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
      });
}

// Smoothed noise level per bin: the median power over (at most about 2000)
// sampled windows / ln 2, then the median over 33 neighbouring bins.
std::vector<float> noise_levels(const std::vector<float>& power, const geometry& g) {
  const long stride = g.nw > 2000 ? g.nw / 2000 : 1;
  std::vector<float> raw(static_cast<std::size_t>(g.f)), samples, window;
  samples.reserve(static_cast<std::size_t>(g.nw / stride + 1));
  for (int j = 0; j < g.f; ++j) {
    samples.clear();
    for (long w = 0; w < g.nw; w += stride)
      samples.push_back(power[static_cast<std::size_t>(w) * g.f + j]);
    raw[j] = static_cast<float>(middle(samples) / kLn2);
  }
  std::vector<float> level(static_cast<std::size_t>(g.f));
  window.reserve(33);
  for (int j = 0; j < g.f; ++j) {
    window.assign(raw.begin() + std::max(0, j - 16), raw.begin() + std::min(j + 16, g.f - 1) + 1);
    const float v = middle(window);
    level[j] = v > 0 ? v : 1e-30f;
  }
  return level;
}

// Best mean chip-to-chip jump (noise units) of bin j over blocks of `span`
// jumps, among the blocks whose jumps are large against their power.
double keying_statistic(const std::vector<float>& power, const geometry& g, int j, float noise,
                        int span, double min_var) {
  double best = 0;
  const std::size_t f = static_cast<std::size_t>(g.f);
  for (long m = 0; m < 4 && m <= g.last; ++m) {
    const long nm = (g.last - m) / 4 + 1;  // windows of this phase, one chip apart
    const long S = span < nm ? span : nm - 1;
    if (S <= 15) continue;
    double sv = 0, su = 0, su2 = 0;
    auto jump = [&](long i, float* u, float* v) {
      const float a = power[static_cast<std::size_t>(m + 4 * i) * f + j];
      const float c = power[static_cast<std::size_t>(m + 4 * (i + 1)) * f + j];
      *u = a / noise;
      *v = std::fabs(c - a) / noise;
    };
    for (long i = 0; i < nm - 1; ++i) {
      float u, v;
      jump(i, &u, &v);
      sv += v;
      su += u;
      su2 += static_cast<double>(u) * u;
      if (i >= S) {
        jump(i - S, &u, &v);
        sv -= v;
        su -= u;
        su2 -= static_cast<double>(u) * u;
      }
      if (i < S - 1) continue;
      const double mean_v = sv / S;
      if (!(mean_v > best) || sv < 0.7 * su) continue;
      if (min_var > 0) {
        const double mu = su / S;
        if (!(mu > 0) || (su2 / S - mu * mu) / (mu * mu) < min_var) continue;
      }
      best = mean_v;
    }
  }
  return best;
}

int scan(const double* x, const double* q, long count, int rate, double chip, double f_lo,
         double f_hi, double nsigma, double min_spacing, int max_hits, nv_scan_hit* hits,
         int* bins_out, int span, double min_var, bool single, int diagnostics) {
  if (bins_out) *bins_out = 0;
  if (x == nullptr) return -1;
  geometry g;
  if (make_geometry(count, rate, chip, f_lo, f_hi, q != nullptr, &g) != 0) return -1;
  if (bins_out) *bins_out = g.f;

  std::vector<float> power;
  if (window_powers(x, q, g, single, power) != 0) return -1;
  const std::vector<float> noise = noise_levels(power, g);
  const int M = std::max(16, span);
  std::vector<float> stat(static_cast<std::size_t>(g.f));
  for (int j = 0; j < g.f; ++j)
    stat[j] = static_cast<float>(keying_statistic(power, g, j, noise[j], M, min_var));
  std::vector<float>().swap(power);

  std::vector<float> work(stat);
  const float median = middle(work);
  for (int j = 0; j < g.f; ++j) work[j] = std::fabs(stat[j] - median);
  double sigma = middle(work) * 1.4826;
  if (!(sigma > 0)) sigma = 1e-9;
  if (diagnostics)
    std::fprintf(stderr,
                 "Scan: %ld bins of %.2f Hz from %.0f to %.0f Hz, %ld windows; jump statistic "
                 "median %.3f, sigma %.4f\n",
                 static_cast<long>(g.f), g.b, g.e * g.b, g.d * g.b, g.nw, median, sigma);

  std::vector<nv_scan_hit> cand;
  for (int j = 0; j < g.f; ++j) {
    const double z = (stat[j] - median) / sigma;
    if (!(z >= nsigma)) continue;
    if (j > 0 && stat[j] < stat[j - 1]) continue;
    if (j + 1 < g.f && !(stat[j] > stat[j + 1])) continue;
    cand.push_back({static_cast<double>(g.e + j) * g.b, z});
  }
  // Stable, so that equal scores keep the lower frequency first on every run.
  std::stable_sort(cand.begin(), cand.end(),
                   [](const nv_scan_hit& a, const nv_scan_hit& b) { return a.z > b.z; });
  int taken = 0;
  for (const nv_scan_hit& c : cand) {
    if (taken >= max_hits) break;
    bool near = false;
    for (int k = 0; k < taken && !near; ++k) near = std::fabs(hits[k].freq - c.freq) < min_spacing;
    if (!near) hits[taken++] = c;
  }
  return taken;
}

}  // namespace

int ref_scan_w(const double* i, const double* q, long count, int rate, double chip, double f_lo,
               double f_hi, double nsigma, double min_spacing, int max_hits, nv_scan_hit* hits,
               int* bins_out, int span, double min_var, bool single) {
  try {
    return scan(i, q, count, rate, chip, f_lo, f_hi, nsigma, min_spacing, max_hits, hits, bins_out,
                span, min_var, single, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
