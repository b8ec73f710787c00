// zintad_store: the 12000 Hz audio zintad's searches read, made from the
// recording a stretch at a time (read as it is, resampled, or mixed down
// from an I/Q capture), and the cleaning of what is read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/nvclean.h"
#include "pi4/zintad_app.h"

namespace zintad {

// The 12000 Hz audio of a cycle search, as doubles (for the sync) and floats
// (for SNR, metrics and the fit), held one stretch at a time: samples base()
// ... base() + count() - 1 of the whole audio of length() samples.
class audio_store {
 public:
  virtual ~audio_store() = default;
  long length() const { return length_; }
  long base() const { return base_; }
  int count() const { return count_; }
  const double* x() const { return x_; }
  const float* xf() const { return xf_; }
  // Whether samples first ... first + n - 1 (cut at the end) are held.
  bool holds(long first, long n) const {
    return first >= base_ && std::min(first + n, length_) <= base_ + count_;
  }
  // Holds samples first ... first + n - 1 (cut at the end) from now on;
  // false when they cannot be read.
  virtual bool load(long first, long n) = 0;

 protected:
  long length_ = 0, base_ = 0;
  int count_ = 0;
  const double* x_ = nullptr;
  const float* xf_ = nullptr;
};

// Cleaning of samples read a stretch at a time: nv_clean on each stretch (its
// levels are local), with the changes counted once, where a stretch first
// reaches them, and printed together at the end.
class stretch_cleaner {
 public:
  // `frames`: the input's length, so that a stretch inside it is cleaned as
  // a piece of it.
  stretch_cleaner(int rate, long frames) : frames_(frames) { total_.rate = rate; }
  ~stretch_cleaner() { flush(); }
  // Prints the changes counted so far (nothing when there are none).
  void flush();
  // Cleans x[0 ... n-1], input samples first ... first + n - 1.
  void audio(double* x, long n, long first);
  void iq(double* i, double* q, long n, long first);

 private:
  template <class Clean, class Mag>
  void run(long n, long first, Clean clean, Mag mag);

  // What of the input lies beyond the stretch [first, first + n).
  int more(long first, long n) const;

  nv_clean_report total_{0, -1, 0, -1, 0};
  long frames_ = 0;
  long seen_ = 0;
};

// Audio made from the file a stretch at a time: 12000 Hz audio as it is read,
// other rates resampled, an I/Q capture mixed to audio. Each stretch other
// than plain 12000 Hz audio is made with kMargin samples of audio more on
// both sides, which keep the edges of the transforms out of it, from input
// blocks whose start maps onto a whole 12000 Hz sample.
class stretch_store final : public audio_store {
 public:
  // Makes 12000 Hz audio from `count` input samples from `first` on
  // (nearest(count * 12000 / rate) samples; fewer at the end of the input).
  using maker = std::function<bool(long first, long count, std::vector<double>& audio)>;

  // `plain`: the maker only reads (12000 Hz audio), so a stretch needs no
  // margin.
  stretch_store(long in_frames, int in_rate, bool plain, maker make);

  bool load(long first, long n) override;

 private:
  // Appends audio samples at ... at + n - 1, made from whole input blocks
  // with kMargin samples to spare on both sides.
  bool piece(long at, long n);

  static constexpr long kMargin = 2L * kRate;
  long in_frames_;
  bool plain_;
  maker make_;
  long in_block_ = 1, out_block_ = 1;
  std::vector<double> made_, x_buf_;
  std::vector<float> xf_buf_;
};

// Reads a whole unseekable or unsized input (read until it ends).
template <class Read>
bool read_to_end(Read read, std::vector<double>* a, std::vector<double>* b) {
  constexpr int64_t kBlock = 1 << 16;
  for (int64_t at = 0;; at += kBlock) {
    a->resize(static_cast<size_t>(at + kBlock));
    if (b) b->resize(static_cast<size_t>(at + kBlock));
    const int64_t got = read(at, kBlock, a->data() + at, b ? b->data() + at : nullptr);
    if (got < 0) return false;
    if (got < kBlock) {
      a->resize(static_cast<size_t>(at + got));
      if (b) b->resize(static_cast<size_t>(at + got));
      return true;
    }
  }
}

// The 12000 Hz audio of input samples first ... first + count - 1 of a
// recording at `rate`, as the maker of a stretch_store hands it out: `in`
// itself at 12000 Hz, else resampled (*failed set when resampling fails).
bool resampled(std::vector<double>& in, int rate, std::vector<double>& audio, bool* failed);

}  // namespace zintad
