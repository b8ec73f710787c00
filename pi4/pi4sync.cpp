// PI4 synchronisation: correlation of the four tone powers of every time step
// with the sync vector, over a window of start times and tone-0 bins.
#include "pi4/pi4sync.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/nvbb.h"

extern "C" constexpr unsigned char PI4_SYNCVEC[146] = {
    0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 0,  //   0
    0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1,  //  20
    0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0,  //  40
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1,  //  60
    1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0,  //  80
    1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1,  // 100
    0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1,  // 120
    0, 0, 0, 0, 1, 1,                                            // 140
};

namespace {

constexpr int kFft = 8192;      // transform length
constexpr int kBins = 4096;     // bins 0 ... 4095 kept per row
constexpr int kToneBins = 160;  // tone spacing in bins
constexpr int kMaxBin = 3615;   // highest tone-0 bin (tone 3 = bin 4095)
constexpr int kSpan = 145;      // symbol starts after symbol 0

// Where a transmission is: each step's tone powers are measured against the
// noise of that step, the median power of the searched band (each tone of a
// transmission holds a few bins of it for a quarter of the time), and
// limited to kClip times that noise, or to kFloor times the step's strongest
// power when that is more (on audio almost without noise). A strong signal
// beside the band of a transmission (Morse, FSK, another mode's tones) then
// weighs no more in a sync sum than a transmission at about -15 dB does,
// however strong it is, and cannot outweigh a weaker transmission whose four
// tones all follow the sync vector. The limit flattens the correlation of
// strong transmissions, so among the places whose limited correlation
// reaches kNearly times the best, the one with the largest correlation of
// the powers as measured is taken: the stronger of two transmissions, and
// the exact start and frequency of one.
constexpr double kClip = 6.0;
constexpr double kFloor = 0.01;
constexpr double kNearly = 0.8;
constexpr int kNearBins = 12;  // bins on each side of a limited peak searched as measured

// Weight of each symbol's sync bit: +1 for tones 1 and 3, -1 for tones 0 and
// 2. Constant-initialised at build time, so no caller can see it partly filled.
constexpr std::array<double, 146> make_weights() {
  std::array<double, 146> w{};
  for (int i = 0; i < 146; i++) w[i] = 2.0 * PI4_SYNCVEC[i] - 1.0;
  return w;
}
constexpr std::array<double, 146> kWeight = make_weights();

// Nearest integer, halves away from zero, with the argument clamped so that
// the conversion is always defined (NaN gives `nan_value`).
long long nearest_clamped(double x, long long nan_value) {
  if (std::isnan(x)) return nan_value;
  x = std::clamp(x, -1e15, 1e15);
  return std::llround(x);
}

// Time step in samples: a divisor of 2000 no larger than the wanted step.
int step_samples(double dt_step) {
  long long s = nearest_clamped(dt_step * PI4_RATE, 1);
  s = std::clamp<long long>(s, 1, PI4_SYMLEN);
  while (PI4_SYMLEN % s != 0) s--;
  return static_cast<int>(s);
}

// Number of start positions of a span (may be <= 0).
long long positions_of(double dt_span, int s) {
  return nearest_clamped(dt_span * PI4_RATE, -1000000LL * s) / s + 1;
}

// Tone-0 bin window; empty when lo > hi.
void bin_window(double f0_center, double f0_tol, int* lo, int* hi) {
  long long klo = nearest_clamped((f0_center - f0_tol) / PI4_BIN_HZ, 1);
  long long khi = nearest_clamped((f0_center + f0_tol) / PI4_BIN_HZ, 0);
  if (klo < 0) klo = 0;
  if (khi > kMaxBin) khi = kMaxBin;
  if (klo > kMaxBin + 1) klo = kMaxBin + 1;
  if (khi < -1) khi = -1;
  *lo = static_cast<int>(klo);
  *hi = static_cast<int>(khi);
}

// Sync difference of one time step at tone-0 bin k: the stronger of the
// sync-1 tones (1, 3) minus the stronger of the sync-0 tones (0, 2).
inline double sync_diff(const double* p, int k) {
  return std::max(p[k + kToneBins], p[k + 3 * kToneBins]) - std::max(p[k], p[k + 2 * kToneBins]);
}

struct fftw_deleter {
  void operator()(void* p) const noexcept { fftw_free(p); }
};

// The 8192-point transform of one 2000-sample time step, zero-padded, giving
// unnormalised powers |X(k)|^2 of bins 0 ... 4095.
class step_transform {
 public:
  step_transform() {
    in_.reset(static_cast<double*>(fftw_malloc(sizeof(double) * kFft)));
    out_.reset(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (kFft / 2 + 1))));
    if (!in_ || !out_) return;
    nv_fftw_lock();
    plan_ = fftw_plan_dft_r2c_1d(kFft, in_.get(), out_.get(), FFTW_ESTIMATE);
    nv_fftw_unlock();
    std::memset(in_.get(), 0, sizeof(double) * kFft);
  }
  ~step_transform() {
    if (plan_) {
      nv_fftw_lock();
      fftw_destroy_plan(plan_);
      nv_fftw_unlock();
    }
  }
  step_transform(const step_transform&) = delete;
  step_transform& operator=(const step_transform&) = delete;
  bool ok() const { return plan_ != nullptr; }

  // Transforms samples x[0 ... 1999]; the padding stays zero (an
  // out-of-place real-to-complex transform preserves its input).
  void run(const double* x) {
    std::memcpy(in_.get(), x, sizeof(double) * PI4_SYMLEN);
    fftw_execute(plan_);
  }
  double power(int k) const { return out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1]; }

 private:
  std::unique_ptr<double[], fftw_deleter> in_;
  std::unique_ptr<fftw_complex[], fftw_deleter> out_;
  fftw_plan plan_ = nullptr;
};

