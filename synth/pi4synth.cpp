/*
 * Lays test signals into caller-owned sample buffers by adding, never overwriting, so
 * transmissions and noise can be stacked. One template walks the samples of a transmission, works
 * out the tone and phase of each, and hands the phase to a sink that adds a cosine or a cosine and
 * sine pair. The SNR helpers at the end relate amplitude and sigma through noise power spread
 * evenly over rate / 2 for real samples and over rate for I/Q.
 */
#include "synth/pi4synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pi4/pi4enc.h"
#include "synth/nvsrng.h"

namespace {

constexpr double kSymbolsPerSecond = 6.0;
constexpr double kSpacing = 234.375;
constexpr int kSymbols = 146;

// Calls sink(n, phase) for every sample n of the transmission inside
// [0, length).
template <class Sink>
void render(long length, double rate, const pi4synth_tx& tx, Sink sink) {
  const std::vector<unsigned char> tones = pi4synth_tones(tx.text);
  const double start = tx.start * rate;  // in samples
  const double samples_per_symbol = rate / kSymbolsPerSecond;
  // Rounding up gives the first sample at or after the start, and n1 is exclusive. A start of 0.5
  // s at 12000 Hz gives n0 = 6000 and, with 2000 samples per symbol, n1 = 298000.
  long n0 = static_cast<long>(std::ceil(start));
  long n1 = static_cast<long>(std::ceil(start + kSymbols * samples_per_symbol));
  double cycles = 0.0;  // oscillator phase in cycles, kept in [0, 1)
  // Samples outside the buffer are walked too, since the oscillator must advance through them to
  // have the right phase at sample 0 when the start is negative.
  for (long n = n0; n < n1; n++) {
    const double u = n - start;  // samples since the start
    // The symbol is derived from the elapsed samples, not counted, because a symbol can have a
    // fractional length: 1333.33 samples at 8000 Hz. The clamps below keep rounding at either end
    // from indexing outside the tones.
    int sym = static_cast<int>(std::floor(u / samples_per_symbol));
    if (sym < 0) sym = 0;
    if (sym >= kSymbols) sym = kSymbols - 1;
    const double f = tx.f0 + tones[sym] * kSpacing +
                     tx.drift * (u / rate - 0.5 * kSymbols / kSymbolsPerSecond);
    double phase;
    if (tx.continuous_phase) {
      phase = tx.phase + 2.0 * std::numbers::pi * cycles;
      // Advancing after the phase is taken makes the first sample start at tx.phase. Dropping
      // whole cycles keeps the sum small, so precision does not fade over a long transmission.
      cycles += f / rate;
      cycles -= std::floor(cycles);
    } else {
      const double t = (u - sym * samples_per_symbol) / rate;
      phase = tx.phase + 2.0 * std::numbers::pi * f * t;
    }
    if (n >= 0 && n < length) sink(n, phase);
  }
}

}  // namespace

std::vector<unsigned char> pi4synth_tones(const char* text) {
  std::vector<unsigned char> tones(kSymbols);
  pi4_make_symbols(text, tones.data());
  return tones;
}

void pi4synth_add_real(std::vector<double>& x, double rate, const pi4synth_tx& tx) {
  render(static_cast<long>(x.size()), rate, tx,
         [&](long n, double phase) { x[n] += tx.amplitude * std::cos(phase); });
}

void pi4synth_add_iq(std::vector<double>& i, std::vector<double>& q, double rate,
                     const pi4synth_tx& tx) {
  const long length = static_cast<long>(std::min(i.size(), q.size()));
  render(length, rate, tx, [&](long n, double phase) {
    i[n] += tx.amplitude * std::cos(phase);
    q[n] += tx.amplitude * std::sin(phase);
  });
}

std::vector<double> pi4synth_audio(double seconds, double rate, const pi4synth_tx& tx) {
  std::vector<double> x(static_cast<size_t>(std::llround(seconds * rate)), 0.0);
  pi4synth_add_real(x, rate, tx);
  return x;
}

void pi4synth_add_noise(std::vector<double>& x, double sigma, std::uint64_t seed) {
  nvs_rng::gauss g(seed);
  for (double& v : x) v += sigma * g.next();
}

void pi4synth_add_noise_iq(std::vector<double>& i, std::vector<double>& q, double sigma,
                           std::uint64_t seed) {
  nvs_rng::gauss g(seed);
  for (size_t n = 0; n < i.size() && n < q.size(); n++) {
    i[n] += sigma * g.next();
    q[n] += sigma * g.next();
  }
}

double pi4synth_snr_real(double amplitude, double sigma, double rate) {
  return 10.0 * std::log10((amplitude * amplitude / 2.0) / (sigma * sigma * 2500.0 / (rate / 2.0)));
}

double pi4synth_sigma_for_snr(double snr_db, double amplitude, double rate) {
  // For -10 dB, amplitude 1 and 12000 Hz: 0.5 / (0.1 * 2500 / 6000) = 12, so sigma is about 3.46.
  return std::sqrt((amplitude * amplitude / 2.0) /
                   (std::pow(10.0, snr_db / 10.0) * 2500.0 / (rate / 2.0)));
}

double pi4synth_amplitude_for_snr(double snr_db, double sigma, double rate) {
  return std::sqrt(2.0 * std::pow(10.0, snr_db / 10.0) * sigma * sigma * 2500.0 / (rate / 2.0));
}

double pi4synth_amplitude_iq_for_snr(double snr_db, double sigma, double rate) {
  // A complex exponential has power A^2, not A^2 / 2, and the noise of both components adds up to
  // 2 sigma^2.
  return std::sqrt(std::pow(10.0, snr_db / 10.0) * 2.0 * sigma * sigma * 2500.0 / rate);
}
