// Recordings for the windowed decoder: OPERA Op05 frames placed anywhere in
// a long recording (each frame is keyed only over its own span, so an hour
// costs no more than its frames), and the windowed decoder run on an array.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "opera/nvcenc.h"
#include "pipeline/nvpipe.h"
#include "synth/ooksynth.h"

namespace wintest {

constexpr int kRate = 8000;
constexpr double kChip = 0.128;
constexpr double kFrame = 239 * kChip;  // 30.592 s
constexpr double kSigma = 0.05;
constexpr double kOnGain = 2.9921665490051286;  // 10 log10(239/120)

struct frame {
  const char* call;
  double start, freq;
  double snr = -15;  // frame average, dB in 2500 Hz
};

// Noise plus the frames; false when a callsign does not encode.
inline bool make_recording(double seconds, const std::vector<frame>& frames, std::uint64_t seed,
                           std::vector<double>* x) {
  x->assign(static_cast<std::size_t>(std::lround(seconds * kRate)), 0.0);
  ook_add_noise(*x, kSigma, seed);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const frame& f = frames[k];
    unsigned char chips[NVC_CHIPS];
    if (nvc_encode(f.call, chips, nullptr) != 0) return false;
    const long first = std::max(0L, static_cast<long>(std::floor(f.start * kRate)) - 1);
    const long last = std::min(static_cast<long>(x->size()),
                               static_cast<long>(std::ceil((f.start + kFrame) * kRate)) + 1);
    if (last <= first) continue;
    std::vector<double> piece(static_cast<std::size_t>(last - first), 0.0);
    ook_signal s;
    s.pattern = chips;
    s.nchips = NVC_CHIPS;
    s.chip = kChip;
    s.start = f.start - static_cast<double>(first) / kRate;
    s.freq = f.freq;
    s.phase = 0.4 + 0.9 * static_cast<double>(k);
    s.amplitude = ook_amplitude_real(f.snr + kOnGain, kSigma, kRate);
    ook_add_real(piece, kRate, s);
    for (std::size_t n = 0; n < piece.size(); ++n) (*x)[static_cast<std::size_t>(first) + n] += piece[n];
  }
  return true;
}

inline nv_params opera_params() {
  nv_params p;
  nv_params_default(&p);
  p.protocols = NV_FAMILY_OPERA_BIT;
  p.freq = 1500;
  p.tol = 250;
  return p;
}

// The windowed decoder over an array, each window decoded by nv_decode_real.
struct array_source {
  const std::vector<double>* x;
  int reads = 0, decodes = 0;
};

inline long array_read(void* ctx, long first, long n, double* i, double*) {
  array_source& s = *static_cast<array_source*>(ctx);
  ++s.reads;
  const long size = static_cast<long>(s.x->size());
  if (first < 0 || first > size) return -1;
  const long got = std::min(n, size - first);
  for (long k = 0; k < got; ++k) i[k] = (*s.x)[static_cast<std::size_t>(first + k)];
  return got;
}

inline int array_decode(void* ctx, const double* i, const double*, long count, const nv_params* p,
                        nv_spot* spots, int capacity) {
  ++static_cast<array_source*>(ctx)->decodes;
  return nv_decode_real(i, count, kRate, p, spots, capacity);
}

// Runs the windowed decoder; returns its result, the spots in `out`.
inline int decode_windows(const std::vector<double>& x, const nv_params& p,
                          std::vector<nv_spot>* out, int* windows = nullptr) {
  array_source src{&x};
  const nv_window_io io{array_read, array_decode, &src};
  nv_spot_list list{};
  const int n = nv_decode_windows(static_cast<long>(x.size()), kRate, 0, &p, &io, 4096, &list);
  out->assign(list.spots, list.spots + list.count);
  nv_spot_list_free(&list);
  if (windows) *windows = src.decodes;
  return n;
}

// How often each frame was reported (same callsign, start within 0.5 s,
// carrier within 5 Hz), and how many spots match no frame.
inline std::vector<int> matches(const std::vector<frame>& frames, const std::vector<nv_spot>& spots,
                                int* unmatched) {
  std::vector<int> found(frames.size(), 0);
  *unmatched = 0;
  for (const nv_spot& s : spots) {
    bool hit = false;
    for (std::size_t k = 0; k < frames.size() && !hit; ++k)
      if (std::string(s.call) == frames[k].call && std::fabs(s.dt - frames[k].start) < 0.5 &&
          std::fabs(s.freq - frames[k].freq) < 5) {
        ++found[k];
        hit = true;
      }
    if (!hit) ++*unmatched;
  }
  return found;
}

}  // namespace wintest
