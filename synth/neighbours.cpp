/*
 * Adds interfering signals to existing audio: keyed Morse and random-symbol FSK. Both generators
 * add to the samples already in x, never change its length, and skip whatever falls before the
 * first sample or after the last. Neither scales or clips the sum, so the caller chooses
 * amplitudes that leave room.
 */
#include "synth/neighbours.h"

#include <cmath>
#include <cstddef>

#include "synth/nvsrng.h"

namespace {

using nvs_rng::kTwoPi;

// International Morse of the characters the keyer sends; null for others.
const char* morse_code(char c) {
  static const char* const letters[] = {
      ".-",   "-...", "-.-.", "-..", ".",   "..-.", "--.",  "....", "..",   ".---", "-.-", ".-..",
      "--",   "-.",   "---",  ".--.", "--.-", ".-.", "...", "-",    "..-",  "...-", ".--", "-..-",
      "-.--", "--.."};
  static const char* const digits[] = {"-----", ".----", "..---", "...--", "....-",
                                       ".....", "-....", "--...", "---..", "----."};
  if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
  if (c >= '0' && c <= '9') return digits[c - '0'];
  if (c == '/') return "-..-.";
  return nullptr;
}

}  // namespace

void morse_add(std::vector<double>& x, double rate, const morse_signal& m) {
  // The negated comparisons also turn away NaN, which would pass a plain "<= 0" test.
  if (!(rate > 0) || !(m.wpm > 0) || x.empty()) return;
  const double end = static_cast<double>(x.size()) / rate;
  const double dot = 1.2 / m.wpm;
  // At least one sample long, so an edge of 0 does not divide by zero below.
  const double edge = std::fmax(m.edge, 1.0 / rate);
  const double w = kTwoPi * m.freq / rate;
  // One element from t0 to t1 with raised-cosine edges inside it.
  auto element = [&](double t0, double t1) {
    const long a = std::lround(t0 * rate), b = std::lround(t1 * rate);
    for (long n = std::max(a, 0L); n < b && n < static_cast<long>(x.size()); ++n) {
      const double t = static_cast<double>(n) / rate;
      double g = 1.0;
      if (t - t0 < edge) g = 0.5 - 0.5 * std::cos(M_PI * (t - t0) / edge);
      // In an element shorter than two edges the ramps overlap, and the lower one counts.
      if (t1 - t < edge) g = std::fmin(g, 0.5 - 0.5 * std::cos(M_PI * (t1 - t) / edge));
      // The phase follows the absolute sample number, so the carrier stays coherent from one
      // element to the next.
      x[static_cast<std::size_t>(n)] += m.amplitude * g * std::cos(w * static_cast<double>(n) + m.phase);
    }
  };
  double t = m.start;
  bool any = false;
  for (const char c : m.text) any = any || morse_code(c) != nullptr;
  while (any && t < end) {
    for (const char c : m.text) {
      const char* code = morse_code(c);
      if (!code) {
        t += 4 * dot;  // with the three after a letter, seven between words
        continue;
      }
      for (const char* p = code; *p; ++p) {
        const double len = *p == '.' ? dot : 3 * dot;
        element(t, t + len);
        // One dot of silence follows each element; the two dots added after the letter make it
        // three.
        t += len + dot;
      }
      t += 2 * dot;
    }
    t += 4 * dot;
  }
}

void fsk_add(std::vector<double>& x, double rate, const fsk_signal& f) {
  if (!(rate > 0) || !(f.baud > 0) || f.tones < 1 || x.empty()) return;
  nvs_rng::splitmix r{f.seed};
  const double sym = 1.0 / f.baud;
  const double end = static_cast<double>(x.size()) / rate;
  double phase = 0;
  // Symbols k = 0 ... n - 1 of one transmission from t0.
  auto send = [&](double t0, long n) {
    for (long k = 0; k < n; ++k) {
      // Drawn even for symbols outside the audio, so the sequence depends on the seed and not on
      // where the recording is cut.
      const int tone = static_cast<int>(r.next() % static_cast<std::uint64_t>(f.tones));
      const double w = kTwoPi * (f.freq + tone * f.spacing) / rate;
      // Both ends are rounded from k, not summed up: at 12000 Hz an RTTY symbol lasts about 264.03
      // samples, and the fraction does not build up into a timing error.
      const long a = std::lround((t0 + k * sym) * rate), b = std::lround((t0 + (k + 1) * sym) * rate);
      for (long i = std::max(a, 0L); i < b && i < static_cast<long>(x.size()); ++i) {
        x[static_cast<std::size_t>(i)] += f.amplitude * std::cos(phase);
        // Carried over from symbol to symbol, which keeps the phase continuous when the tone
        // changes.
        phase = std::fmod(phase + w, kTwoPi);
      }
    }
  };
  if (f.slot > 0) {
    // FT8 starts at 0.5, 15.5, 30.5 s and so on; its 79 symbols take 12.64 s, and the last
    // transmission may be cut by the end.
    for (double s = 0; s + f.offset < end; s += f.slot) send(s + f.offset, f.symbols);
  } else {
    send(f.offset, static_cast<long>(std::ceil((end - f.offset) / sym)));
  }
}

fsk_signal fsk_ft8(double freq, double amplitude, std::uint64_t seed) {
  fsk_signal f;
  f.freq = freq;
  f.amplitude = amplitude;
  f.seed = seed;
  return f;
}

fsk_signal fsk_rtty(double freq, double amplitude, std::uint64_t seed) {
  fsk_signal f;
  f.tones = 2;
  f.spacing = 170;
  f.baud = 45.45;
  f.symbols = 0;
  f.slot = 0;
  f.offset = 0;
  f.freq = freq;
  f.amplitude = amplitude;
  f.seed = seed;
  return f;
}
