// nvsync: chip spectrogram, candidate search, chip energies, refinement and
// SNR estimation for the on-off keyed frame families.
#include "common/nvsync.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "common/nvbb.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Median of an exponentially distributed power = mean x ln 2.
constexpr double kLn2 = 0.6931472;
// Most positions the per-bin noise median looks at.
constexpr int kNoiseSamples = 4000;
// Most score-map values the candidate statistics look at.
constexpr long long kScoreSamples = 200000;
// Positions per batch of the spectrogram's transforms.
constexpr int kFftBatch = 16;
// Normalised map values are held below this so that a bin whose noise level
// is 0 (digital silence) cannot put inf or NaN into the map.
constexpr float kMapMax = 1e30f;
constexpr double kSoftMax = 1e30;
// Median absolute deviation of an exponential power of mean 1: asinh(1/2).
// An unspread, noise-normalised map scatters this much about its median.
constexpr double kExpMad = 0.48121182505960347;

struct c_free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using c_array = std::unique_ptr<T[], c_free>;

// Zeroed C-heap array of n elements (at least one); null when memory runs out.
template <class T>
c_array<T> c_alloc(std::size_t n) noexcept {
  if (n == 0) n = 1;
  return c_array<T>(static_cast<T*>(std::calloc(n, sizeof(T))));
}

double sum_abs_metric(const float* soft, int nsoft) {
  double m = 0.0;
  for (int k = 0; k < nsoft; ++k) m += std::fabs(static_cast<double>(soft[k]));
  return m;
}

double frame_metric(const nv_specgram* sg, const float* soft) {
  if (sg->ops && sg->ops->frame_metric) return sg->ops->frame_metric(soft);
  return sum_abs_metric(soft, sg->nsoft);
}

// SNR in dB in 2500 Hz from a carrier-to-noise energy ratio per chip.
double snr_from_ratio(double rho, double chip) {
  if (!(rho > 0.0001)) rho = 0.0001;
  return 10.0 * std::log10(rho / (2500.0 * chip));
}

struct cplx {
  double r, i;
};
inline cplx cmul(cplx a, cplx b) {
  return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}
// Two doubles processed together (GCC vector extension; SSE2 on x86-64).
typedef double v2d __attribute__((vector_size(16)));

inline cplx expj(double ang) {
  return {std::cos(ang), std::sin(ang)};
}

// sum_{n<len} x[n] w^n, split as n = 8a + b: eight partial sums over a with
// the factors (w^8)^a, then combined with w^b. The inner loop runs over eight
// contiguous samples, which the compiler vectorises; the factors come from
// short chains of complex multiplications (no per-sample trigonometry).
// *wlen receives w^len.
cplx chip_sum(const fftw_complex* x, int len, cplx w, cplx* wlen) {
  constexpr int Q = 4;
  double br[Q], bi[Q];
  br[0] = 1.0;
  bi[0] = 0.0;
  for (int b = 1; b < Q; ++b) {
    br[b] = br[b - 1] * w.r - bi[b - 1] * w.i;
    bi[b] = br[b - 1] * w.i + bi[b - 1] * w.r;
  }
  const cplx wq = cmul({br[Q - 1], bi[Q - 1]}, w);
  // pr[b] = sum over a of x[Qa + b] (as a pair re, im) times Re(w^Qa), pi[b]
  // likewise with Im(w^Qa): element-wise products of sample pairs.
  v2d pr[Q], pi[Q];
  for (int b = 0; b < Q; ++b) pr[b] = pi[b] = v2d{0.0, 0.0};
  cplx a{1.0, 0.0};
  int n = 0;
  for (; n + Q <= len; n += Q) {
    const v2d ar = {a.r, a.r}, ai = {a.i, a.i};
    for (int b = 0; b < Q; ++b) {
      v2d xv;
      std::memcpy(&xv, x[n + b], sizeof xv);
      pr[b] += xv * ar;
      pi[b] += xv * ai;
    }
    a = cmul(a, wq);
  }
  const int rest = len - n;
  {
    const v2d ar = {a.r, a.r}, ai = {a.i, a.i};
    for (int b = 0; b < rest; ++b) {
      v2d xv;
      std::memcpy(&xv, x[n + b], sizeof xv);
      pr[b] += xv * ar;
      pi[b] += xv * ai;
    }
  }
  *wlen = rest ? cmul(a, {br[rest], bi[rest]}) : a;
  double rr = 0.0, ri = 0.0;
  for (int b = 0; b < Q; ++b) {
    const double sr = pr[b][0] - pi[b][1];  // sum over a of x w^Qa, real part
    const double si = pi[b][0] + pr[b][1];
    rr += sr * br[b] - si * bi[b];
    ri += sr * bi[b] + si * br[b];
  }
  return {rr, ri};
}

// Most start offsets measured in one batch.
constexpr int kBatch = 16;

