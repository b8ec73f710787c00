/*
 * Supplies 12000 Hz audio by the stretch and cleans input samples in place. A load fills the
 * double buffer, directly from the maker for plain or short recordings and otherwise by joining
 * pieces cut from wider conversions, then derives the floats and publishes both. The cleaner
 * remembers how far the input has been seen, so overlapping stretches add nothing twice to its
 * totals.
 */
#include "pi4/zintad_store.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>

#include "pi4/pi4resample.h"

namespace zintad {

void stretch_cleaner::flush() {
  nv_clean_print(stderr, "zintad", &total_);
  // The rate is kept and seen_ is left alone, so counting can go on without recounting earlier
  // samples.
  total_ = nv_clean_report{0, -1, 0, -1, total_.rate};
}

// Counts the samples that cleaning turned to 0 among those not seen before
// (non-finite ones, and the others, which the blanker took).
template <class Clean, class Mag>
void stretch_cleaner::run(long n, long first, Clean clean, Mag mag) {
  // Offset of the first unseen sample: with seen_ 1000, first 800 and n 500 it is 200. A stretch
  // already seen gives n, and nothing is counted.
  const long from = std::clamp(seen_ - first, 0L, n);
  std::vector<unsigned char> kind(static_cast<size_t>(n - from), 0);
  for (long k = from; k < n; k++) {
    const double m = mag(k);
    // Noted before clean runs, because cleaning overwrites the samples. Those already 0 get kind 0
    // and never count as changed.
    kind[static_cast<size_t>(k - from)] = !std::isfinite(m) ? 2 : m != 0.0 ? 1 : 0;
  }
  nv_clean_report r;
  clean(&r);
  for (long k = from; k < n; k++) {
    const unsigned char was = kind[static_cast<size_t>(k - from)];
    if (was == 0 || mag(k) != 0.0) continue;
    long& count = was == 2 ? total_.nonfinite : total_.blanked;
    long& at = was == 2 ? total_.first_nonfinite : total_.first_blanked;
    // The position is stored only while the count is still 0, as an index into the whole input.
    if (count++ == 0) at = first + k;
  }
  seen_ = std::max(seen_, first + n);
}

int stretch_cleaner::more(long first, long n) const {
  return (first > 0 ? NV_CLEAN_MORE_BEFORE : 0) | (first + n < frames_ ? NV_CLEAN_MORE_AFTER : 0);
}

void stretch_cleaner::audio(double* x, long n, long first) {
  const int m = more(first, n);
  run(
      n, first, [&](nv_clean_report* r) { nv_clean_real_part(x, n, total_.rate, m, r); },
      [&](long k) { return x[k]; });
}

void stretch_cleaner::iq(double* i, double* q, long n, long first) {
  const int m = more(first, n);
  run(
      n, first, [&](nv_clean_report* r) { nv_clean_iq_part(i, q, n, total_.rate, m, r); },
      [&](long k) { return std::fabs(i[k]) + std::fabs(q[k]); });
}

stretch_store::stretch_store(long in_frames, int in_rate, bool plain, maker make)
    : in_frames_(in_frames),
      plain_(plain && in_rate == kRate),
      make_(std::move(make)) {
  length_ = in_rate == kRate ? in_frames
                             : static_cast<long>(nearest(static_cast<double>(kRate) *
                                                         static_cast<double>(in_frames) / in_rate));
  // The smallest blocks of equal duration: 44100 Hz has the divisor 300, so 147 input samples last
  // as long as 40 output samples.
  const long g = std::gcd(static_cast<long>(in_rate), static_cast<long>(kRate));
  in_block_ = in_rate / g;
  out_block_ = kRate / g;
}

bool stretch_store::load(long first, long n) {
  // A short recording in one piece, a long one from its stretch only.
  if (length_ <= kWholeUpTo) {
    first = 0;
    n = length_;
  }
  // A start at or past the end makes n zero or negative, which the next test rejects.
  n = std::min(n, length_ - first);
  if (first < 0 || n <= 0) return false;
  try {
    x_buf_.clear();
    if (plain_ || length_ <= kWholeUpTo) {
      const long in_first = plain_ ? first : 0;
      if (!make_(in_first, plain_ ? n : in_frames_, made_)) return false;
      x_buf_.swap(made_);
      if (static_cast<long>(x_buf_.size()) > n) x_buf_.resize(static_cast<size_t>(n));
    } else {
      for (long at = first; at < first + n; at += kPiece) {
        if (!piece(at, std::min(kPiece, first + n - at))) return false;
      }
    }
    // Assigning a new vector releases the memory, which clear() would keep.
    made_ = std::vector<double>();
    if (x_buf_.empty() || x_buf_.size() > static_cast<size_t>(INT_MAX)) return false;
    const long got = static_cast<long>(x_buf_.size());
    xf_buf_.resize(static_cast<size_t>(got));
    for (long k = 0; k < got; k++) xf_buf_[k] = static_cast<float>(x_buf_[k]);
    // Set from what arrived, which may be less than was asked for.
    base_ = first;
    count_ = static_cast<int>(got);
    x_ = x_buf_.data();
    xf_ = xf_buf_.data();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool stretch_store::piece(long at, long n) {
  // At 44100 Hz, at 60000 and n 12000 give b0 900 and b1 2400; rounding 1500 blocks up to 1536
  // makes b1 2436 and only widens the margin behind.
  const long b0 = std::max(0L, (at - kMargin) / out_block_);
  long b1 = (at + n + kMargin + out_block_ - 1) / out_block_;
  b1 = b0 + (b1 - b0 + 255) / 256 * 256;  // a transform length with small factors
  const long in_first = b0 * in_block_;
  const long in_count = std::min((b1 - b0) * in_block_, in_frames_ - in_first);
  if (in_count <= 0 || !make_(in_first, in_count, made_)) return false;
  // Audio samples ahead of the wanted ones: 60000 - 900 * 40 = 24000 in that example, less near
  // the start of the recording.
  const long skip = at - b0 * out_block_;
  const long got = std::min<long>(n, static_cast<long>(made_.size()) - skip);
  if (got <= 0) return false;
  x_buf_.insert(x_buf_.end(), made_.begin() + skip, made_.begin() + skip + got);
  return true;
}

bool resampled(std::vector<double>& in, int rate, std::vector<double>& audio, bool* failed) {
  if (rate == kRate) {
    // Swapping avoids a copy, but in no longer holds its samples afterwards.
    audio.swap(in);
    return true;
  }
  if (in.size() > static_cast<size_t>(INT_MAX)) return false;
  double* out = nullptr;
  int m = 0;
  if (resample_to_rate(in.data(), static_cast<int>(in.size()), rate, kRate, &out, &m) != 0) {
    *failed = true;
    return false;
  }
  // Takes the array before assign, which can throw, so it is released either way.
  c_array<double> owner(out);
  audio.assign(out, out + m);
  return true;
}

}  // namespace zintad
