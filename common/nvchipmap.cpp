// nvchipmap: the chip spectrogram of a baseband, its noise levels and the
// frame family it is searched for.
#include "common/nvchipmap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/nvbb.h"
#include "common/nvsync_detail.h"

namespace {

using nv_sync_detail::c_alloc;
using nv_sync_detail::c_array;
using nv_sync_detail::kLn2;
using nv_sync_detail::kScoreSamples;

// Most positions the per-bin noise median looks at.
constexpr int kNoiseSamples = 4000;
// Positions per batch of the spectrogram's transforms.
constexpr int kFftBatch = 16;
// Normalised map values are held below this so that a bin whose noise level
// is 0 (digital silence) cannot put inf or NaN into the map.
constexpr float kMapMax = 1e30f;
// Median absolute deviation of an exponential power of mean 1: asinh(1/2).
// An unspread, noise-normalised map scatters this much about its median.
constexpr double kExpMad = 0.48121182505960347;

// Sizes of a chip spectrogram.
struct chip_geometry {
  int L;          // samples per chip
  int hop, spc;   // samples between positions, positions per chip
  int m, o;       // transform length in chips, noise-median half-width in bins
  int N;          // transform length
  double bin_hz;  // rate / N
  long u;         // spread-mode half-width in bins; 0 = off
  long W;         // bins each side of the centre
  int nbins, P;   // bins, positions
  long nw;        // bin offsets -nw ... +nw are measured
};

// The sizes for chips of `chip` s on `bb`, searching +/- tol Hz with spread
// width spread_hz. False when the chip is not a whole number (>= 4) of
// samples, the baseband is shorter than a chip or the band does not fit.
bool geometry_of(const nv_baseband* bb, double chip, double tol, double spread_hz,
                 chip_geometry* g) {
  const double rl = bb->rate * chip;
  if (!(rl < static_cast<double>(INT_MAX / 8))) return false;
  const int L = static_cast<int>(std::lround(rl));
  if (L <= 3 || std::fabs(rl - L) > 1e-6 || bb->count < L) return false;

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
  if (W <= 0) return false;

  *g = chip_geometry{
      L,    hop, spc, m, o, N, bin_hz, u, W, static_cast<int>(2 * W + 1), (bb->count - L) / hop + 1,
      W + u};
  return true;
}

// Chip-long energies at every position into `power` (P x nbins), summed
// over the spread bins in spread mode. False when memory runs out.
bool chip_energies(const nv_baseband* bb, const chip_geometry& g, float* power) {
  const int N = g.N, L = g.L, P = g.P, nbins = g.nbins;
  const long nw = g.nw, u = g.u;
  // Positions are transformed in batches of kFftBatch through one plan.
  const std::size_t NB = static_cast<std::size_t>(N) * kFftBatch;
  nv_fftw_array<fftw_complex> in = nv_fftw_alloc<fftw_complex>(NB);
  nv_fftw_array<fftw_complex> out = nv_fftw_alloc<fftw_complex>(NB);
  c_array<float> raw = c_alloc<float>(2 * nw + 1);
  if (!in || !out || !raw) return false;
  std::memset(in.get(), 0, sizeof(fftw_complex) * NB);
  nv_plan plan = nv_make_plan([&] {
    int n[1] = {N};
    return fftw_plan_many_dft(1, n, kFftBatch, in.get(), nullptr, 1, N, out.get(), nullptr, 1, N,
                              FFTW_FORWARD, FFTW_ESTIMATE);
  });
  if (!plan) return false;

  // The zero fill behind the L samples of each transform stays untouched
  // because the transform is out of place.
  const fftw_complex* x = bb->data;
  for (int p0 = 0; p0 < P; p0 += kFftBatch) {
    const int nb = std::min(kFftBatch, P - p0);
    for (int t = 0; t < nb; ++t)
      std::memcpy(in.get() + static_cast<std::size_t>(t) * N,
                  x + static_cast<std::size_t>(p0 + t) * g.hop, sizeof(fftw_complex) * L);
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
      float* row = power + static_cast<std::size_t>(p0 + t) * nbins;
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
  return true;
}

// Noise level per bin into `noise`: median over up to 4000 evenly spread
// positions, then a median across neighbouring bins. False when memory runs
// out.
bool noise_levels(const chip_geometry& g, const float* power, float* noise) {
  const int P = g.P, nbins = g.nbins, o = g.o;
  const int K = std::min(P, kNoiseSamples);
  c_array<float> cols = c_alloc<float>(static_cast<std::size_t>(K) * nbins);
  c_array<float> scratch = c_alloc<float>(std::max(K, 2 * o + 1));
  c_array<float> level = c_alloc<float>(nbins);
  if (!cols || !scratch || !level) return false;
  // Bin-major copy of the sampled rows, built in blocks of 16 rows so that
  // every write run is contiguous.
  for (int j0 = 0; j0 < K; j0 += 16) {
    const int nj = std::min(16, K - j0);
    const float* rows[16];
    for (int t = 0; t < nj; ++t) {
      const int j = j0 + t;
      const long long pos = (P == 1 || K == 1) ? 0 : static_cast<long long>(j) * (P - 1) / (K - 1);
      rows[t] = power + static_cast<std::size_t>(pos) * nbins;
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
  return true;
}

// Divides every map value by its bin's noise level, held below kMapMax.
void normalise(const chip_geometry& g, float* power, const float* noise) {
  for (int p = 0; p < g.P; ++p) {
    float* row = power + static_cast<std::size_t>(p) * g.nbins;
    for (int b = 0; b < g.nbins; ++b) {
      const float val = row[b] / noise[b];
      row[b] = val < kMapMax ? val : kMapMax;
    }
  }
}

// Noise rescale J of spread mode into *J_out, applied to the map: the summed
// bins of spread mode scatter less about their level than a single power
// does, so soft values and map contrasts would come out too small against
// the noise. J is the ratio of the median absolute deviation of an unspread
// noise map (asinh 1/2 for an exponential power of mean 1) to that of this
// map, measured on up to 200000 evenly sampled values; both statistics are
// robust to the few cells a carrier occupies. J = 1 reproduces the unspread
// scale. With no more than one chip of positions the values are too
// strongly correlated to measure a scatter, and J stays 1. False when
// memory runs out.
bool spread_rescale(const chip_geometry& g, float* power, double* J_out) {
  const int P = g.P, nbins = g.nbins;
  double J = 1.0;
  if (P > g.spc) {
    const int rows = std::max(1, std::min(P, static_cast<int>(kScoreSamples / nbins)));
    const std::size_t n = static_cast<std::size_t>(rows) * nbins;
    c_array<float> vals = c_alloc<float>(n);
    c_array<float> work = c_alloc<float>(n);
    if (!vals || !work) return false;
    for (int j = 0; j < rows; ++j) {
      const long long pos = rows == 1 ? 0 : static_cast<long long>(j) * (P - 1) / (rows - 1);
      std::memcpy(vals.get() + static_cast<std::size_t>(j) * nbins,
                  power + static_cast<std::size_t>(pos) * nbins, sizeof(float) * nbins);
    }
    const float med = median_of(vals.get(), static_cast<int>(n), work.get());
    for (std::size_t i = 0; i < n; ++i) vals[i] = std::fabs(vals[i] - med);
    const double mad = median_of(vals.get(), static_cast<int>(n), work.get());
    if (mad > 0 && std::isfinite(mad)) J = kExpMad / mad;
    if (!(J > 0) || !std::isfinite(J)) J = 1.0;
  }
  if (J != 1.0) {
    const std::size_t n = static_cast<std::size_t>(P) * nbins;
    for (std::size_t i = 0; i < n; ++i)
      power[i] = static_cast<float>((static_cast<double>(power[i]) - 1.0) * J + 1.0);
  }
  *J_out = J;
  return true;
}

}  // namespace

extern "C" {

int nv_spectrogram(const struct nv_baseband* bb, double chip, double tol, double spread_hz,
                   nv_specgram* sg) {
  if (!sg) return -1;
  std::memset(sg, 0, sizeof *sg);
  if (!bb || !bb->data || !(bb->rate > 0) || !(chip > 0) || std::isnan(tol)) return -1;
  chip_geometry g;
  if (!geometry_of(bb, chip, tol, spread_hz, &g)) return -1;

  try {
    c_array<float> power = c_alloc<float>(static_cast<std::size_t>(g.P) * g.nbins);
    c_array<float> noise = c_alloc<float>(g.nbins);
    if (!power || !noise) return -1;
    if (!chip_energies(bb, g, power.get())) return -1;
    if (!noise_levels(g, power.get(), noise.get())) return -1;
    normalise(g, power.get(), noise.get());
    double J = 1.0, dof = 1.0;
    if (g.u > 0) {
      dof = static_cast<double>(2 * g.u + 1) / g.m;
      if (!spread_rescale(g, power.get(), &J)) return -1;
    }

    sg->chip = chip;
    sg->rate = bb->rate;
    sg->chip_len = g.L;
    sg->steps_per_chip = g.spc;
    sg->hop = g.hop;
    sg->nfft = g.N;
    sg->bin_hz = g.bin_hz;
    sg->nbins = g.nbins;
    sg->half_bins = static_cast<int>(g.W);
    sg->npos = g.P;
    sg->power = power.release();
    sg->noise = noise.release();
    sg->spread = static_cast<int>(g.u);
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

void nv_spec_frame(nv_specgram* sg, int nsoft, const nv_code_ops* ops) {
  if (!sg) return;
  nsoft = std::clamp(nsoft, 0, static_cast<int>(NV_MAX_SOFT));
  sg->nsoft = nsoft;
  sg->nchips = 2 * nsoft + 1;
  sg->ops = ops;
}

}  // extern "C"