// Chip energies of `nd` (<= kBatch) frames starting at start0 + dmin + i dstep,
// all at frequency f (Hz, frame middle) and drift D (Hz/s), into E[i][k]
// (row stride NV_MAX_CHIPS); inside[i] = chips inside for frame i.
//
// A chip's frequency depends only on its index in the frame, not on the
// start, so for each chip one window sum is formed at the first start inside
// the recording and slid to the later starts by adding the samples that
// enter and subtracting those that leave, all referred to one phase origin
// (a chip energy does not depend on the phase). Chip frequencies follow the
// drift in equal steps; their factors come from a recurrence refreshed with
// exact trigonometry every 32 chips.
void measure_batch(const nv_baseband* bb, int L, int N, long long start0, int dmin, int dstep,
                   int nd, double f, double D, float* E, int* inside) {
  for (int i = 0; i < nd; ++i) inside[i] = 0;
  if (!bb || !bb->data || L <= 0 || !(bb->rate > 0)) {
    for (int i = 0; i < nd; ++i)
      for (int k = 0; k < N; ++k) E[i * NV_MAX_CHIPS + k] = -1.0f;
    return;
  }
  const double R = bb->rate;
  const long long count = bb->count;
  const double c0 =
      (0.5 * L - 0.5 * static_cast<double>(N) * L) / R;  // chip 0 middle - frame middle
  const double dc = static_cast<double>(L) / R;          // chip to chip
  const cplx step = expj(-kTwoPi * D * dc / R);
  cplx w{1.0, 0.0};
  for (int k = 0; k < N; ++k) {
    if (k % 32 == 0) {
      w = expj(-kTwoPi * (f + D * (c0 + k * dc)) / R);
    } else if (D != 0.0) {
      w = cmul(w, step);
    }
    const long long base = start0 + static_cast<long long>(k) * L + dmin;
    int i0 = nd, i1 = -1;
    for (int i = 0; i < nd; ++i) {
      const long long s = base + static_cast<long long>(i) * dstep;
      const bool in = s >= 0 && s + L <= count;
      E[i * NV_MAX_CHIPS + k] = -1.0f;
      if (in) {
        if (i < i0) i0 = i;
        i1 = i;
      }
    }
    if (i1 < 0) continue;
    const fftw_complex* x = bb->data + (base + static_cast<long long>(i0) * dstep);
    cplx wl;
    cplx y = chip_sum(x, L, w, &wl);
    E[i0 * NV_MAX_CHIPS + k] = static_cast<float>(y.r * y.r + y.i * y.i);
    ++inside[i0];
    cplx po{1.0, 0.0}, pi = wl;  // factors of the leaving and the entering sample
    for (int i = i0 + 1; i <= i1; ++i) {
      for (int n = 0; n < dstep; ++n) {
        const fftw_complex& xo = x[n];
        const fftw_complex& xn = x[L + n];
        y.r -= xo[0] * po.r - xo[1] * po.i;
        y.i -= xo[0] * po.i + xo[1] * po.r;
        y.r += xn[0] * pi.r - xn[1] * pi.i;
        y.i += xn[0] * pi.i + xn[1] * pi.r;
        po = cmul(po, w);
        pi = cmul(pi, w);
      }
      x += dstep;
      E[i * NV_MAX_CHIPS + k] = static_cast<float>(y.r * y.r + y.i * y.i);
      ++inside[i];
    }
  }
}

// measure_batch with the spectrogram's frame and, in spread mode, the sum
// over the spread bins (chips outside keep -1).
void measure_batch_sp(const nv_baseband* bb, const nv_specgram* sg, long long start0, int dmin,
                      int dstep, int nd, double f, double D, float* E, int* inside) {
  const int N = sg->nchips;
  if (sg->spread <= 0) {
    measure_batch(bb, sg->chip_len, N, start0, dmin, dstep, nd, f, D, E, inside);
    return;
  }
  const int u = sg->spread;
  measure_batch(bb, sg->chip_len, N, start0, dmin, dstep, nd, f - u * sg->bin_hz, D, E, inside);
  float work[kBatch * NV_MAX_CHIPS];
  int wi[kBatch];
  for (int j = 1 - u; j <= u; ++j) {
    measure_batch(bb, sg->chip_len, N, start0, dmin, dstep, nd, f + j * sg->bin_hz, D, work, wi);
    for (int i = 0; i < nd; ++i)
      for (int k = 0; k < N; ++k)
        if (E[i * NV_MAX_CHIPS + k] >= 0) E[i * NV_MAX_CHIPS + k] += work[i * NV_MAX_CHIPS + k];
  }
}

// Overwrites `best` with a measured hypothesis.
void take_hyp(const nv_specgram* sg, int start, double freq_offset, double drift, double metric,
              double noise, int inside, const float* energy, const float* soft,
              nv_hypothesis* best) {
  best->start = start;
  best->freq_offset = freq_offset;
  best->drift = drift;
  best->score = metric;
  best->noise = noise;
  best->chips_in = inside;
  best->soft_scale = sg->soft_scale;
  best->spread_dof = sg->spread_dof;
  best->nchips = sg->nchips;
  std::memcpy(best->energy, energy, sizeof(float) * sg->nchips);
  std::memcpy(best->soft, soft, sizeof(float) * sg->nsoft);
}

// Measures one hypothesis; replaces `best` when its metric is strictly higher.
void try_hyp(const nv_baseband* bb, const nv_specgram* sg, int start, double freq_offset,
             double drift, int min_chips, nv_hypothesis* best) {
  float energy[NV_MAX_CHIPS];
  float soft[NV_MAX_SOFT];
  const double noise = nv_noise_at(sg, freq_offset);
  const int inside = nv_chip_energies_sp(bb, sg, start, freq_offset, drift, energy);
  if (inside < min_chips) return;
  energies_to_soft(energy, sg->nsoft, noise, sg->soft_scale, soft);
  const double metric = frame_metric(sg, soft);
  if (metric > best->score)
    take_hyp(sg, start, freq_offset, drift, metric, noise, inside, energy, soft, best);
}