// One start position: the largest limited correlation over the bin window
// (`detect`), and near its bin the first bin with the largest correlation of
// the powers as measured (`value`, `bin`, `flip`). bin < 0 when no bin gave a
// comparable value.
struct pos_best {
  double detect;
  double value;
  int32_t bin;
  int32_t flip;
};

// Streams the time steps of one recording in order and yields, for every
// start position whose whole transmission lies in the samples, its pos_best.
// Keeps only the sync differences of the bin window (limited and as
// measured), for the last (145 + kBlock) * q steps.
//
// Positions p and p + q read the same steps shifted by one symbol, so the
// positions are summed in blocks of kBlock positions of one residue class
// modulo q: each step's row is read once per block and added into every
// position of the block that uses it. For each position and bin the 146
// terms are still added one at a time in symbol order, so the sums are
// bit-identical to the one-shot search.
class position_scanner {
 public:
  static constexpr int kBlock = 16;

  position_scanner(const double* x, long count, int s, int klo, int khi)
      : x_(x), s_(s), q_(PI4_SYMLEN / s), klo_(klo), nb_(khi - klo + 1) {
    ring_rows_ = static_cast<long>(kSpan + kBlock) * q_;
    valid_ = count >= PI4_TXLEN ? (count - PI4_TXLEN) / s + 1 : 0;
  }

  // Start positions that fit into the samples.
  long valid() const { return valid_; }
  long computed() const { return static_cast<long>(best_.size()); }
  const pos_best& at(long p) const { return best_[p]; }

