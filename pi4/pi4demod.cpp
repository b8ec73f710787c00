// PI4 symbol metrics: per symbol, the energy of the data-1 tone minus that of
// the data-0 tone.
#include "pi4/pi4demod.h"

#include <cmath>

#include "pi4/pi4sync.h"

namespace {

// Squared magnitudes p[t] of the correlations of one symbol's 2000 samples
// with T tones of angular steps w[t] radian per sample. The phase starts at 0
// and advances by w before each sample (sample n is taken at phase
// (n + 1) w, accumulated sample by sample). The oscillator is a phasor
// rotated by exp(j w) per sample and set from the accumulated phase exactly
// every 32 samples, so it stays within about 1e-13 rad of that phase at a
// small fraction of the cost of a sine and cosine per sample.
template <int T>
void tone_powers(const float* x, const double* w, double* p) {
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

}  // namespace

extern "C" int pi4_symbol_metrics(const float* samples, int count, double dt, double f0, int flip,
                                  float* metrics) {
  const double pos = std::round(dt * PI4_RATE);
  if (!(pos + (PI4_TXLEN - 1) < count)) return -1;  // also rejects a NaN dt
  const long start = pos < 0.0 ? 0 : static_cast<long>(pos);
  if (start + (PI4_TXLEN - 1) >= count) return -1;

  for (int i = 0; i < PI4_NSYM; i++) {
    const int s = PI4_SYNCVEC[i];
    // With an inverted match the sync pattern is read inverted.
    const int tone0 = flip > 0 ? s : 1 - s;
    const int tone1 = tone0 + 2;
    const float* x = samples + start + static_cast<long>(PI4_SYMLEN) * i;
    const double w[2] = {(f0 + tone0 * PI4_TONE_SPACING) * PI4_PHASE_STEP,
                         (f0 + tone1 * PI4_TONE_SPACING) * PI4_PHASE_STEP};
    double p[2];
    tone_powers<2>(x, w, p);
    metrics[i] = static_cast<float>(15.0 * (p[1] - p[0]));
  }
  return 0;
}