// One refinement stage over time offsets d = -dmax, -dmax + dstep, ... <= dmax
// around `s0` and frequencies f0 + i fstep (|i| <= ni) at drift D, tried in
// the order d outer, i inner, each replacing `best` when strictly better.
// The offsets of one frequency are measured together; the winner is copied
// from the batch that measured it.
void refine_stage(const nv_baseband* bb, const nv_specgram* sg, long long s0, int dmax, int dstep,
                  double f0, double fstep, int ni, double D, int min_chips, nv_hypothesis* best) {
  const int nd = 2 * dmax / dstep + 1;
  constexpr int kMaxFreq = 9;
  if (ni > (kMaxFreq - 1) / 2) return;
  double metric[kMaxFreq][kBatch];
  bool valid[kMaxFreq][kBatch];
  float E[kBatch * NV_MAX_CHIPS];
  float soft[NV_MAX_SOFT];
  int inside[kBatch];
  for (int c0 = 0; c0 < nd; c0 += kBatch) {  // chunks of offsets
    const int nc = std::min(kBatch, nd - c0);
    const int dmin = -dmax + c0 * dstep;
    for (int i = -ni; i <= ni; ++i) {
      const double f = f0 + i * fstep;
      measure_batch_sp(bb, sg, s0, dmin, dstep, nc, f, D, E, inside);
      const double noise = nv_noise_at(sg, f);
      for (int j = 0; j < nc; ++j) {
        valid[i + ni][j] = inside[j] >= min_chips;
        if (!valid[i + ni][j]) continue;
        energies_to_soft(E + j * NV_MAX_CHIPS, sg->nsoft, noise, sg->soft_scale, soft);
        metric[i + ni][j] = frame_metric(sg, soft);
      }
    }
    int bj = -1, bi = 0;
    for (int j = 0; j < nc; ++j)
      for (int i = -ni; i <= ni; ++i)
        if (valid[i + ni][j] && metric[i + ni][j] > best->score) {
          best->score = metric[i + ni][j];
          bj = j;
          bi = i;
        }
    if (bj < 0) continue;
    const long long start = s0 + dmin + static_cast<long long>(bj) * dstep;
    const double f = f0 + bi * fstep;
    measure_batch_sp(bb, sg, start, 0, 1, 1, f, D, E, inside);
    const double noise = nv_noise_at(sg, f);
    energies_to_soft(E, sg->nsoft, noise, sg->soft_scale, soft);
    // The record keeps the metric of its own soft values (the slid window
    // sums agree with a fresh measurement to rounding).
    take_hyp(sg, static_cast<int>(start), f, D, frame_metric(sg, soft), noise, inside[0], E, soft,
             best);
  }
}

int min_chips_for(double missing_frac, int nchips) {
  const double m = std::ceil((1.0 - missing_frac) * nchips);
  if (!(m > -1e9)) return INT_MIN;  // NaN or hugely negative: no requirement
  if (m > 1e9) return INT_MAX;
  return static_cast<int>(m);
}

