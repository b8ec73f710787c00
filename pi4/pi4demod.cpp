// PI4 symbol metrics: per symbol, the energy of the data-1 tone minus that of
// the data-0 tone.
#include "pi4/pi4demod.h"

#include <cmath>

#include "pi4/pi4sync.h"
#include "pi4/pi4tones.h"

using pi4_tones::tone_powers;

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