  // Computes positions until at least `upto` (or all valid ones) exist.
  // false when memory ran out or no transform could be planned.
  bool extend(long upto) {
    upto = std::min(upto, valid_);
    if (computed() >= upto || nb_ <= 0) return true;
    try {
      if (!fft_) {
        fft_ = std::make_unique<step_transform>();
        if (!fft_->ok()) return false;
        ring_.assign(static_cast<size_t>(ring_rows_) * nb_, 0.0);
        ringc_.assign(static_cast<size_t>(ring_rows_) * nb_, 0.0);
        acc_.assign(static_cast<size_t>(kBlock) * nb_, 0.0);
        accc_.assign(static_cast<size_t>(kBlock) * nb_, 0.0);
        band_.assign(static_cast<size_t>(nb_) + 3 * kToneBins, 0.0);
        work_.assign(band_.size(), 0.0);
      }
      while (computed() < upto) {
        const long first = computed();
        const long end = std::min(first + static_cast<long>(kBlock) * q_, valid_);
        // The block's last position ends at step end - 1 + 145 q; steps
        // before `first` are no longer needed and are overwritten.
        while (rows_ < end + static_cast<long>(kSpan) * q_) add_row();
        best_.resize(static_cast<size_t>(end));
        for (int rho = 0; rho < q_ && first + rho < end; rho++) {
          const long p0 = first + rho;
          block(p0, static_cast<int>((end - 1 - p0) / q_ + 1));
        }
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  // Transforms the next step and keeps its sync differences, as measured
  // and limited against the step's noise.
  void add_row() {
    const long r = rows_++;
    fft_->run(x_ + r * s_);
    const int nband = static_cast<int>(band_.size());
    for (int k = 0; k < nband; k++) band_[k] = fft_->power(klo_ + k);
    std::copy(band_.begin(), band_.end(), work_.begin());
    std::nth_element(work_.begin(), work_.begin() + nband / 2, work_.end());
    // Mean noise power: the median of exponentially distributed powers is
    // their mean times ln 2.
    const double level = std::max(kClip * work_[nband / 2] / 0.6931471805599453,
                                  kFloor * *std::max_element(band_.begin(), band_.end()));
    const double unit = level > 0 ? kClip / level : 0.0;
    const size_t at = static_cast<size_t>(r % ring_rows_) * nb_;
    double* d = &ring_[at];
    double* dc = &ringc_[at];
    auto limited = [&](double p) { return std::min(p * unit, kClip); };
    for (int b = 0; b < nb_; b++) {
      const double p0 = band_[b], p1 = band_[b + kToneBins];
      const double p2 = band_[b + 2 * kToneBins], p3 = band_[b + 3 * kToneBins];
      d[b] = std::max(p1, p3) - std::max(p0, p2);
      dc[b] = std::max(limited(p1), limited(p3)) - std::max(limited(p0), limited(p2));
    }
  }

  // Positions p0 + m q, m = 0 ... nm - 1: position m takes step p0 + r q as
  // its symbol r - m.
  void block(long p0, int nm) {
    std::fill(acc_.begin(), acc_.begin() + static_cast<long>(nm) * nb_, 0.0);
    std::fill(accc_.begin(), accc_.begin() + static_cast<long>(nm) * nb_, 0.0);
    for (int r = 0; r < nm + kSpan; r++) {
      const size_t at = static_cast<size_t>((p0 + static_cast<long>(r) * q_) % ring_rows_) * nb_;
      const int mlo = std::max(0, r - kSpan), mhi = std::min(nm - 1, r);
      for (int m = mlo; m <= mhi; m++) {
        // The weight is +1 or -1, so adding or subtracting the difference
        // gives exactly the weighted sum.
        const bool plus = PI4_SYNCVEC[r - m] != 0;
        add_weighted(&ring_[at], &acc_[static_cast<size_t>(m) * nb_], plus);
        add_weighted(&ringc_[at], &accc_[static_cast<size_t>(m) * nb_], plus);
      }
    }
    for (int m = 0; m < nm; m++)
      best_[static_cast<size_t>(p0 + static_cast<long>(m) * q_)] =
          position_best(&acc_[static_cast<size_t>(m) * nb_], &accc_[static_cast<size_t>(m) * nb_]);
  }

  void add_weighted(const double* __restrict d, double* __restrict a, bool plus) const {
    if (plus) {
      for (int b = 0; b < nb_; b++) a[b] += d[b];
    } else {
      for (int b = 0; b < nb_; b++) a[b] -= d[b];
    }
  }

  // The first bin with the largest limited correlation, then around it the
  // first with the largest correlation as measured.
  pos_best position_best(const double* a, const double* ac) const {
    pos_best best{-1.0, -1.0, -1, 1};
    int found = -1;
    for (int b = 0; b < nb_; b++) {
      const double v = 2.0 * std::fabs(ac[b]);
      if (v > best.detect) {
        best.detect = v;
        found = b;
      }
    }
    if (found < 0) return best;
    for (int b = std::max(0, found - kNearBins); b <= std::min(nb_ - 1, found + kNearBins); b++) {
      const double value = 2.0 * std::fabs(a[b]);
      if (value > best.value) {
        best.value = value;
        best.bin = klo_ + b;
        best.flip = a[b] >= 0.0 ? 1 : -1;
      }
    }
    return best;
  }

  const double* x_;
  int s_, q_, klo_, nb_;
  long ring_rows_ = 0, valid_ = 0, rows_ = 0;
  std::unique_ptr<step_transform> fft_;
  std::vector<double> ring_, ringc_, acc_, accc_;
  std::vector<double> band_, work_;  // one step's powers of the searched band
  std::vector<pos_best> best_;
};

// Among the positions of [first, last) whose limited correlation reaches
// kNearly times the largest, the first with the largest correlation as
// measured; -1 if none.
long best_position(const position_scanner& sc, long first, long last) {
  double most = -1.0;
  for (long p = first; p < last; p++) {
    const pos_best& b = sc.at(p);
    if (b.bin >= 0 && b.detect > most) most = b.detect;
  }
  long found = -1;
  double best = -1.0;
  for (long p = first; p < last; p++) {
    const pos_best& b = sc.at(p);
    if (b.bin >= 0 && b.detect >= kNearly * most && b.value > best) {
      best = b.value;
      found = p;
    }
  }
  return found;
}

}  // namespace

extern "C" int pi4_sync(const double* samples, int count, double f0_center, double f0_tol,
                        double dt_span, double dt_step, double* dt_out, double* f0_out,
                        double* peak_out, int* flip_out) {
  const int s = step_samples(dt_step);
  const long long npos = positions_of(dt_span, s);
  int klo, khi;
  bin_window(f0_center, f0_tol, &klo, &khi);
  if (npos <= 0 || klo > khi || count < 0) return -1;
  // The positions of the span that fit into the samples, streamed.
  position_scanner sc(samples, count, s, klo, khi);
  const long last = static_cast<long>(std::min<long long>(npos, sc.valid()));
  if (last <= 0 || !sc.extend(last)) return -1;
  const long p = best_position(sc, 0, last);
  if (p < 0) return -1;
  const pos_best& b = sc.at(p);
  *dt_out = static_cast<double>(static_cast<long long>(p) * s) / PI4_RATE;
  *f0_out = b.bin * PI4_BIN_HZ;
  *peak_out = b.value;
  *flip_out = b.flip;
  return 0;
}

struct pi4_sync_search {
  const double* samples;
  int count;
  int s, klo, khi;
  position_scanner grid;  // positions at whole steps from sample 0
  bool failed = false;    // a search ran out of memory
};

extern "C" int pi4_sync_search_create(const double* samples, int count, double f0_center,
                                      double f0_tol, double dt_step, pi4_sync_search** out) {
  *out = nullptr;
  if (count < 0) return -1;
  const int s = step_samples(dt_step);
  int klo, khi;
  bin_window(f0_center, f0_tol, &klo, &khi);
  pi4_sync_search* ps = new (std::nothrow)
      pi4_sync_search{samples, count, s, klo, khi, {samples, count, s, klo, khi}, false};
  if (!ps) return -1;
  *out = ps;
  return 0;
}

extern "C" int pi4_sync_search_find(pi4_sync_search* ps, int offset, double dt_span, double* dt_out,
                                    double* f0_out, double* peak_out, int* flip_out) {
  if (!ps || offset < 0 || offset > ps->count) return -1;
  const int s = ps->s;
  const long long npos = positions_of(dt_span, s);
  if (npos <= 0 || ps->klo > ps->khi) return -1;

  long j = -1;
  pos_best b{};
  if (offset % s == 0) {
    const long first = offset / s;
    const long last = static_cast<long>(std::min<long long>(first + npos, ps->grid.valid()));
    if (first >= last) return -1;
    if (!ps->grid.extend(last)) {
      ps->failed = true;
      return -1;
    }
    const long p = best_position(ps->grid, first, last);
    if (p < 0) return -1;
    j = p - first;
    b = ps->grid.at(p);
  } else {
    // A window off the shared grid: search it alone, streaming.
    position_scanner local(ps->samples + offset, ps->count - offset, s, ps->klo, ps->khi);
    const long last = static_cast<long>(std::min<long long>(npos, local.valid()));
    if (last <= 0) return -1;
    if (!local.extend(last)) {
      ps->failed = true;
      return -1;
    }
    const long p = best_position(local, 0, last);
    if (p < 0) return -1;
    j = p;
    b = local.at(p);
  }
  *dt_out = static_cast<double>(static_cast<long long>(j) * s) / PI4_RATE;
  *f0_out = b.bin * PI4_BIN_HZ;
  *peak_out = b.value;
  *flip_out = b.flip;
  return 0;
}

extern "C" int pi4_sync_search_failed(const pi4_sync_search* ps) {
  return ps && ps->failed ? 1 : 0;
}

extern "C" void pi4_sync_search_free(pi4_sync_search* ps) {
  delete ps;
}