bool frame_ok(const nv_specgram* sg) {
  return sg && sg->chip_len > 0 && sg->nchips >= 1 && sg->nchips <= NV_MAX_CHIPS &&
         sg->nsoft >= 0 && sg->nsoft <= NV_MAX_SOFT && 2 * sg->nsoft + 1 <= sg->nchips &&
         sg->bin_hz > 0;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------------ */
/* Chip spectrogram                                                          */

int nv_spectrogram(const struct nv_baseband* bb, double chip, double tol, double spread_hz,
                   nv_specgram* sg) {
  if (!sg) return -1;
  std::memset(sg, 0, sizeof *sg);
  if (!bb || !bb->data || !(bb->rate > 0) || !(chip > 0) || std::isnan(tol)) return -1;
  const double rl = bb->rate * chip;
  if (!(rl < static_cast<double>(INT_MAX / 8))) return -1;
  const int L = static_cast<int>(std::lround(rl));
  if (L <= 3 || std::fabs(rl - L) > 1e-6 || bb->count < L) return -1;

  const int hop = (L % 16 == 0) ? L / 16 : 1;
  const int spc = L / hop;
  const int m = L <= 512 ? 4 : 2;
  const int o = L <= 512 ? 32 : 16;
  const int N = m * L;
  const double bin_hz = bb->rate / N;

  long u = 0;
  if (spread_hz > 0) {
    const double uw = std::min(spread_hz * 0.5 / bin_hz, static_cast<double>(N));
    u = std::max(static_cast<long>(m), std::lround(uw));
  }
  const double vd = std::ceil((2.0 / chip + tol) / bin_hz);
  const long v = static_cast<long>(std::clamp(vd, -2.0 * N, 2.0 * N));
  long W = v + o;
  if (2 * (u + v + o) >= N) W = (N - 1) / 2 - u;
  if (W <= 0) return -1;

  const int nbins = static_cast<int>(2 * W + 1);
  const int P = (bb->count - L) / hop + 1;
  const long nw = W + u;  // bin offsets -nw ... +nw are measured

  try {
    c_array<float> power = c_alloc<float>(static_cast<std::size_t>(P) * nbins);
    c_array<float> noise = c_alloc<float>(nbins);
    // Positions are transformed in batches of kFftBatch through one plan.
    const std::size_t NB = static_cast<std::size_t>(N) * kFftBatch;
    nv_fftw_array<fftw_complex> in = nv_fftw_alloc<fftw_complex>(NB);
    nv_fftw_array<fftw_complex> out = nv_fftw_alloc<fftw_complex>(NB);
    c_array<float> raw = c_alloc<float>(2 * nw + 1);
    if (!power || !noise || !in || !out || !raw) return -1;
    std::memset(in.get(), 0, sizeof(fftw_complex) * NB);
    nv_plan plan = nv_make_plan([&] {
      int n[1] = {N};
      return fftw_plan_many_dft(1, n, kFftBatch, in.get(), nullptr, 1, N, out.get(), nullptr, 1, N,
                                FFTW_FORWARD, FFTW_ESTIMATE);
    });
    if (!plan) return -1;

    // Chip-long energies at every position; the zero fill behind the L
    // samples of each transform stays untouched because the transform is
    // out of place.
    const fftw_complex* x = bb->data;
    for (int p0 = 0; p0 < P; p0 += kFftBatch) {
      const int nb = std::min(kFftBatch, P - p0);
      for (int t = 0; t < nb; ++t)
        std::memcpy(in.get() + static_cast<std::size_t>(t) * N,
                    x + static_cast<std::size_t>(p0 + t) * hop, sizeof(fftw_complex) * L);
      plan.execute();
      for (int t = 0; t < nb; ++t) {
        const fftw_complex* X = out.get() + static_cast<std::size_t>(t) * N;
        float* r = raw.get();
        for (long j = -nw; j < 0; ++j) {
          const fftw_complex& c = X[N + j];
          r[j + nw] = static_cast<float>(c[0] * c[0] + c[1] * c[1]);
        }
        for (long j = 0; j <= nw; ++j) {
          const fftw_complex& c = X[j];
          r[j + nw] = static_cast<float>(c[0] * c[0] + c[1] * c[1]);
        }
        float* row = power.get() + static_cast<std::size_t>(p0 + t) * nbins;
        if (u == 0) {
          std::memcpy(row, r, sizeof(float) * nbins);
        } else {
          double sum = 0.0;
          for (long i = 0; i <= 2 * u; ++i) sum += r[i];
          row[0] = static_cast<float>(sum);
          for (int b = 1; b < nbins; ++b) {
            sum += static_cast<double>(r[b + 2 * u] - r[b - 1]);
            row[b] = static_cast<float>(sum);
          }
        }
      }
    }
    plan.reset();
    in.reset();
    out.reset();
    raw.reset();

    // Noise level per bin: median over up to 4000 evenly spread positions,
    // then a median across neighbouring bins.
    const int K = std::min(P, kNoiseSamples);
    c_array<float> cols = c_alloc<float>(static_cast<std::size_t>(K) * nbins);
    c_array<float> scratch = c_alloc<float>(std::max(K, 2 * o + 1));
    c_array<float> level = c_alloc<float>(nbins);
    if (!cols || !scratch || !level) return -1;
    // Bin-major copy of the sampled rows, built in blocks of 16 rows so that
    // every write run is contiguous.
    for (int j0 = 0; j0 < K; j0 += 16) {
      const int nj = std::min(16, K - j0);
      const float* rows[16];
      for (int t = 0; t < nj; ++t) {
        const int j = j0 + t;
        const long long pos =
            (P == 1 || K == 1) ? 0 : static_cast<long long>(j) * (P - 1) / (K - 1);
        rows[t] = power.get() + static_cast<std::size_t>(pos) * nbins;
      }
      for (int b = 0; b < nbins; ++b) {
        float* dst = cols.get() + static_cast<std::size_t>(b) * K + j0;
        for (int t = 0; t < nj; ++t) dst[t] = rows[t][b];
      }
    }
    for (int b = 0; b < nbins; ++b)
      level[b] = static_cast<float>(
          median_of(cols.get() + static_cast<std::size_t>(b) * K, K, scratch.get()) / kLn2);
    cols.reset();
    for (int b = 0; b < nbins; ++b) {
      const int lo = std::max(0, b - o), hi = std::min(b + o, nbins - 1);
      float lv = median_of(level.get() + lo, hi - lo + 1, scratch.get());
      noise[b] = lv > 0 ? lv : 1e-30f;
    }
    for (int p = 0; p < P; ++p) {
      float* row = power.get() + static_cast<std::size_t>(p) * nbins;
      const float* nz = noise.get();
      for (int b = 0; b < nbins; ++b) {
        const float val = row[b] / nz[b];
        row[b] = val < kMapMax ? val : kMapMax;
      }
    }

    double J = 1.0, dof = 1.0;
    if (u > 0) {
      dof = static_cast<double>(2 * u + 1) / m;
      // Noise rescale J: the summed bins of spread mode scatter less about
      // their level than a single power does, so soft values and map
      // contrasts would come out too small against the noise. J is the ratio
      // of the median absolute deviation of an unspread noise map (asinh 1/2
      // for an exponential power of mean 1) to that of this map, measured on
      // up to 200000 evenly sampled values; both statistics are robust to the
      // few cells a carrier occupies. J = 1 reproduces the unspread scale.
      // With no more than one chip of positions the values are too strongly
      // correlated to measure a scatter, and J stays 1.
      if (P > spc) {
        const int rows = std::max(1, std::min(P, static_cast<int>(kScoreSamples / nbins)));
        const std::size_t n = static_cast<std::size_t>(rows) * nbins;
        c_array<float> vals = c_alloc<float>(n);
        c_array<float> work = c_alloc<float>(n);
        if (!vals || !work) return -1;
        for (int j = 0; j < rows; ++j) {
          const long long pos = rows == 1 ? 0 : static_cast<long long>(j) * (P - 1) / (rows - 1);
          std::memcpy(vals.get() + static_cast<std::size_t>(j) * nbins,
                      power.get() + static_cast<std::size_t>(pos) * nbins, sizeof(float) * nbins);
        }
        const float med = median_of(vals.get(), static_cast<int>(n), work.get());
        for (std::size_t i = 0; i < n; ++i) vals[i] = std::fabs(vals[i] - med);
        const double mad = median_of(vals.get(), static_cast<int>(n), work.get());
        if (mad > 0 && std::isfinite(mad)) J = kExpMad / mad;
        if (!(J > 0) || !std::isfinite(J)) J = 1.0;
      }
      if (J != 1.0) {
        const std::size_t n = static_cast<std::size_t>(P) * nbins;
        float* pw = power.get();
        for (std::size_t i = 0; i < n; ++i)
          pw[i] = static_cast<float>((static_cast<double>(pw[i]) - 1.0) * J + 1.0);
      }
    }

    sg->chip = chip;
    sg->rate = bb->rate;
    sg->chip_len = L;
    sg->steps_per_chip = spc;
    sg->hop = hop;
    sg->nfft = N;
    sg->bin_hz = bin_hz;
    sg->nbins = nbins;
    sg->half_bins = static_cast<int>(W);
    sg->npos = P;
    sg->power = power.release();
    sg->noise = noise.release();
    sg->spread = static_cast<int>(u);
    sg->soft_scale = J;
    sg->spread_dof = dof;
    sg->nsoft = 119;
    sg->nchips = 239;
    sg->ops = nullptr;
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void nv_spectrogram_free(nv_specgram* sg) {
  if (!sg) return;
  std::free(sg->power);
  std::free(sg->noise);
  std::memset(sg, 0, sizeof *sg);
}

int cmp_float(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

float median_of(const float* values, int n, float* scratch) {
  if (n <= 0 || !values || !scratch) return 0.0f;
  std::copy(values, values + n, scratch);
  const int mid = n / 2;
  std::nth_element(scratch, scratch + mid, scratch + n);
  const float upper = scratch[mid];
  if (n % 2) return upper;
  const float lower = *std::max_element(scratch, scratch + mid);
  return (upper + lower) * 0.5f;
}

/* ------------------------------------------------------------------------ */
/* Candidate search                                                          */

int nv_find_candidates(const nv_specgram* sg, double t_min, double t_max, double tol,
                       double missing_frac, double nsigma, int max_out, nv_candidate* out,
                       double* median_out, double* sigma_out) {
  if (!sg || !sg->power || sg->npos <= 0 || sg->nbins <= 0 || sg->hop <= 0 || !(sg->rate > 0) ||
      sg->steps_per_chip <= 0 || sg->nsoft < 1 || sg->nchips < 3 || !(sg->bin_hz > 0))
    return 0;
  const int spc = sg->steps_per_chip, nch = sg->nchips, nsoft = sg->nsoft;
  const long long npos = sg->npos;
  if (!out) max_out = 0;
  double mf = missing_frac;
  if (!(mf > 0)) mf = 0;
  if (mf > 0.5) mf = 0.5;
  const long long slack = static_cast<long long>(std::floor(mf * nch)) * spc;
  const long long span = static_cast<long long>(nch - 1) * spc;

  // Frame starts, in positions; NaN limits leave that side open.
  const double plo = std::fmax(static_cast<double>(-slack), std::ceil(t_min * sg->rate / sg->hop));
  const double phi = std::fmin(static_cast<double>(npos - 1 - span + slack),
                               std::floor(t_max * sg->rate / sg->hop));
  if (!(plo <= phi)) return 0;
  const long long p_lo = static_cast<long long>(plo), p_hi = static_cast<long long>(phi);
  const long long nstarts = p_hi - p_lo + 1;

  const double fd = std::floor(tol / sg->bin_hz);
  if (!(fd >= 0)) return 0;
  const int F = fd >= sg->half_bins ? sg->half_bins : static_cast<int>(fd);
  const int width = 2 * F + 1;
  const int col0 = sg->half_bins - F;
  const int nbins = sg->nbins;
  const float* power = sg->power;
  const bool plain = !(sg->ops && sg->ops->score_row);

  try {
    const std::size_t total = static_cast<std::size_t>(nstarts) * width;
    // Every row is written by the plain scorer; a family scorer adds to a
    // cleared row.
    std::unique_ptr<float[]> map(new float[total]);

    // The difference row of bit k of the frame starting at p is
    // G[q] = row(q + spc) - row(q) at q = p + (2k + 1) spc. Starts with the
    // same residue modulo 2 spc share one series of G rows, and the rows of
    // one start are consecutive in it: each start's difference block is a
    // contiguous run of nsoft rows, and plain scoring becomes a sliding sum.
    const long long period = 2LL * spc;
    // |G[q]| or G[q] over the searched columns; zero when a chip of the pair
    // lies outside the map.
    auto diff_row = [&](long long q, float* g, bool absolute) {
      if (q >= 0 && q + spc <= npos - 1) {
        const float* a = power + static_cast<std::size_t>(q) * nbins + col0;
        const float* b = power + static_cast<std::size_t>(q + spc) * nbins + col0;
        if (absolute)
          for (int c = 0; c < width; ++c) g[c] = std::fabs(b[c] - a[c]);
        else
          for (int c = 0; c < width; ++c) g[c] = b[c] - a[c];
      } else {
        std::fill(g, g + width, 0.0f);
      }
    };

    if (plain) {
      // Plain scoring: S(p) = sum_k |G[p + (2k+1) spc]|, so
      // S(p) = S(p - 2 spc) - |G[p - spc]| + |G[p + (2 nsoft - 1) spc]|.
      // One running sum per residue of p modulo 2 spc, in double precision,
      // updated while the starts are walked in order: every step reads four
      // map rows in sequence and nothing larger than the running sums is kept.
      const long long nres = std::min(period, nstarts);
      std::vector<double> acc(static_cast<std::size_t>(nres) * width, 0.0);
      std::vector<float> gin(width), gout(width);
      for (long long t = 0; t < nstarts; ++t) {
        const long long p = p_lo + t;
        double* ac = acc.data() + static_cast<std::size_t>(t % period) * width;
        if (t < period) {
          for (int k = 0; k < nsoft; ++k) {
            diff_row(p + (2LL * k + 1) * spc, gin.data(), true);
            for (int c = 0; c < width; ++c) ac[c] += gin[c];
          }
        } else {
          diff_row(p - spc, gout.data(), true);
          diff_row(p + (2LL * nsoft - 1) * spc, gin.data(), true);
          for (int c = 0; c < width; ++c)
            ac[c] += static_cast<double>(gin[c]) - static_cast<double>(gout[c]);
        }
        float* row = map.get() + static_cast<std::size_t>(t) * width;
        for (int c = 0; c < width; ++c) row[c] = static_cast<float>(ac[c]);
      }
    } else {
      // Family scoring needs each start's nsoft difference rows contiguous.
      // Starts with the same residue modulo 2 spc share one series of G rows
      // in which the rows of one start are consecutive, so each start's
      // block is a run of the series.
      const long long maxnj = (nstarts + period - 1) / period;
      std::vector<float> G(static_cast<std::size_t>(maxnj + nsoft - 1) * width);
      std::vector<float> s1(width), s2(width);
      const long long nres = std::min(period, nstarts);
      for (long long r = 0; r < nres; ++r) {
        const long long nj = (nstarts - r + period - 1) / period;
        const long long ng = nj + nsoft - 1;
        for (long long i = 0; i < ng; ++i)
          diff_row(p_lo + r + spc + period * i, G.data() + static_cast<std::size_t>(i) * width,
                   false);
        for (long long j = 0; j < nj; ++j) {
          float* row = map.get() + static_cast<std::size_t>(r + period * j) * width;
          std::fill(row, row + width, 0.0f);
          sg->ops->score_row(G.data() + static_cast<std::size_t>(j) * width, width, row, s1.data(),
                             s2.data());
        }
      }
    }

    // Median and robust sigma of the map from up to 200000 evenly spread values.
    const std::size_t K = std::min<std::size_t>(total, kScoreSamples);
    std::vector<float> samp(K), work(K);
    {
      // Element trunc(j total / K), stepped without a division per sample.
      const std::size_t q = total / K, r = total % K;
      std::size_t idx = 0, rem = 0;
      for (std::size_t j = 0; j < K; ++j) {
        samp[j] = map[idx];
        idx += q;
        rem += r;
        if (rem >= K) {
          rem -= K;
          ++idx;
        }
      }
    }
    const float med = median_of(samp.data(), static_cast<int>(K), work.data());
    for (std::size_t j = 0; j < K; ++j) samp[j] = std::fabs(samp[j] - med);
    double sigma = median_of(samp.data(), static_cast<int>(K), work.data()) * 1.4826;
    if (!(sigma > 0)) sigma = 1e-9;
    if (median_out) *median_out = med;
    if (sigma_out) *sigma_out = sigma;

    // Local maxima at or above the threshold; equal neighbours do not
    // suppress each other.
    const float thr = static_cast<float>(med + nsigma * sigma);
    struct peak {
      float score;
      int step, bin;
    };
    std::vector<peak> list;
    list.reserve(256);
    // Largest neighbour of every cell from the three-cell maxima of the rows
    // above and below and the two side cells, computed row by row without
    // branches; a cell qualifies when it reaches both it and the threshold.
    constexpr float kNone = -std::numeric_limits<float>::infinity();
    std::vector<float> h_prev(width, kNone), h_next(width), nbmax(width);
    std::vector<unsigned char> flags(width);
    auto hmax3 = [&](const float* r, float* h) {
      if (width == 1) {
        h[0] = r[0];
        return;
      }
      h[0] = std::max(r[0], r[1]);
      for (int c = 1; c + 1 < width; ++c) h[c] = std::max(std::max(r[c - 1], r[c]), r[c + 1]);
      h[width - 1] = std::max(r[width - 2], r[width - 1]);
    };
    for (long long p = 0; p < nstarts; ++p) {
      const float* row = map.get() + static_cast<std::size_t>(p) * width;
      if (p + 1 < nstarts)
        hmax3(row + width, h_next.data());
      else
        std::fill(h_next.begin(), h_next.end(), kNone);
      float* nb = nbmax.data();
      for (int c = 0; c < width; ++c) nb[c] = std::max(h_prev[c], h_next[c]);
      for (int c = 1; c < width; ++c) nb[c] = std::max(nb[c], row[c - 1]);
      for (int c = 0; c + 1 < width; ++c) nb[c] = std::max(nb[c], row[c + 1]);
      hmax3(row, h_prev.data());  // for the next row
      unsigned char* fl = flags.data();
      for (int c = 0; c < width; ++c) fl[c] = (row[c] >= thr) & (row[c] >= nb[c]);
      for (int c = 0; c < width; ++c) {
        if (!fl[c]) continue;
        const float v = row[c];
        list.push_back({v, static_cast<int>(p_lo + p), col0 + c});
      }
    }
    map.reset();

    // Best first, each taken unless a taken one lies within 7 chips and
    // 2 / chip Hz. The list is drawn from a heap in descending score, so only
    // as much of it is ordered as the selection reaches (equal scores come in
    // no defined order, as with a sort).
    const auto lower = [](const peak& a, const peak& b) { return a.score < b.score; };
    std::make_heap(list.begin(), list.end(), lower);
    const double dt_lim = 7.0 * sg->chip, df_lim = 2.0 / sg->chip;
    std::vector<nv_candidate> taken;
    for (auto end = list.end(); end != list.begin() && static_cast<int>(taken.size()) < max_out;) {
      std::pop_heap(list.begin(), end, lower);
      --end;
      nv_candidate c;
      c.step = end->step;
      c.bin = end->bin;
      c.time = static_cast<double>(c.step) * sg->hop / sg->rate;
      c.freq_offset = (c.bin - sg->half_bins) * sg->bin_hz;
      c.score = end->score;
      c.z = (end->score - med) / sigma;
      bool near = false;
      for (const nv_candidate& t : taken)
        if (std::fabs(c.time - t.time) <= dt_lim &&
            std::fabs(c.freq_offset - t.freq_offset) <= df_lim) {
          near = true;
          break;
        }
      if (!near) taken.push_back(c);
    }
    if (!taken.empty()) std::copy(taken.begin(), taken.end(), out);
    return static_cast<int>(taken.size());
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

/* ------------------------------------------------------------------------ */
/* Chip energies and refinement                                              */

void nv_spec_frame(nv_specgram* sg, int nsoft, const nv_code_ops* ops) {
  if (!sg) return;
  nsoft = std::clamp(nsoft, 0, static_cast<int>(NV_MAX_SOFT));
  sg->nsoft = nsoft;
  sg->nchips = 2 * nsoft + 1;
  sg->ops = ops;
}

int nv_chip_energies(const struct nv_baseband* bb, int chip_len, int nchips, int start,
                     double freq_offset, double drift, float* energy) {
  if (!energy || nchips <= 0) return 0;
  float E[NV_MAX_CHIPS];
  int inside = 0, total = 0;
  // Frames longer than the largest one are measured in pieces of whole chips
  // with the frame middle kept.
  for (int k0 = 0; k0 < nchips; k0 += NV_MAX_CHIPS) {
    const int n = std::min(static_cast<int>(NV_MAX_CHIPS), nchips - k0);
    if (n == nchips) {
      measure_batch(bb, chip_len, n, start, 0, 1, 1, freq_offset, drift, E, &inside);
    } else {
      // Piece middle relative to the whole frame's middle.
      const double shift =
          (k0 + 0.5 * n - 0.5 * nchips) * chip_len / (bb && bb->rate > 0 ? bb->rate : 1.0);
      measure_batch(bb, chip_len, n, start + static_cast<long long>(k0) * chip_len, 0, 1, 1,
                    freq_offset + drift * shift, drift, E, &inside);
    }
    std::memcpy(energy + k0, E, sizeof(float) * n);
    total += inside;
  }
  return total;
}

int nv_chip_energies_sp(const struct nv_baseband* bb, const nv_specgram* sg, int start,
                        double freq_offset, double drift, float* energy) {
  if (!sg || !energy) return 0;
  const int n = std::clamp(sg->nchips, 0, static_cast<int>(NV_MAX_CHIPS));
  if (sg->spread <= 0)
    return nv_chip_energies(bb, sg->chip_len, n, start, freq_offset, drift, energy);
  const int u = sg->spread;
  const int inside =
      nv_chip_energies(bb, sg->chip_len, n, start, freq_offset - u * sg->bin_hz, drift, energy);
  float work[NV_MAX_CHIPS];
  for (int i = 1 - u; i <= u; ++i) {
    nv_chip_energies(bb, sg->chip_len, n, start, freq_offset + i * sg->bin_hz, drift, work);
    for (int k = 0; k < n; ++k)
      if (energy[k] >= 0) energy[k] += work[k];
  }
  return inside;
}

void energies_to_soft(const float* energy, int nsoft, double noise, double scale, float* soft) {
  for (int k = 0; k < nsoft; ++k) {
    const float a = energy[2 * k + 1], b = energy[2 * k + 2];
    if (a < 0 || b < 0) {
      soft[k] = 0.0f;
      continue;
    }
    const float d = b - a;
    // Held within +/-1e30: a noise level of 1e-30 (a band of digital
    // silence) would otherwise turn any energy difference into inf.
    const double v = static_cast<double>(d) / noise * scale;
    soft[k] = static_cast<float>(std::clamp(v, -kSoftMax, kSoftMax));
  }
}

double nv_noise_at(const nv_specgram* sg, double freq_offset) {
  if (!sg || !sg->noise || sg->nbins <= 0 || !(sg->bin_hz > 0)) return 1e-30;
  const double x = freq_offset / sg->bin_hz;
  long bin = std::isfinite(x) ? std::lround(std::clamp(x, -1e9, 1e9)) + sg->half_bins : 0;
  bin = std::clamp(bin, 0L, static_cast<long>(sg->nbins - 1));
  return sg->noise[bin];
}

int nv_refine(const struct nv_baseband* bb, const nv_specgram* sg, const nv_candidate* cand,
              double drift_limit, double missing_frac, nv_hypothesis* out) {
  if (!bb || !cand || !out || !frame_ok(sg) || sg->hop <= 0) return -1;
  const int hop = sg->hop;
  const int N = sg->nchips;
  const double b = sg->bin_hz;
  const int min_chips = min_chips_for(missing_frac, N);
  nv_hypothesis best;
  std::memset(&best, 0, sizeof best);
  best.score = -1e300;

  const int t1 = hop >= 4 ? hop / 4 : 1;
  const long long base = static_cast<long long>(cand->step) * hop;
  if (base - hop < INT_MIN || base + hop > INT_MAX) return -1;
  const int start0 = static_cast<int>(base);
  // Stage 1: time and frequency, no drift.
  refine_stage(bb, sg, start0, hop, t1, cand->freq_offset, b * 0.25, 4, 0.0, min_chips, &best);
  if (best.score <= -1e299) return -1;

  // Stage 2: drift in steps that move the frequency by half a bin over the
  // frame, at most 12 each side.
  if (drift_limit > 0) {
    double delta = 0.5 * b / (N * sg->chip);
    double nd = std::ceil(drift_limit / delta);
    int n = 12;
    if (nd > 12 || !(nd >= 0)) {
      delta = drift_limit / 12;
    } else {
      n = static_cast<int>(nd);
    }
    const int s1 = best.start;
    const double f1 = best.freq_offset;
    for (int k = -n; k <= n; ++k) {
      if (k == 0) continue;
      for (int i = -2; i <= 2; ++i)
        try_hyp(bb, sg, s1, f1 + i * b * 0.25, k * delta, min_chips, &best);
    }
  }

  // Stage 3: fine time and frequency at the drift found.
  const int t2 = t1 > 3 ? t1 / 4 : 1;
  const int s2 = best.start;
  const double f2 = best.freq_offset, d2 = best.drift;
  refine_stage(bb, sg, s2, t1, t2, f2, b * 0.0625, 2, d2, min_chips, &best);

  *out = best;
  return 0;
}

int nv_fit_shift(const struct nv_baseband* bb, const nv_specgram* sg, const nv_hypothesis* hyp,
                 int shift, double missing_frac, nv_hypothesis* out) {
  if (!bb || !hyp || !out || !frame_ok(sg)) return -1;
  const int min_chips = min_chips_for(missing_frac, sg->nchips);
  const long long start = hyp->start + static_cast<long long>(shift) * sg->chip_len;
  if (start < INT_MIN || start > INT_MAX) return -1;
  *out = *hyp;
  out->start = static_cast<int>(start);
  out->chips_in =
      nv_chip_energies_sp(bb, sg, out->start, hyp->freq_offset, hyp->drift, out->energy);
  if (out->chips_in < min_chips) return -1;
  energies_to_soft(out->energy, sg->nsoft, hyp->noise, sg->soft_scale, out->soft);
  out->score = frame_metric(sg, out->soft);
  return 0;
}

/* ------------------------------------------------------------------------ */
/* SNR                                                                       */

double nv_estimate_snr(const nv_hypothesis* hyp, const unsigned char* pattern, double chip) {
  if (!hyp || !pattern || !(chip > 0) || hyp->nchips <= 0) return -99.0;
  const int n = std::min(hyp->nchips, static_cast<int>(NV_MAX_CHIPS));
  double on = 0, off = 0;
  int non = 0, noff = 0;
  for (int k = 0; k < n; ++k) {
    const float e = hyp->energy[k];
    if (!(e >= 0)) continue;
    if (pattern[k]) {
      on += e;
      ++non;
    } else {
      off += e;
      ++noff;
    }
  }
  if (non == 0 || noff == 0) return -99.0;
  on /= non;
  off /= noff;
  if (!(off > 0)) return -99.0;  // no noise at all: nothing to compare with
  double rho = (on - off) / off;
  if (hyp->spread_dof > 0) rho *= hyp->spread_dof;
  return snr_from_ratio(rho, chip);
}

double nv_estimate_snr_bb(const struct nv_baseband* bb, const nv_specgram* sg,
                          const nv_hypothesis* hyp, const unsigned char* pattern, double chip) {
  if (!bb || !bb->data || !sg || !hyp || !pattern || !(chip > 0) || !(bb->rate > 0)) return -99.0;
  const int L = sg->chip_len;
  if (sg->spread > 0 || L <= 15) return nv_estimate_snr(hyp, pattern, chip);
  if (hyp->nchips <= 0) return -99.0;
  const int n = std::min(hyp->nchips, static_cast<int>(NV_MAX_CHIPS));
  double on = 0;
  int non = 0;
  for (int k = 0; k < n; ++k)
    if (pattern[k] && hyp->energy[k] >= 0) {
      on += hyp->energy[k];
      ++non;
    }
  if (non == 0) return -99.0;
  on /= non;

  const double R = bb->rate;
  std::size_t ns = 0;
  c_array<float> samples = c_alloc<float>(static_cast<std::size_t>(L) * non);
  {
    nv_fftw_array<fftw_complex> r = nv_fftw_alloc<fftw_complex>(L);
    nv_fftw_array<fftw_complex> Y = nv_fftw_alloc<fftw_complex>(L);
    if (!samples || !r || !Y) return nv_estimate_snr(hyp, pattern, chip);
    nv_plan plan = nv_make_plan(
        [&] { return fftw_plan_dft_1d(L, r.get(), Y.get(), FFTW_FORWARD, FFTW_ESTIMATE); });
    if (!plan || n == 1) return nv_estimate_snr(hyp, pattern, chip);
    const double tmid = (hyp->start + 0.5 * static_cast<double>(n) * L) / R;
    for (int j = 1; j < n; ++j) {
      if (!pattern[j - 1] || !pattern[j] || !(hyp->energy[j - 1] >= 0) || !(hyp->energy[j] >= 0))
        continue;
      const long long w = hyp->start + static_cast<long long>(j - 1) * L + L / 2;
      if (w < 0 || w + L > bb->count) continue;
      const double f = hyp->freq_offset + hyp->drift * ((w + 0.5 * L) / R - tmid);
      const fftw_complex* x = bb->data + w;
      const double ang = -kTwoPi * f / R;
      const double sr = std::cos(ang), si = std::sin(ang);
      // Carrier fit a = mean of x[n] e^{-j2pi f n/R}.
      double ar = 0, ai = 0, wr = 1, wi = 0;
      for (int k = 0; k < L; ++k) {
        ar += x[k][0] * wr - x[k][1] * wi;
        ai += x[k][0] * wi + x[k][1] * wr;
        const double t = wr * sr - wi * si;
        wi = wr * si + wi * sr;
        wr = t;
      }
      ar /= L;
      ai /= L;
      // Residual x[n] - a e^{+j2pi f n/R}; the conjugate of the same factor.
      wr = 1;
      wi = 0;
      for (int k = 0; k < L; ++k) {
        r[k][0] = x[k][0] - (ar * wr + ai * wi);
        r[k][1] = x[k][1] - (ai * wr - ar * wi);
        const double t = wr * sr - wi * si;
        wi = wr * si + wi * sr;
        wr = t;
      }
      plan.execute();
      const double cd = f / R * L;
      const long c = std::isfinite(cd) ? std::lround(std::clamp(cd, -1e9, 1e9)) : 0;
      for (int q = 0; q < L; ++q) {
        long dm = (static_cast<long>(q) - c) % L;
        if (dm < 0) dm += L;
        const long dist = std::min(dm, L - dm);
        if (dist > 15) samples[ns++] = static_cast<float>(Y[q][0] * Y[q][0] + Y[q][1] * Y[q][1]);
      }
    }
  }
  if (ns < 200) return nv_estimate_snr(hyp, pattern, chip);
  float* s = samples.get();
  std::nth_element(s, s + ns / 2, s + ns);
  const double noise = s[ns / 2] / kLn2;
  if (!(noise > 0)) return nv_estimate_snr(hyp, pattern, chip);
  return snr_from_ratio((on - noise) / noise, chip);
}

}  // extern "C"
