// PI4 decode checks on the message's own tone sequence.
#include "pi4/pi4check.h"

#include <algorithm>
#include <cmath>

#include "pi4/pi4enc.h"
#include "pi4/pi4sync.h"
#include "pi4/pi4tones.h"

using pi4_tones::tone_powers;

namespace {

constexpr double kRefineHalfWidth = 3.0;  // Hz searched around the sync's f0
constexpr double kRefineStep = 0.25;      // Hz between trial frequencies

// First sample of a transmission starting dt s into `count` samples, or -1
// when its 292000 samples do not fit.
long first_sample(int count, double dt) {
  const double pos = std::round(dt * PI4_RATE);
  if (!(pos >= 0.0) || !(pos + (PI4_TXLEN - 1) < count)) return -1;
  return static_cast<long>(pos);
}

// The message's tones as the audio carries them: with an inverted sync match
// the sync bit of every tone is read inverted.
void message_tones(const char* message, int flip, unsigned char* tones) {
  pi4_make_symbols(message, tones);
  if (flip <= 0)
    for (int i = 0; i < PI4_NSYM; i++) tones[i] ^= 1u;
}

// Summed power of the message's tones with tone 0 at f0.
double tone_energy(const float* x, double f0, const unsigned char* tones) {
  double e = 0.0;
  for (int i = 0; i < PI4_NSYM; i++) {
    const double w = (f0 + tones[i] * PI4_TONE_SPACING) * PI4_PHASE_STEP;
    double p;
    tone_powers<1>(x + static_cast<long>(PI4_SYMLEN) * i, &w, &p);
    e += p;
  }
  return e;
}

}  // namespace

extern "C" int pi4_message_fit(const float* samples, int count, double dt, double f0, int flip,
                               const char* message, pi4_fit* fit) {
  const long b = first_sample(count, dt);
  if (b < 0) return -1;
  unsigned char tones[PI4_NSYM] = {};
  if (message) message_tones(message, flip, tones);
  // Tones 0 ... 3, then the three noise frequencies half-way between them
  // (inside the band the I/Q mixer keeps).
  double w[7];
  for (int t = 0; t < 7; t++) {
    const double tone = t < 4 ? t : t - 3.5;
    w[t] = (f0 + tone * PI4_TONE_SPACING) * PI4_PHASE_STEP;
  }
  double on = 0.0, noise = 0.0, sync = 0.0;
  int match = 0;
  for (int i = 0; i < PI4_NSYM; i++) {
    double p[7];
    tone_powers<7>(samples + b + static_cast<long>(PI4_SYMLEN) * i, w, p);
    for (int t = 4; t < 7; t++) noise += p[t];
    // Tones 1 and 3 carry sync bit 1; with an inverted match, bit 0.
    const double diff = std::max(p[1], p[3]) - std::max(p[0], p[2]);
    sync += (PI4_SYNCVEC[i] ? diff : -diff) * (flip > 0 ? 1.0 : -1.0);
    const int e = tones[i];
    bool strongest = true;
    for (int t = 0; t < 4; t++)
      if (t != e && p[t] >= p[e]) strongest = false;
    on += p[e];
    if (strongest) ++match;
  }
  noise /= 3.0 * PI4_NSYM;
  if (!(noise > 0.0)) return -1;
  fit->sync = sync / noise;
  fit->match = message ? match : 0;
  fit->lead = message ? on / PI4_NSYM / noise - 1.0 : 0.0;
  return 0;
}

extern "C" int pi4_fit_accepted(const float* samples, int count, double dt, double f0, int flip,
                                const char* message, pi4_fit* fit) {
  pi4_fit f{};
  const bool measured = pi4_message_fit(samples, count, dt, f0, flip, message, &f) == 0;
  if (fit) *fit = f;
  return measured && f.lead >= PI4_FIT_MIN_LEAD && f.sync >= PI4_FIT_MIN_SYNC ? 1 : 0;
}

extern "C" double pi4_refine_f0(const float* samples, int count, double dt, double f0, int flip,
                                const char* message) {
  const long b = first_sample(count, dt);
  if (b < 0) return f0;
  unsigned char tones[PI4_NSYM];
  message_tones(message, flip, tones);
  constexpr int kHalf = static_cast<int>(kRefineHalfWidth / kRefineStep);
  double e[2 * kHalf + 1];
  int best = kHalf;
  for (int k = 0; k <= 2 * kHalf; k++) {
    e[k] = tone_energy(samples + b, f0 + (k - kHalf) * kRefineStep, tones);
    if (e[k] > e[best]) best = k;
  }
  double shift = 0.0;
  if (best > 0 && best < 2 * kHalf) {
    const double a = e[best - 1], c = e[best + 1], m = e[best];
    const double den = a - 2.0 * m + c;
    if (den < 0.0) shift = 0.5 * (a - c) / den;
  }
  return f0 + (best - kHalf + shift) * kRefineStep;
}
