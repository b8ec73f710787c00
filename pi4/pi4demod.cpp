// PI4 symbol metrics: per symbol, the energy of the data-1 tone minus that of
// the data-0 tone.
#include "pi4/pi4demod.h"

#include <cmath>

#include "pi4/pi4sync.h"

namespace {

// Squared magnitude of the correlation of one symbol's 2000 samples with a
// tone of angular step w; the phase advances by w before each sample.
double tone_power(const float* x, double w) {
  double phase = 0.0, re = 0.0, im = 0.0;
  for (int n = 0; n < PI4_SYMLEN; n++) {
    phase += w;
    re += x[n] * std::cos(phase);
    im -= x[n] * std::sin(phase);
  }
  return re * re + im * im;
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
    const double p0 = tone_power(x, (f0 + tone0 * PI4_TONE_SPACING) * PI4_PHASE_STEP);
    const double p1 = tone_power(x, (f0 + tone1 * PI4_TONE_SPACING) * PI4_PHASE_STEP);
    metrics[i] = static_cast<float>(15.0 * (p1 - p0));
  }
  return 0;
}
