// Test-signal synthesis for the on-off keyed modes: a keyed carrier from a
// chip pattern, with linear drift, plus seeded white Gaussian noise.
//
// SNR convention of the helpers below: the carrier's power WHILE ON against
// the noise power in 2500 Hz (the convention the decoders report by default,
// snr_average 0). For a frame average subtract 10 log10(ON chips / chips).
#pragma once

#include <cstdint>
#include <vector>

// One keyed carrier.
struct ook_signal {
  const unsigned char* pattern = nullptr;  // one byte per chip, non-zero = carrier ON
  int nchips = 0;
  double chip = 0.128;     // chip duration, s
  double start = 0.0;      // start of chip 0, s from the first sample (may be negative)
  double freq = 1000.0;    // carrier at the middle of the frame, Hz (I/Q: offset from centre)
  double drift = 0.0;      // Hz/s, frequency = freq + drift * (t - frame middle)
  double amplitude = 1.0;  // real: peak of the cosine; I/Q: magnitude of the exponential
  double phase = 0.0;      // carrier phase at the middle of the frame, rad
};

// Adds the keyed carrier as a real cosine to `x` (sampled at `rate` Hz).
// The oscillator runs continuously; keying is hard (no edge shaping).
void ook_add_real(std::vector<double>& x, double rate, const ook_signal& s);

// Adds it as a complex exponential to the I/Q pair (i, q), equal lengths.
void ook_add_iq(std::vector<double>& i, std::vector<double>& q, double rate, const ook_signal& s);

// Adds white Gaussian noise of standard deviation `sigma` per sample to `x`.
// Deterministic for a seed on every platform (own generator, no std
// distributions).
void ook_add_noise(std::vector<double>& x, double sigma, std::uint64_t seed);

// Adds complex white Gaussian noise, `sigma` per component.
void ook_add_noise_iq(std::vector<double>& i, std::vector<double>& q, double sigma,
                      std::uint64_t seed);

// Amplitude of a real cosine whose power while ON is `snr_db` above the
// power of white noise of `sigma` per sample (at `rate` Hz) in 2500 Hz:
// A^2/2 = 10^(snr/10) * sigma^2 * 2500 / (rate/2).
double ook_amplitude_real(double snr_db, double sigma, double rate);

// The same for a complex exponential in complex noise of `sigma` per
// component: A^2 = 10^(snr/10) * 2 sigma^2 * 2500 / rate.
double ook_amplitude_iq(double snr_db, double sigma, double rate);

// Chip pattern of a frame: chip 0 ON, then one Manchester pair per bit
// (bit 0 = ON, OFF; bit 1 = OFF, ON). Returns 2 * bits.size() + 1 bytes.
std::vector<unsigned char> ook_manchester(const std::vector<int>& bits);

// `nbits` pseudo-random bits from a seed (deterministic).
std::vector<int> ook_random_bits(int nbits, std::uint64_t seed);
