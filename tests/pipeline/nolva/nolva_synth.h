// Test recordings with NOLVA frames: frames keyed from nv_encode, placed at a
// start time, frequency and drift, at an SNR (carrier power while ON in
// 2500 Hz), plus seeded white noise. Header-only; used by the NOLVA pass tests
// and the NOLVA benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "nolva/nolva.h"
#include "synth/ooksynth.h"

namespace nvtest {

struct nolva_frame {
  int type = 0;  // 0 NOLVA-S, 1 NOLVA-L
  const char* call = "K1ABC";
  const char* locator = "FN42";
  double start = 5.0;   // s
  double freq = 1500;   // Hz
  double drift = 0;     // Hz/s
  double snr_db = -18;  // carrier ON power in 2500 Hz against the noise
  double phase = 0.3;
};

// Adds the frame to `x` for noise of `sigma` per sample at `rate`. False when
// the callsign or locator cannot be encoded.
inline bool add_nolva_frame(std::vector<double>& x, double rate, double sigma,
                            const nolva_frame& f) {
  std::vector<unsigned char> chips(321);
  if (nv_encode(f.type, f.call, f.locator, chips.data()) != 0) return false;
  ook_signal s;
  s.pattern = chips.data();
  s.nchips = 2 * nv_ncoded(f.type) + 1;
  s.chip = 0.128;
  s.start = f.start;
  s.freq = f.freq;
  s.drift = f.drift;
  s.amplitude = ook_amplitude_real(f.snr_db, sigma, rate);
  s.phase = f.phase;
  ook_add_real(x, rate, s);
  return true;
}

// Frame-average SNR of a frame whose ON power is `snr_on_db`: n + 1 of the
// 2n + 1 chips are ON.
inline double nolva_average_snr(int type, double snr_on_db) {
  const int n = nv_ncoded(type);
  return snr_on_db + 10 * std::log10((n + 1.0) / (2 * n + 1.0));
}

}  // namespace nvtest
