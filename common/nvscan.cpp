// nvscan: wideband scan for on-off keyed carriers.
//
// Two passes over the chip-long windows, so that the power map (windows x
// bins) is never held whole:
//  1. the windows that the noise levels sample (at most about 4000) are
//     transformed and their powers kept, one row per window; the median of
//     every bin is taken over these rows, a cache line of bins at a time;
//  2. every window is transformed in time order (the sampled ones are
//     taken from pass 1 when all bins fitted in one block), and each bin's
//     running sums of chip-to-chip jumps are brought forward along the row;
//     a ring of the last 4 (S + 1) + 1 rows holds the jumps that leave a
//     block.
// Per bin and phase the sums are added and subtracted in the same order as
// a walk down the bin's column would, so the statistics are the same values.
#include "common/nvscan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "common/nvbb.h"
#include "common/nvscan_detail.h"
#include "common/nvselect.h"

namespace {

constexpr double kLn2 = 0.6931472;  // median of an exponential noise power / its mean

// Element n/2 of the ascending order of v (v may be reordered).
float middle(std::vector<float>& v) {
  const auto mid = v.begin() + static_cast<long>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Element n/2 of the ascending order of the long columns of the noise
// levels (v[0 .. n) is left as it is), several times as fast as `middle`.
// Neighbouring bins have nearly the same noise level (their medians of 2000
// powers differ by about 4 %), so the middle of the previous column (`hint`,
// 0 for none) brackets this one's within -10 % / +11 % nearly always: about
// one value in fourteen lies in that bracket, and the selection runs on
// these alone. Otherwise 64 evenly spaced values bracket the middle element
// (in all but about one column in a hundred); otherwise the plain way. Every
// way gives the same value.
float middle_long(const float* v, std::size_t n, std::vector<float>& scratch, float hint) {
  const std::size_t k = n / 2;
  scratch.resize(n);
  float* in = scratch.data();
  float m;
  if (n >= 1024) {
    if (hint > 0 && nv_select_in_bracket(v, n, k, 0.9f * hint, 1.11f * hint, in, &m)) return m;
    float smp[64];
    for (std::size_t t = 0; t < 64; ++t) smp[t] = v[t * n / 64 + n / 128];
    std::sort(smp, smp + 64);
    if (nv_select_in_bracket(v, n, k, smp[22], smp[41], in, &m)) return m;
  }
  std::copy(v, v + n, in);
  std::nth_element(in, in + k, in + n);
  return in[k];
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

// The samples of one window into the first L values of a transform input.
class window_samples {
 public:
  virtual ~window_samples() = default;
  virtual bool load(long first, int L, fftwf_complex* in) = 0;
  virtual void rewind() {}  // the next load may start again from the beginning
};

class array_samples final : public window_samples {
 public:
  array_samples(const double* x, const double* q) : x_(x), q_(q) {}
  bool load(long first, int L, fftwf_complex* in) override {
    for (int k = 0; k < L; ++k) {
      in[k][0] = static_cast<float>(x_[first + k]);
      in[k][1] = q_ ? static_cast<float>(q_[first + k]) : 0.0f;
    }
    return true;
  }

 private:
  const double* x_;
  const double* q_;
};

// Samples through the caller's read function, buffered: windows overlap by
// three quarters, so most of each one is already at hand.
class read_samples final : public window_samples {
 public:
  read_samples(nv_scan_read_fn read, void* ctx, bool iq, long count, int L)
      : read_(read), ctx_(ctx), iq_(iq), count_(count),
        cap_(std::max<long>(4L * L, 1L << 16)), x_(static_cast<std::size_t>(cap_)),
        q_(iq ? static_cast<std::size_t>(cap_) : 0) {}
  void rewind() override { lo_ = hi_ = 0; }
  bool load(long first, int L, fftwf_complex* in) override {
    if (first < lo_ || first + L > hi_ || hi_ == lo_) {
      if (!fill(first, L)) return false;
    }
    const double* x = x_.data() + (first - lo_);
    const double* q = iq_ ? q_.data() + (first - lo_) : nullptr;
    for (int k = 0; k < L; ++k) {
      in[k][0] = static_cast<float>(x[k]);
      in[k][1] = q ? static_cast<float>(q[k]) : 0.0f;
    }
    return true;
  }

 private:
  // Keeps what is still needed from `first` on and reads up to the capacity.
  bool fill(long first, int L) {
    if (first >= lo_ && first < hi_) {
      const long keep = hi_ - first;
      std::copy(x_.begin() + (first - lo_), x_.begin() + (hi_ - lo_), x_.begin());
      if (iq_) std::copy(q_.begin() + (first - lo_), q_.begin() + (hi_ - lo_), q_.begin());
      lo_ = first;
      hi_ = first + keep;
    } else {
      lo_ = hi_ = first;
    }
    const long want = std::min(cap_ - (hi_ - lo_), count_ - hi_);
    if (want > 0) {
      double* x = x_.data() + (hi_ - lo_);
      double* q = iq_ ? q_.data() + (hi_ - lo_) : nullptr;
      if (read_(ctx_, hi_, want, x, q) != want) return false;
      hi_ += want;
    }
    return first + L <= hi_;
  }

  nv_scan_read_fn read_;
  void* ctx_;
  bool iq_;
  long count_, cap_;
  std::vector<double> x_, q_;
  long lo_ = 0, hi_ = 0;  // samples [lo_, hi_) are in the buffer
};

// One transform of window w and the power of every scanned bin, in single
// precision: the powers are kept as floats, and the transform's rounding
// (relative 1e-7) lies far below the scatter of a noise power.
class window_power {
 public:
  explicit window_power(const geometry& g) : g_(g) {}
  bool ready() {
    in_ = nv_fftw_alloc<fftwf_complex>(static_cast<std::size_t>(g_.n));
    out_ = nv_fftw_alloc<fftwf_complex>(static_cast<std::size_t>(g_.n));
    if (!in_ || !out_) return false;
    for (int k = g_.L; k < g_.n; ++k) in_[k][0] = in_[k][1] = 0.0f;
    plan_ = nv_make_plan([&] {
      return fftwf_plan_dft_1d(g_.n, in_.get(), out_.get(), FFTW_FORWARD, FFTW_ESTIMATE);
    });
    return static_cast<bool>(plan_);
  }
  // Powers of scanned bins [j0, j1) of window w into row[0 .. j1 - j0).
  bool row(window_samples& src, long w, float* row, int j0, int j1) {
    const long first = std::lround(static_cast<double>(w) * g_.s);
    if (!src.load(first, g_.L, in_.get())) return false;
    plan_.execute();
    // Bin k < 0 is transform index n + k.
    const int neg = static_cast<int>(std::clamp<long>(-g_.e, j0, j1));
    for (int j = j0; j < neg; ++j) {
      const float* o = out_[g_.n + g_.e + j];
      row[j - j0] = o[0] * o[0] + o[1] * o[1];
    }
    for (int j = neg; j < j1; ++j) {
      const float* o = out_[g_.e + j];
      row[j - j0] = o[0] * o[0] + o[1] * o[1];
    }
    return true;
  }
  bool row(window_samples& src, long w, float* row) { return this->row(src, w, row, 0, g_.f); }

 private:
  const geometry& g_;
  nv_fftw_array<fftwf_complex> in_, out_;
  nv_planf plan_;
};

// The windows that the noise levels sample: 0, stride, 2 stride, ...
long noise_stride(const geometry& g) {
  return g.nw > 2000 ? g.nw / 2000 : 1;
}

// Smoothed noise level per bin: the median power over (at most about 2000)
// sampled windows / ln 2, then the median over 33 neighbouring bins. When
// all bins fit in one block, the sampled rows are handed back in `rows` for
// the statistic pass; otherwise `rows` comes back empty.
int noise_levels(window_samples& src, window_power& wp, const geometry& g, std::size_t row_bytes,
                 std::vector<float>& level, std::vector<float>& rows) {
  const long stride = noise_stride(g);
  const long ns = (g.nw + stride - 1) / stride;
  const std::size_t f = static_cast<std::size_t>(g.f);
  // The sampled powers of a block of bins at a time, at most row_bytes of
  // them; a wide band sampled often takes several passes over the windows.
  const std::size_t per_bin = static_cast<std::size_t>(ns) * sizeof(float);
  const int block = static_cast<int>(std::clamp<std::size_t>(row_bytes / per_bin, 16, f));
  std::vector<float> raw(f);
  rows.assign(static_cast<std::size_t>(ns) * static_cast<std::size_t>(block), 0.0f);
  // The columns of 64 bins at a time, transposed in tiles of 16 rows.
  constexpr int kLine = 64, kTile = 16;
  const std::size_t uns = static_cast<std::size_t>(ns);
  std::vector<float> cols(kLine * uns), scratch;
  float median = 0;  // of the previous column: where to look for the next one
  for (int b0 = 0; b0 < g.f; b0 += block) {
    const int b1 = std::min(g.f, b0 + block), nb = b1 - b0;
    if (b0 > 0) src.rewind();
    for (long r = 0; r < ns; ++r) {
      float* row = rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(nb);
      if (!wp.row(src, r * stride, row, b0, b1)) return -1;
    }
    const std::size_t unb = static_cast<std::size_t>(nb);
    for (int j0 = 0; j0 < nb; j0 += kLine) {
      const int nl = std::min(kLine, nb - j0);
      for (std::size_t r0 = 0; r0 < uns; r0 += kTile) {
        const std::size_t r1 = std::min(uns, r0 + kTile);
        for (int c = 0; c < nl; ++c) {
          const float* p = rows.data() + r0 * unb + static_cast<std::size_t>(j0 + c);
          float* q = cols.data() + static_cast<std::size_t>(c) * uns;
          for (std::size_t r = r0; r < r1; ++r, p += unb) q[r] = *p;
        }
      }
      for (int c = 0; c < nl; ++c) {
        const float* col = cols.data() + static_cast<std::size_t>(c) * uns;
        median = middle_long(col, uns, scratch, median);
        raw[b0 + j0 + c] = static_cast<float>(median / kLn2);
      }
    }
  }
  if (block < g.f) std::vector<float>().swap(rows);

  level.assign(f, 0.0f);
  std::vector<float> window;
  window.reserve(33);
  for (int j = 0; j < g.f; ++j) {
    window.assign(raw.begin() + std::max(0, j - 16), raw.begin() + std::min(j + 16, g.f - 1) + 1);
    const float v = middle(window);
    level[j] = v > 0 ? v : 1e-30f;
  }
  return 0;
}

// Running block sums of one phase (windows m, m + 4, ...), one set per bin,
// and the largest Σv of the blocks that qualified so far.
struct phase_sums {
  long S = 0;  // jumps per block; 0 when the phase is too short to score
  std::vector<double> sv, su, su2, best_sv;
};

// One jump per bin, u = a / K and v = |c - a| / K in single precision, added
// to the sums; with Leave the jump from a0 to c0 leaving the block is
// subtracted, and with Check the block is tested.
template <bool Leave, bool Check, bool MinVar>
void step(std::size_t f, const float* __restrict a, const float* __restrict c,
          const float* __restrict a0, const float* __restrict c0, const float* __restrict K,
          phase_sums& p, double min_var) {
  double* __restrict sv = p.sv.data();
  double* __restrict su = p.su.data();
  double* __restrict su2 = p.su2.data();
  double* __restrict bsv = p.best_sv.data();
  const double S = static_cast<double>(p.S);
  for (std::size_t j = 0; j < f; ++j) {
    const float u = a[j] / K[j];
    const float v = std::fabs(c[j] - a[j]) / K[j];
    double x = sv[j] + v, y = su[j] + u, y2 = su2[j] + static_cast<double>(u) * u;
    if constexpr (Leave) {
      const float u0 = a0[j] / K[j];
      const float v0 = std::fabs(c0[j] - a0[j]) / K[j];
      x -= v0;
      y -= u0;
      y2 -= static_cast<double>(u0) * u0;
    }
    sv[j] = x;
    su[j] = y;
    su2[j] = y2;
    if constexpr (Check) {
      bool ok = !(x < 0.7 * y) && x > bsv[j];
      if constexpr (MinVar) {
        const double mu = y / S;
        ok = ok && mu > 0 && !((y2 / S - mu * mu) / (mu * mu) < min_var);
      }
      bsv[j] = ok ? x : bsv[j];
    }
  }
}

// Best mean chip-to-chip jump (noise units) of every bin over blocks of S
// jumps, among the blocks whose jumps are large against their power. The
// best mean of a phase is its largest qualifying Σv over S: the division
// rounds monotonically, so this is the largest of the blocks' means.
// `sampled` (when not empty) holds the rows of the noise windows, which are
// then not transformed again.
int keying_statistics(window_samples& src, window_power& wp, const geometry& g,
                      const std::vector<float>& noise, const std::vector<float>& sampled,
                      int span, double min_var, std::vector<float>& stat) {
  const std::size_t f = static_cast<std::size_t>(g.f);
  phase_sums ph[4];
  long smax = 0;
  for (long m = 0; m < 4 && m <= g.last; ++m) {
    const long nm = (g.last - m) / 4 + 1;  // windows of this phase, one chip apart
    const long S = span < nm ? span : nm - 1;
    if (S <= 15) continue;
    ph[m].S = S;
    ph[m].sv.assign(f, 0.0);
    ph[m].su.assign(f, 0.0);
    ph[m].su2.assign(f, 0.0);
    ph[m].best_sv.assign(f, 0.0);
    smax = std::max(smax, S);
  }
  if (smax > 0) {
    // Window w's row sits at w mod R; the jump that leaves a block of phase
    // m at window w starts 4 (S + 1) windows back.
    const long R = 4 * (smax + 1) + 1;
    const long stride = noise_stride(g);
    std::vector<float> ring(static_cast<std::size_t>(R) * f);
    auto row_of = [&](long w) { return ring.data() + static_cast<std::size_t>(w % R) * f; };
    const bool minvar = min_var > 0;
    const float* K = noise.data();
    for (long w = 0; w < g.nw; ++w) {
      if (!sampled.empty() && w % stride == 0) {
        const float* r = sampled.data() + static_cast<std::size_t>(w / stride) * f;
        std::copy(r, r + f, row_of(w));
      } else if (!wp.row(src, w, row_of(w))) {
        return -1;
      }
      const long m = w % 4;
      phase_sums& p = ph[m];
      if (w < 4 || p.S == 0) continue;
      const long i = (w - m) / 4 - 1;  // the jump from window w - 4 to w
      const float* a = row_of(w - 4);
      const float* c = row_of(w);
      if (i < p.S - 1) {
        step<false, false, false>(f, a, c, nullptr, nullptr, K, p, min_var);
      } else if (i < p.S) {
        minvar ? step<false, true, true>(f, a, c, nullptr, nullptr, K, p, min_var)
               : step<false, true, false>(f, a, c, nullptr, nullptr, K, p, min_var);
      } else {
        const float* a0 = row_of(w - 4 * (p.S + 1));
        const float* c0 = row_of(w - 4 * p.S);
        minvar ? step<true, true, true>(f, a, c, a0, c0, K, p, min_var)
               : step<true, true, false>(f, a, c, a0, c0, K, p, min_var);
      }
    }
  }
  stat.assign(f, 0.0f);
  for (std::size_t j = 0; j < f; ++j) {
    double best = 0;
    for (const phase_sums& p : ph)
      if (p.S > 0) best = std::max(best, p.best_sv[j] / static_cast<double>(p.S));
    stat[j] = static_cast<float>(best);
  }
  return 0;
}

// Robust z-scores of the statistics, local peaks above nsigma, best first
// and min_spacing apart.
int pick_hits(const std::vector<float>& stat, const geometry& g, double nsigma,
              double min_spacing, int max_hits, nv_scan_hit* hits, int diagnostics) {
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

int scan(window_samples& src, bool iq, long count, int rate, double chip, double f_lo, double f_hi,
         double nsigma, double min_spacing, int max_hits, nv_scan_hit* hits, int* bins_out,
         int span, double min_var, int diagnostics, std::size_t row_bytes) {
  geometry g;
  if (make_geometry(count, rate, chip, f_lo, f_hi, iq, &g) != 0) return -1;
  if (bins_out) *bins_out = g.f;
  window_power wp(g);
  if (!wp.ready()) return -1;
  std::vector<float> noise, sampled, stat;
  if (noise_levels(src, wp, g, row_bytes, noise, sampled) != 0) return -1;
  src.rewind();
  if (keying_statistics(src, wp, g, noise, sampled, std::max(16, span), min_var, stat) != 0)
    return -1;
  std::vector<float>().swap(sampled);
  return pick_hits(stat, g, nsigma, min_spacing, max_hits, hits, diagnostics);
}

}  // namespace

extern "C" int cmp_hit(const void* a, const void* b) {
  const double za = static_cast<const nv_scan_hit*>(a)->z;
  const double zb = static_cast<const nv_scan_hit*>(b)->z;
  return za > zb ? -1 : (za < zb ? 1 : 0);
}

extern "C" int nv_scan_w(const double* i, const double* q, long count, int rate, double chip,
                         double f_lo, double f_hi, double nsigma, double min_spacing, int max_hits,
                         nv_scan_hit* hits, int* bins_out, int span, double min_var,
                         int diagnostics) {
  if (bins_out) *bins_out = 0;
  if (i == nullptr) return -1;
  try {
    array_samples src(i, q);
    return scan(src, q != nullptr, count, rate, chip, f_lo, f_hi, nsigma, min_spacing,
                max_hits, hits, bins_out, span, min_var, diagnostics, nv_scan_detail::kRowBytes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int nv_scan_detail::scan_source(nv_scan_read_fn read, void* ctx, int iq, long count, int rate,
                                double chip, double f_lo, double f_hi, double nsigma,
                                double min_spacing, int max_hits, nv_scan_hit* hits,
                                int* bins_out, int span, double min_var, int diagnostics,
                                std::size_t row_bytes) {
  if (bins_out) *bins_out = 0;
  if (read == nullptr) return -1;
  try {
    geometry g;
    if (make_geometry(count, rate, chip, f_lo, f_hi, iq != 0, &g) != 0) return -1;
    read_samples src(read, ctx, iq != 0, count, g.L);
    return scan(src, iq != 0, count, rate, chip, f_lo, f_hi, nsigma, min_spacing, max_hits, hits,
                bins_out, span, min_var, diagnostics, row_bytes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

extern "C" int nv_scan_source(nv_scan_read_fn read, void* ctx, int iq, long count, int rate,
                              double chip, double f_lo, double f_hi, double nsigma,
                              double min_spacing, int max_hits, nv_scan_hit* hits, int* bins_out,
                              int span, double min_var, int diagnostics) {
  return nv_scan_detail::scan_source(read, ctx, iq, count, rate, chip, f_lo, f_hi, nsigma,
                                     min_spacing, max_hits, hits, bins_out, span, min_var,
                                     diagnostics, nv_scan_detail::kRowBytes);
}

extern "C" int nv_scan(const double* i, const double* q, long count, int rate, double chip,
                       double f_lo, double f_hi, double nsigma, double min_spacing, int max_hits,
                       nv_scan_hit* hits, int* bins_out, int diagnostics) {
  return nv_scan_w(i, q, count, rate, chip, f_lo, f_hi, nsigma, min_spacing, max_hits, hits,
                   bins_out, 238, 0.0, diagnostics);
}
