// Test-signal synthesis for PI4: a message through the transmit chain
// (pi4_make_symbols) into 4-FSK audio or I/Q at any rate, plus seeded white
// Gaussian noise and the SNR-in-2500-Hz conversions the decoder reports.
#pragma once

#include <cstdint>
#include <vector>

// One PI4 transmission.
struct pi4synth_tx {
  const char* text = "Q9ZZW";    // message (first 8 characters, padded with spaces)
  double start = 0.0;            // start of symbol 0, s from the first sample (may be negative)
  double f0 = 682.8125;          // tone-0 frequency, Hz (I/Q: offset from the centre);
                                 // the nominal carrier is f0 + 117.1875
  double amplitude = 1.0;        // real: peak of the cosine; I/Q: magnitude of the exponential
  bool continuous_phase = true;  // true: one oscillator across symbols;
                                 // false: every symbol restarts at `phase`
  double phase = 0.0;            // phase at the start of the transmission, rad
  double drift = 0.0;            // Hz/s, every tone moves by drift * (t - middle of the transmission)
};

// The 146 tone numbers (0 ... 3) of a message.
std::vector<unsigned char> pi4synth_tones(const char* text);

// Adds the transmission as a real cosine to `x`, sampled at `rate` Hz.
// Parts outside the array are dropped.
void pi4synth_add_real(std::vector<double>& x, double rate, const pi4synth_tx& tx);

// Adds it as a complex exponential exp(j phase) to the I/Q pair (equal lengths).
void pi4synth_add_iq(std::vector<double>& i, std::vector<double>& q, double rate,
                     const pi4synth_tx& tx);

// `seconds` of silence at `rate` Hz holding the transmission.
std::vector<double> pi4synth_audio(double seconds, double rate, const pi4synth_tx& tx);

// Adds white Gaussian noise of standard deviation `sigma` per sample.
// Deterministic for a seed on every platform (own generator).
void pi4synth_add_noise(std::vector<double>& x, double sigma, std::uint64_t seed);

// Complex white Gaussian noise, `sigma` per component.
void pi4synth_add_noise_iq(std::vector<double>& i, std::vector<double>& q, double sigma,
                           std::uint64_t seed);

// Real cosine of `amplitude` in real noise of `sigma` per sample at `rate` Hz:
// SNR in 2500 Hz = 10 log10((A^2 / 2) / (sigma^2 * 2500 / (rate / 2))).
double pi4synth_snr_real(double amplitude, double sigma, double rate);
// Noise sigma per sample giving `snr_db` for a real cosine of `amplitude`.
double pi4synth_sigma_for_snr(double snr_db, double amplitude, double rate);
// Amplitude of a real cosine giving `snr_db` in noise of `sigma`.
double pi4synth_amplitude_for_snr(double snr_db, double sigma, double rate);

// Complex exponential in complex noise of `sigma` per component:
// A^2 = 10^(snr / 10) * 2 sigma^2 * 2500 / rate.
double pi4synth_amplitude_iq_for_snr(double snr_db, double sigma, double rate);
