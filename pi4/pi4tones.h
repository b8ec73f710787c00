// pi4tones: the per-symbol tone correlator shared by the symbol metrics and
// the SNR estimate. Internal to the PI4 chain (C++ only).
#pragma once

#include <cmath>

#include "pi4/pi4sync.h"

namespace pi4_tones {

// Squared magnitudes p[t] of the correlations of one symbol's 2000 samples
// with T tones of angular steps w[t] radian per sample. The phase starts at 0
// and advances by w before each sample (sample n is taken at phase
// (n + 1) w, accumulated sample by sample). The oscillator is a phasor
// rotated by exp(j w) per sample and set from the accumulated phase exactly
// every 32 samples, so it stays within about 1e-13 rad of that phase at a
// small fraction of the cost of a sine and cosine per sample.
template <int T>
inline void tone_powers(const float* x, const double* w, double* p) {
  constexpr int kAnchor = 32;
  double re[T] = {}, im[T] = {}, phase[T] = {}, rc[T], rs[T];
  for (int t = 0; t < T; t++) {
    rc[t] = std::cos(w[t]);
    rs[t] = std::sin(w[t]);
  }
  for (int n0 = 0; n0 < PI4_SYMLEN; n0 += kAnchor) {
    double zc[T], zs[T];
    for (int t = 0; t < T; t++) {
      phase[t] += w[t];
      zc[t] = std::cos(phase[t]);
      zs[t] = std::sin(phase[t]);
    }
    const int end = n0 + kAnchor < PI4_SYMLEN ? n0 + kAnchor : PI4_SYMLEN;
    for (int n = n0; n < end; n++) {
      const double v = x[n];
      for (int t = 0; t < T; t++) {
        re[t] += v * zc[t];
        im[t] += v * zs[t];
        const double c = zc[t] * rc[t] - zs[t] * rs[t];
        zs[t] = zs[t] * rc[t] + zc[t] * rs[t];
        zc[t] = c;
      }
    }
    // Advance the accumulated phase to the next anchor sample.
    for (int t = 0; t < T; t++)
      for (int n = n0 + 1; n < end; n++) phase[t] += w[t];
  }
  for (int t = 0; t < T; t++) p[t] = re[t] * re[t] + im[t] * im[t];
}

}  // namespace pi4_tones
