// OPERA test recordings: frames from our encoder keyed onto a carrier, plus
// seeded white noise. Shared by the OPERA pipeline tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "opera/nvcenc.h"
#include "synth/ooksynth.h"

namespace opera_test {

// One beacon frame. `snr` is the frame-average SNR in 2500 Hz (what kerrad
// reports by default): the power while ON is 10 log10(239/120) dB higher.
struct beacon {
  std::string call;
  double start = 1.0;  // s, chip 0
  double freq = 1500;  // Hz at the middle of the frame
  double snr = -15;    // dB, frame average in 2500 Hz
  double drift = 0;    // Hz/s
  double phase = 0.3;
};

constexpr double kOnGain = 2.9921665490051286;  // 10 log10(239/120)

// A real recording of `seconds` at `rate` Hz with noise of sigma 0.05 per
// sample (seeded) and the beacons of `mode` (0.5, 1, 2, ...). Returns an
// empty vector when a callsign does not encode.
inline std::vector<double> recording(double mode, int rate, double seconds,
                                     const std::vector<beacon>& beacons, std::uint64_t seed,
                                     double sigma = 0.05) {
  std::vector<double> x(static_cast<size_t>(std::lround(seconds * rate)), 0.0);
  for (const beacon& b : beacons) {
    unsigned char chips[NVC_CHIPS];
    if (nvc_encode(b.call.c_str(), chips, nullptr) != 0) return {};
    ook_signal s;
    s.pattern = chips;
    s.nchips = NVC_CHIPS;
    s.chip = 0.256 * mode;
    s.start = b.start;
    s.freq = b.freq;
    s.drift = b.drift;
    s.phase = b.phase;
    s.amplitude = ook_amplitude_real(b.snr + kOnGain, sigma, rate);
    ook_add_real(x, rate, s);
  }
  ook_add_noise(x, sigma, seed);
  return x;
}

}  // namespace opera_test
