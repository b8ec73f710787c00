// SNR in 2500 Hz of a synchronised PI4 transmission.
#include "pi4/pi4snr.h"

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

extern "C" double pi4_estimate_snr(const float* samples, int count, double dt, double f0) {
  const double pos = std::round(dt * PI4_RATE);
  if (!(pos >= 0.0) || !(pos + (PI4_TXLEN - 1) < count)) return -99.0;
  const long b = static_cast<long>(pos);

  double signal = 0.0, noise = 0.0;
  for (int i = 0; i < PI4_NSYM; i++) {
    const float* x = samples + b + static_cast<long>(PI4_SYMLEN) * i;
    double w[4], p[4];
    for (int t = 0; t < 4; t++) w[t] = (t * PI4_TONE_SPACING + f0) * PI4_PHASE_STEP;
    tone_powers<4>(x, w, p);
    int best = 0;
    for (int t = 1; t < 4; t++)
      if (p[t] > p[best]) best = t;  // equal powers: the lower tone wins
    signal += p[best];
    double others = 0.0;
    for (int t = 0; t < 4; t++)
      if (t != best) others += p[t];
    noise += others / 3.0;
  }
  const double s = signal / PI4_NSYM;
  const double n = noise / PI4_NSYM;
  if (n >= s || n <= 0.0) return -99.0;
  // Sine power from its 2000-sample correlation over the noise power per Hz
  // (N spread over 2000 samples and the 12000 Hz sampling band) times 2500 Hz.
  const double r = ((s - n) * 2.0 / 4000000.0) / ((n * 2.0 / 24000000.0) * 2500.0);
  if (!(r > 0.0)) return -99.0;
  return 10.0 * std::log10(r);
}
