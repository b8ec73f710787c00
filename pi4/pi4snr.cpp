// SNR in 2500 Hz of a synchronised PI4 transmission.
#include "pi4/pi4snr.h"

#include <cmath>

#include "pi4/pi4sync.h"
#include "pi4/pi4tones.h"

using pi4_tones::tone_powers;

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
