// nvrefine: chip energies of frame hypotheses on the baseband, their soft
// values, and the refinement of candidates in time, frequency and drift.
#include "common/nvrefine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/nvbb.h"
#include "common/nvsync_detail.h"

namespace {

using nv_sync_detail::kTwoPi;

constexpr double kSoftMax = 1e30;

double sum_abs_metric(const float* soft, int nsoft) {
  double m = 0.0;
  for (int k = 0; k < nsoft; ++k) m += std::fabs(static_cast<double>(soft[k]));
  return m;
}

double frame_metric(const nv_specgram* sg, const float* soft) {
  if (sg->ops && sg->ops->frame_metric) return sg->ops->frame_metric(soft);
  return sum_abs_metric(soft, sg->nsoft);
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

}  // extern "C"
