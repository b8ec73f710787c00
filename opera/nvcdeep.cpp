#include "opera/nvcdeep.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "common/nvbb.h"
#include "opera/nvcenc.h"

namespace {

constexpr int kBits = NVC_TX_BITS;
constexpr int kChips = NVC_CHIPS;

// Walsh index of each group of an entry's sign pattern, or -1 for a group
// whose seven signs are not a Walsh word (an entry not made by
// nvc_known_init); such an entry is correlated bit by bit.
bool entry_groups(const nvc_known& e, int* k) {
  for (int g = 0; g < NVC_GROUPS; ++g) {
    k[g] = -1;
    for (int w = 0; w < 8 && k[g] < 0; ++w) {
      bool same = true;
      for (int j = 0; j < NVC_WORD_CHIPS && same; ++j)
        same = (e.signs[NVC_GROUPS * j + g] > 0) == (NVC_WALSH[7 * w + j] != 0) &&
               e.signs[NVC_GROUPS * j + g] != 0;
      if (same) k[g] = w;
    }
    if (k[g] < 0) return false;
  }
  return true;
}

// Matched-filter statistic of chip energies against an entry's signs, over
// the bits whose two chips were both measured.
double deep_z(const float* energy, const signed char* signs) {
  double num = 0, den = 0;
  for (int i = 0; i < kBits; ++i) {
    const float a = energy[2 * i + 1], b = energy[2 * i + 2];
    if (a < 0 || b < 0) continue;
    const double d = static_cast<double>(b) - static_cast<double>(a);
    num += signs[i] * d;
    den += d * d;
  }
  return den > 0 ? num / std::sqrt(den) : 0.0;
}

// Measures one hypothesis for `entry` and keeps it in `best` when its Z is
// strictly higher.
void try_deep(const nv_baseband* bb, const nv_specgram* sg, const nvc_known* entry, int start,
              double freq_offset, double drift, int min_chips, nv_hypothesis* best) {
  float energy[NV_MAX_CHIPS];
  const int inside = nv_chip_energies_sp(bb, sg, start, freq_offset, drift, energy);
  if (inside < min_chips) return;
  const double z = deep_z(energy, entry->signs);
  if (!(z > best->score)) return;
  best->start = start;
  best->freq_offset = freq_offset;
  best->drift = drift;
  best->score = z;
  best->noise = nv_noise_at(sg, freq_offset);
  best->chips_in = inside;
  best->soft_scale = sg->soft_scale;
  best->spread_dof = sg->spread_dof;
  std::memcpy(best->energy, energy, sizeof(float) * kChips);
}

// Sort order of hits: descending z; equal z by callsign, step and bin so
// that the result does not depend on the sort.
bool hit_before(const nvc_deep_hit& a, const nvc_deep_hit& b) {
  if (a.z != b.z) return a.z > b.z;
  if (a.known_index != b.known_index) return a.known_index < b.known_index;
  if (a.step != b.step) return a.step < b.step;
  return a.bin < b.bin;
}

// 8-point Walsh-Hadamard transform in place, natural order:
// out[k] = sum over u of (-1)^parity(k & u) in[u].
inline void wht8(float* v[8], int n) {
  for (int h = 1; h < 8; h <<= 1)
    for (int a = 0; a < 8; a += 2 * h)
      for (int u = a; u < a + h; ++u) {
        float* x = v[u];
        float* y = v[u + h];
        for (int b = 0; b < n; ++b) {
          const float s = x[b] + y[b], d = x[b] - y[b];
          x[b] = s;
          y[b] = d;
        }
      }
}

// Four floats as one vector value (GCC vector extension; SSE on x86-64).
typedef float v4f __attribute__((vector_size(16)));

inline v4f load4(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Groups are summed in pairs (0+1, 2+3, ... 14+15) and then group 16: a
// pair's row is shared by every entry with the same two words there.
constexpr int kPairs = 8;

// Correlation sums of an entry: row[b] = its eight pair rows and the row
// of its group-16 word, added in that order. The row stride W is a
// multiple of 8; blocks of 8 bins are summed in vector registers. Returns
// whether any sum reaches lim[b].
bool walsh_row(const float* const* m, const float* lim, int W, float* row) {
  typedef int v4i __attribute__((vector_size(16)));
  v4i reach = {0, 0, 0, 0};
  for (int b0 = 0; b0 < W; b0 += 8) {
    v4f a = load4(m[0] + b0), b = load4(m[0] + b0 + 4);
    for (int q = 1; q <= kPairs; ++q) {
      a += load4(m[q] + b0);
      b += load4(m[q] + b0 + 4);
    }
    reach |= (a >= load4(lim + b0)) | (b >= load4(lim + b0 + 4));
    std::memcpy(row + b0, &a, sizeof a);
    std::memcpy(row + b0 + 4, &b, sizeof b);
  }
  return (reach[0] | reach[1] | reach[2] | reach[3]) != 0;
}

// The same bit by bit, for an entry whose signs are not Walsh words; d[i]
// is the difference row of bit i.
void direct_row(const float* const* d, const signed char* signs, int W, float* row) {
  std::fill(row, row + W, 0.0f);
  for (int i = 0; i < kBits; ++i) {
    const float sgn = signs[i];
    for (int b = 0; b < W; ++b) row[b] += sgn * d[i][b];
  }
}

// Noise statistics of one searched bin over the whole spectrogram: the
// mean and variance of its energies and the mean square of a bit's energy
// difference (chips one chip apart). Signals on the bin raise them, which
// only makes the search there more cautious.
struct bin_noise {
  double mean = 0, var = 0, diff2 = 0;
};

bin_noise noise_of_bin(const nv_specgram* sg, int bin) {
  bin_noise n;
  const long rows = sg->npos, spc = sg->steps_per_chip;
  double s = 0, s2 = 0, d2 = 0;
  for (long p = 0; p < rows; ++p) {
    const double e = sg->power[static_cast<size_t>(p) * sg->nbins + bin];
    s += e;
    s2 += e * e;
  }
  for (long p = 0; p + spc < rows; ++p) {
    const double d =
        static_cast<double>(sg->power[static_cast<size_t>(p + spc) * sg->nbins + bin]) -
        sg->power[static_cast<size_t>(p) * sg->nbins + bin];
    d2 += d * d;
  }
  n.mean = s / rows;
  n.var = std::max(0.0, s2 / rows - n.mean * n.mean);
  n.diff2 = rows > spc ? d2 / (rows - spc) : 0.0;
  return n;
}

// The band's noise where a frame would lie, against the whole recording: a
// weak frame barely touches the bins a few main lobes beside its carrier, so
// their chips over the frame's span show the noise it lies in, whatever the
// band does elsewhere (other modes' bursts, noise steps, a neighbour's
// keying). Robust figures: the median energy and the median absolute
// difference of two chips one chip apart, each against the same median over
// the whole spectrogram.
struct band_levels {
  double energy = 0, diff = 0;  // medians over the whole spectrogram
};

// Bins from kNearBins to kFarBins away from the carrier (1/(4 chip) wide,
// so 1.5 to 7.5 chip rates) make the local background.
constexpr int kNearBins = 6;
constexpr int kFarBins = 30;
// A bit's difference counts up to this many noise standard deviations:
// beyond it one chip's burst would outweigh dozens of bits.
constexpr double kClip = 3.0;

band_levels levels_of(const nv_specgram* sg) {
  band_levels r;
  const long rows = sg->npos, spc = sg->steps_per_chip;
  if (rows <= spc) return r;
  const long stride = std::max(1L, (rows - spc) / 2000);
  std::vector<float> e, d;
  for (long p = 0; p + spc < rows; p += stride)
    for (int b = 0; b < sg->nbins; ++b) {
      const float x = sg->power[static_cast<size_t>(p) * sg->nbins + b];
      const float y = sg->power[static_cast<size_t>(p + spc) * sg->nbins + b];
      e.push_back(x);
      d.push_back(std::fabs(y - x));
    }
  auto median = [](std::vector<float>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return static_cast<double>(v[v.size() / 2]);
  };
  r.energy = median(e);
  r.diff = median(d);
  return r;
}

// Local levels of the frame starting at `step` on `bin`, as ratios to the
// whole spectrogram's (energy, squared difference); 1 when there are too
// few background bins.
void local_levels(const nv_specgram* sg, long step, int bin, const band_levels& ref,
                  double* energy_ratio, double* diff2_ratio) {
  *energy_ratio = 1;
  *diff2_ratio = 1;
  if (!(ref.energy > 0) || !(ref.diff > 0)) return;
  const long spc = sg->steps_per_chip, rows = sg->npos;
  std::vector<float> e, d;
  e.reserve(2 * kBits * 2 * (kFarBins - kNearBins + 1));
  d.reserve(kBits * 2 * (kFarBins - kNearBins + 1));
  for (int i = 0; i < kBits; ++i) {
    const long p1 = step + (2L * i + 1) * spc, p2 = p1 + spc;
    if (p1 < 0 || p2 >= rows) continue;
    const float* r1 = sg->power + static_cast<size_t>(p1) * sg->nbins;
    const float* r2 = sg->power + static_cast<size_t>(p2) * sg->nbins;
    for (int k = kNearBins; k <= kFarBins; ++k)
      for (int side = -1; side <= 1; side += 2) {
        const int b = bin + side * k;
        if (b < 0 || b >= sg->nbins) continue;
        e.push_back(r1[b]);
        e.push_back(r2[b]);
        d.push_back(std::fabs(r2[b] - r1[b]));
      }
  }
  if (d.size() < 4 * kBits) return;
  std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  *energy_ratio = e[e.size() / 2] / ref.energy;
  const double q = d[d.size() / 2] / ref.diff;
  *diff2_ratio = q * q;
}

// Matched-filter statistic of the frame `signs` starting at `step` on `bin`:
// the correlation of the bits' energy differences with the signs, in
// standard deviations of noise alone. The noise is the bin's own over the
// whole recording, raised to the local background's where the band is
// louder around the frame than over the recording, and raised further
// where the frame's OFF chips, which hold no signal when the frame is
// really there, say it is higher still (another signal on the carrier):
// their mean above 1.15 times that level, or their variance above 1.6 times
// its variance, scales it up accordingly. A weak frame keeps its OFF chips
// at the noise, so only a frame in interference pays for the test. The
// evidence must also be spread over the frame: the same correlation with
// each bit's difference held to kClip standard deviations must reach the
// same level, so a few chips hit by bursts cannot carry it.
double guarded_z(const nv_specgram* sg, const signed char* signs, long step, int bin,
                 const bin_noise& bn, const band_levels& ref) {
  const long spc = sg->steps_per_chip, rows = sg->npos;
  double num = 0, off = 0, off2 = 0;
  int n = 0;
  float dif[kBits];
  for (int i = 0; i < kBits; ++i) {
    const long p1 = step + (2L * i + 1) * spc, p2 = p1 + spc;
    if (p1 < 0 || p2 >= rows) continue;
    const double a = sg->power[static_cast<size_t>(p1) * sg->nbins + bin];
    const double b = sg->power[static_cast<size_t>(p2) * sg->nbins + bin];
    num += signs[i] * (b - a);
    dif[n] = static_cast<float>(signs[i] * (b - a));
    const double o = signs[i] > 0 ? a : b;
    off += o;
    off2 += o * o;
    ++n;
  }
  if (n == 0 || !(bn.diff2 > 0)) return 0.0;
  double er = 1, dr = 1;
  local_levels(sg, step, bin, ref, &er, &dr);
  const double mean = bn.mean * std::max(1.0, er), var = bn.var * std::max(1.0, er * er);
  const double diff2 = bn.diff2 * std::max(1.0, dr);
  const double m = off / n, v = std::max(0.0, off2 / n - m * m);
  double scale = 1.0;
  if (mean > 0) scale = std::max(scale, (m / (1.15 * mean)) * (m / (1.15 * mean)));
  if (var > 0) scale = std::max(scale, v / (1.6 * var));
  const double sd = std::sqrt(diff2 * scale);
  // Clipped sum: under noise alone a bit's difference is Laplace, and
  // holding it to c = kClip sd keeps 1 - e^-k (1 + k) of its variance,
  // k = c / (sd / sqrt 2).
  const double c = kClip * sd, k = kClip * std::sqrt(2.0);
  double clipped = 0;
  for (int i = 0; i < n; ++i) clipped += std::clamp(static_cast<double>(dif[i]), -c, c);
  const double keep = 1 - std::exp(-k) * (1 + k);
  const double z = num / (std::sqrt(n) * sd);
  const double zc = clipped / (std::sqrt(n * keep) * sd);
  return std::min(z, zc);
}

// Upper tail of the map statistic under noise alone at one hypothesis: a
// bit's energy difference is the difference of two exponential chip
// energies, a Laplace variable, and the statistic is the sum of 119 of them
// in standard deviations; saddlepoint approximation (Lugannani-Rice). Its
// tail is heavier than the normal one: 3 times at z = 6, 7 times at z = 7.
double laplace_sum_tail(double z) {
  const double n = kBits;
  if (z < 1) return 0.5 * std::erfc(z / std::sqrt(2.0));
  const double x = z * std::sqrt(2 * n);
  const double t = (std::sqrt(n * n + x * x) - n) / x;
  const double k = -n * std::log1p(-t * t);
  const double w = std::sqrt(2 * (t * x - k));
  const double u = t * std::sqrt(2 * n * (1 + t * t)) / (1 - t * t);
  const double pdf = std::exp(-0.5 * w * w) / std::sqrt(2 * M_PI);
  return 0.5 * std::erfc(w / std::sqrt(2.0)) + pdf * (1 / u - 1 / w);
}

// Local peaks of the map above a level, counted on 60-s noise recordings
// with 1, 16 and 256 listed callsigns, came 2.4 to 3.8 times as often as
// `trials` independent values of that tail would give (z from 5.25 to 5.75;
// less towards higher z): the map's neighbouring values are less alike than
// the trial count assumes. The threshold allows for 4.
constexpr double kTrialExcess = 4.0;

// The search's threshold: the level that noise alone reaches with
// probability false_alarms in a run (false_alarms <= 0 counts as 1e-6),
// never above 40.
double search_threshold(double trials, double false_alarms) {
  const double fa = false_alarms > 0 ? false_alarms : 1e-6;
  const double p = fa / (kTrialExcess * std::max(1.0, trials));
  double lo = 0, hi = 40;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    if (laplace_sum_tail(mid) > p)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2;
}

// The starts and bins a deep search correlates, and its threshold.
struct deep_area {
  long first, T;  // first start step, number of steps
  int F, b0;      // searched bins, first of them
  int W;          // row stride: F rounded up to a multiple of 8
  double z;       // threshold
  float zf;       // the same in single precision
};

// The search area of `count` entries for starts in [earliest, latest] s and
// bins within +/- tol Hz, leaving at most missing_frac (up to 0.5) of the
// chips outside, with the threshold for `false_alarms` per run. False when
// no start or bin is left.
bool deep_area_of(const nv_specgram* sg, int count, double earliest, double latest, double tol,
                  double missing_frac, double false_alarms, deep_area* a) {
  const int spc = sg->steps_per_chip;
  const int rows = sg->npos;
  const long pre = missing_frac < 0
                       ? 0
                       : static_cast<long>(std::floor(std::min(0.5, missing_frac) * kChips)) * spc;
  // Start window in positions, computed in double and clamped before it
  // becomes an integer (the window may be unbounded).
  const double lo_d = std::max(std::ceil(earliest * sg->rate / sg->hop), static_cast<double>(-pre));
  const double hi_d = std::min(static_cast<double>(rows - 1 - 238L * spc + pre),
                               std::floor(latest * sg->rate / sg->hop));
  if (!(lo_d <= hi_d)) return false;
  a->first = static_cast<long>(lo_d);
  a->T = static_cast<long>(hi_d) - a->first + 1;

  const int nb = static_cast<int>(std::min<double>(std::floor(tol / sg->bin_hz), sg->half_bins));
  if (nb < 0) return false;
  a->F = 2 * nb + 1;
  a->b0 = sg->half_bins - nb;

  // Rows are stored with a stride of W >= F bins, a multiple of 8; the
  // extra columns hold zeros and are never reported.
  a->W = (a->F + 7) / 8 * 8;
  const double trials = (3.0 * a->T / spc + 1) * (3.0 * a->F * sg->bin_hz * sg->chip + 1) * count;
  a->z = search_threshold(trials, false_alarms);
  a->zf = static_cast<float>(a->z);
  return true;
}

// The correlation map of every entry over the search area, walked one start
// step at a time, and the peaks found on it.
//
// Working memory, none of it growing with the recording or with count x
// steps: the difference rows of one frame, per start step the energy row and
// the 8 Walsh group metrics of each group (the correlation with any valid
// frame is a sum of one metric per group), and three map rows of every
// callsign (previous, current, next) for the peak test.
//
// Difference rows: row p = spectrogram row p + spc minus row p over the
// searched bins, the difference of a bit whose first chip starts at p. Bit i
// of start step s uses row s + (2i + 1) spc, so the rows in use move by one
// per step; they are kept in a ring of R rows and each step computes one new
// row. Rows outside the map are zero.
class deep_scan {
 public:
  // Allocates the working memory (may throw std::bad_alloc).
  deep_scan(const nv_specgram* sg, const nvc_known* known, int count, const deep_area& a);
  // Correlates every step and collects the peaks at or above the threshold.
  void run();
  // The peaks found, in the order found.
  std::vector<nvc_deep_hit>& found() { return found_; }

 private:
  // Points dptr_ at the difference rows of the frame starting at step s,
  // making the ones not yet in the ring. Returns the bits inside the map.
  int difference_rows(long s);
  // Group metrics: m[k] = WHT(0, -x0 ... -x6)[k] for x_j = difference row
  // 17j + g.
  void group_metrics();
  // Divisors of step t's row and the limits a sum must reach to be looked at.
  void divisors(long t, int inside);
  // Correlation sums of entry c at step t into `row`; whether any reaches
  // its limit.
  bool entry_row(int c, long t, float* row);
  // Map row t of callsign c (three are kept per callsign).
  float* map_row(int c, long t) {
    return maps_.data() + (static_cast<size_t>(c) * 3 + static_cast<size_t>(t % 3)) * a_.W;
  }
  // The map values of row t of callsign c: its sums divided by the root of
  // its step's energy, into normalised slot `slot`.
  const float* normalised(int c, long t, int slot);
  // Peak test of row t of callsign c, given rows t-1 and t+1 where they
  // exist; peaks whose guarded statistic reaches the threshold are found.
  void peaks(int c, long t);

  const nv_specgram* sg_;
  const nvc_known* known_;
  int count_;
  deep_area a_;
  long R_;
  std::vector<float> ring_, zero_;
  std::vector<long> ring_pos_;
  const float* dptr_[kBits];
  std::vector<float> lim_;
  // Noise of every searched bin (extra columns: none, never reported).
  std::vector<bin_noise> noise_;
  // The whole spectrogram's levels, the local background's reference.
  band_levels levels_;
  // Divisors of the last three steps' rows, and the peak test's normalised
  // copies of three rows.
  std::vector<float> roots_, norm_;
  std::vector<float> gm_, maps_;
  std::vector<int> widx_;
  std::vector<char> walsh_ok_, above_;
  // Pair rows of the current step, made when an entry first needs them.
  std::vector<float> pair_rows_;
  std::vector<long> pair_step_;
  std::vector<nvc_deep_hit> found_;
};

deep_scan::deep_scan(const nv_specgram* sg, const nvc_known* known, int count, const deep_area& a)
    : sg_(sg), known_(known), count_(count), a_(a), R_(237L * sg->steps_per_chip + 2) {
  const int W = a.W;
  ring_.assign(static_cast<size_t>(R_) * W, 0.0f);
  zero_.assign(W, 0.0f);
  ring_pos_.assign(static_cast<size_t>(R_), LONG_MIN);
  lim_.assign(W, 0.0f);
  noise_.resize(W);
  for (int b = 0; b < a.F; ++b) noise_[b] = noise_of_bin(sg, a.b0 + b);
  levels_ = levels_of(sg);
  roots_.assign(static_cast<size_t>(3) * W, 1.0f);
  norm_.resize(static_cast<size_t>(3) * W);
  gm_.resize(static_cast<size_t>(NVC_GROUPS) * 8 * W);
  maps_.resize(static_cast<size_t>(count) * 3 * W);
  widx_.resize(static_cast<size_t>(count) * NVC_GROUPS);
  walsh_ok_.resize(count);
  above_.assign(static_cast<size_t>(count) * 3, 0);
  pair_rows_.resize(static_cast<size_t>(kPairs) * 64 * W);
  pair_step_.assign(static_cast<size_t>(kPairs) * 64, -1);
  for (int c = 0; c < count; ++c)
    walsh_ok_[c] = entry_groups(known[c], &widx_[static_cast<size_t>(c) * NVC_GROUPS]);
  found_.reserve(64);
}

int deep_scan::difference_rows(long s) {
  const int spc = sg_->steps_per_chip, rows = sg_->npos, F = a_.F, W = a_.W;
  const float* const power = sg_->power + a_.b0;
  const std::size_t nbins = static_cast<std::size_t>(sg_->nbins);
  const long R = R_;
  float* const ring = ring_.data();
  long* const ring_pos = ring_pos_.data();
  const float* const zero = zero_.data();
  const float* dptr[kBits];
  int inside = 0;
  for (int i = 0; i < kBits; ++i) {
    const long p1 = s + (2L * i + 1) * spc, p2 = p1 + spc;
    if (p1 < 0 || p2 >= rows) {
      dptr[i] = zero;
      continue;
    }
    const size_t slot = static_cast<size_t>(p1 % R);
    float* d = ring + slot * W;
    if (ring_pos[slot] != p1) {
      const float* r1 = power + static_cast<size_t>(p1) * nbins;
      const float* r2 = power + static_cast<size_t>(p2) * nbins;
      for (int b = 0; b < F; ++b) d[b] = r2[b] - r1[b];
      ring_pos[slot] = p1;
    }
    dptr[i] = d;
    ++inside;
  }
  std::copy(dptr, dptr + kBits, dptr_);
  return inside;
}

void deep_scan::group_metrics() {
  const int W = a_.W;
  float* const gm = gm_.data();
  for (int g = 0; g < NVC_GROUPS; ++g) {
    float* v[8];
    for (int u = 0; u < 8; ++u) v[u] = gm + (static_cast<size_t>(g) * 8 + u) * W;
    std::fill(v[0], v[0] + W, 0.0f);
    for (int j = 0; j < NVC_WORD_CHIPS; ++j) {
      const float* d = dptr_[NVC_GROUPS * j + g];
      for (int b = 0; b < W; ++b) v[j + 1][b] = -d[b];
    }
    wht8(v, W);
  }
}

void deep_scan::divisors(long t, int inside) {
  // Divisor of every bin: the standard deviation of the sum under noise
  // alone, the root of the bits inside times the bin's mean square
  // difference, or 1 where that is 0 (all differences, and so every
  // correlation, are 0 there). A row is looked at closely only when some sum
  // reaches the threshold times its divisor (taken a little low, so that no
  // value at the threshold is missed; the peak test itself divides).
  const int W = a_.W;
  float* root = roots_.data() + static_cast<size_t>(t % 3) * W;
  for (int b = 0; b < W; ++b) {
    const double en = inside * noise_[b].diff2;
    root[b] = en > 0 ? static_cast<float>(std::sqrt(en)) : 1.0f;
    lim_[b] = a_.zf * root[b] * (1.0f - 1e-5f);
  }
}

bool deep_scan::entry_row(int c, long t, float* row) {
  const int W = a_.W;
  float* const pair_rows = pair_rows_.data();
  long* const pair_step = pair_step_.data();
  const float* const gm = gm_.data();
  if (!walsh_ok_[c]) {
    direct_row(dptr_, known_[c].signs, W, row);
    bool reach = false;
    for (int b = 0; b < a_.F && !reach; ++b) reach = row[b] >= lim_[b];
    return reach;
  }
  const int* k = &widx_[static_cast<size_t>(c) * NVC_GROUPS];
  const float* m[kPairs + 1];
  for (int q = 0; q < kPairs; ++q) {
    const size_t combo = static_cast<size_t>(q) * 64 + k[2 * q] * 8 + k[2 * q + 1];
    float* pr = pair_rows + combo * W;
    if (pair_step[combo] != t) {
      const float* ma = gm + (static_cast<size_t>(2 * q) * 8 + k[2 * q]) * W;
      const float* mb = gm + (static_cast<size_t>(2 * q + 1) * 8 + k[2 * q + 1]) * W;
      for (int b = 0; b < W; ++b) pr[b] = ma[b] + mb[b];
      pair_step[combo] = t;
    }
    m[q] = pr;
  }
  m[kPairs] = gm + (static_cast<size_t>(16) * 8 + k[16]) * W;
  return walsh_row(m, lim_.data(), W, row);
}

const float* deep_scan::normalised(int c, long t, int slot) {
  const int W = a_.W;
  const float* raw = map_row(c, t);
  const float* root = roots_.data() + static_cast<size_t>(t % 3) * W;
  float* out = norm_.data() + static_cast<size_t>(slot) * W;
  for (int b = 0; b < a_.F; ++b) out[b] = raw[b] / root[b];
  return out;
}

void deep_scan::peaks(int c, long t) {
  const int F = a_.F;
  const float* cur = normalised(c, t, 0);
  const float* prev = t > 0 ? normalised(c, t - 1, 1) : nullptr;
  const float* next = t + 1 < a_.T ? normalised(c, t + 1, 2) : nullptr;
  for (int b = 0; b < F; ++b) {
    const float v = cur[b];
    if (!(v >= a_.zf)) continue;
    bool peak = true;
    for (int db = -1; db <= 1 && peak; ++db) {
      const int nbn = b + db;
      if (nbn < 0 || nbn >= F) continue;
      if (db != 0 && cur[nbn] > v) peak = false;
      if (prev && prev[nbn] > v) peak = false;
      if (next && next[nbn] > v) peak = false;
    }
    if (!peak) continue;
    // The map's noise is the bin's; the peak's value is its guarded
    // statistic, which must reach the threshold too.
    const double zg =
        guarded_z(sg_, known_[c].signs, a_.first + t, a_.b0 + b, noise_[b], levels_);
    if (!(zg >= a_.z)) continue;
    nvc_deep_hit h;
    h.known_index = c;
    h.step = static_cast<int>(a_.first + t);
    h.bin = a_.b0 + b;
    h.time = h.step * static_cast<double>(sg_->hop) / sg_->rate;
    h.freq_offset = (h.bin - sg_->half_bins) * sg_->bin_hz;
    h.z = zg;
    found_.push_back(h);
  }
}

void deep_scan::run() {
  const long T = a_.T;
  const int count = count_;
  for (long t = 0; t < T; ++t) {
    const int inside = difference_rows(a_.first + t);
    group_metrics();
    divisors(t, inside);
    const size_t now = static_cast<size_t>(t % 3), before = static_cast<size_t>((t + 2) % 3);
    for (int c = 0; c < count; ++c) {
      const bool reach = entry_row(c, t, map_row(c, t));
      // Only a row that reaches the threshold can hold a peak.
      above_[static_cast<size_t>(c) * 3 + now] = reach;
      if (t > 0 && above_[static_cast<size_t>(c) * 3 + before]) peaks(c, t - 1);
    }
  }
  for (int c = 0; c < count; ++c)
    if (above_[static_cast<size_t>(c) * 3 + static_cast<size_t>((T - 1) % 3)]) peaks(c, T - 1);
}

// The peaks by descending z, each kept unless a kept one of the same entry
// lies within half a frame and 3 / chip Hz; at most max_hits into `hits`.
// Returns their number.
int thin_hits(const nv_specgram* sg, std::vector<nvc_deep_hit>& found, int max_hits,
              nvc_deep_hit* hits) {
  std::sort(found.begin(), found.end(), hit_before);
  if (max_hits < 1 || !hits) return 0;
  const double dt_lim = 0.5 * kChips * sg->chip, df_lim = 3.0 / sg->chip;
  std::vector<nvc_deep_hit> kept;
  for (const nvc_deep_hit& h : found) {
    if (static_cast<int>(kept.size()) >= max_hits) break;
    bool near = false;
    for (const nvc_deep_hit& k : kept)
      if (k.known_index == h.known_index && std::fabs(k.time - h.time) < dt_lim &&
          std::fabs(k.freq_offset - h.freq_offset) < df_lim) {
        near = true;
        break;
      }
    if (!near) kept.push_back(h);
  }
  std::copy(kept.begin(), kept.end(), hits);
  return static_cast<int>(kept.size());
}

}  // namespace

extern "C" {

int nvc_known_init(const char* callsign, nvc_known* entry) {
  if (!entry) return -1;
  std::memset(entry, 0, sizeof *entry);
  if (!callsign || nvc_encode(callsign, entry->chips, entry->norm_call) != 0) {
    std::memset(entry, 0, sizeof *entry);
    return -1;
  }
  for (int i = 0; i < kBits; ++i) entry->signs[i] = entry->chips[2 * i + 2] ? 1 : -1;
  int n = 0;
  for (int i = 0; i < 6; ++i)
    if (entry->norm_call[i] != ' ') entry->call[n++] = entry->norm_call[i];
  entry->call[n] = '\0';
  return 0;
}

double nvc_deep_threshold(double trials, double false_alarms) {
  const double fa = false_alarms > 0 ? false_alarms : 1e-6;
  const double p = fa / std::max(1.0, trials);
  double lo = 0, hi = 40;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    if (0.5 * std::erfc(mid / std::sqrt(2.0)) > p)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2;
}

int nvc_deep_search(const nv_specgram* sg, const nvc_known* known, int count, double earliest,
                    double latest, double tol, double missing_frac, double false_alarms,
                    int max_hits, nvc_deep_hit* hits, double* threshold) {
  if (count <= 0 || !sg || !known || !sg->power || sg->npos <= 0) return 0;
  deep_area a;
  if (!deep_area_of(sg, count, earliest, latest, tol, missing_frac, false_alarms, &a)) return 0;
  if (threshold) *threshold = a.z;
  try {
    deep_scan scan(sg, known, count, a);
    scan.run();
    return thin_hits(sg, scan.found(), max_hits, hits);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int nvc_deep_refine(const nv_baseband* bb, const nv_specgram* sg, const nvc_known* entry,
                    const nvc_deep_hit* hit, double drift_limit, double missing_frac,
                    nv_hypothesis* out) {
  if (!bb || !sg || !entry || !hit || !out) return -1;
  const int min_chips = static_cast<int>(std::ceil((1.0 - missing_frac) * kChips));
  nv_hypothesis best;
  std::memset(&best, 0, sizeof best);
  best.score = -1e300;
  best.nchips = kChips;
  const int hop = sg->hop;
  const double bin = sg->bin_hz;
  const int t1 = hop >= 4 ? hop / 4 : 1;

  // Stage 1: time and frequency, no drift.
  const int base = hit->step * hop;
  for (int d = -hop; d <= hop; d += t1)
    for (int i = -4; i <= 4; ++i)
      try_deep(bb, sg, entry, base + d, hit->freq_offset + i * bin * 0.25, 0.0, min_chips, &best);
  if (best.score <= -1e299) return -1;

  // Stage 2: drift, in steps that move the carrier by half a bin per frame.
  if (drift_limit > 0) {
    double m = 0.5 * bin / (sg->chip * kChips);
    int o = static_cast<int>(std::ceil(drift_limit / m));
    if (o > 12) {
      o = 12;
      m = drift_limit / 12;
    }
    const int s1 = best.start;
    const double f1 = best.freq_offset;
    for (int r = -o; r <= o; ++r) {
      if (r == 0) continue;
      for (int i = -2; i <= 2; ++i)
        try_deep(bb, sg, entry, s1, f1 + i * bin * 0.25, r * m, min_chips, &best);
    }
  }

  // Stage 3: fine time and frequency at the chosen drift.
  {
    const int t2 = t1 >= 4 ? t1 / 4 : 1;
    const int s2 = best.start;
    const double f2 = best.freq_offset, dr = best.drift;
    for (int d = -t1; d <= t1; d += t2)
      for (int i = -2; i <= 2; ++i)
        try_deep(bb, sg, entry, s2 + d, f2 + i * bin * 0.0625, dr, min_chips, &best);
  }

  for (int i = 0; i < kBits; ++i) {
    const float a = best.energy[2 * i + 1], b = best.energy[2 * i + 2];
    best.soft[i] =
        (a < 0 || b < 0) ? 0.0f : static_cast<float>((b - a) / best.noise * best.soft_scale);
  }
  *out = best;
  return 0;
}

}  // extern "C"
