// Shared helpers of the nvsync tests: basebands of synthesised keyed carriers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/nvbb.h"
#include "common/nvsync.h"
#include "synth/ooksynth.h"

// Owns a baseband and a spectrogram for one test.
struct bb_holder {
  nv_baseband bb{};
  nv_specgram sg{};
  bb_holder() = default;
  bb_holder(const bb_holder&) = delete;
  bb_holder& operator=(const bb_holder&) = delete;
  ~bb_holder() {
    nv_spectrogram_free(&sg);
    nv_baseband_free(&bb);
  }
};

// A complex baseband of `count` samples at `rate` Hz, white noise of
// `sigma` per component (0 = silence).
inline void make_noise_baseband(nv_baseband* bb, double rate, int count, double sigma,
                                std::uint64_t seed) {
  std::vector<double> i(count, 0.0), q(count, 0.0);
  if (sigma > 0) ook_add_noise_iq(i, q, sigma, seed);
  bb->data =
      static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (count > 0 ? count : 1)));
  for (int k = 0; k < count; ++k) {
    bb->data[k][0] = i[k];
    bb->data[k][1] = q[k];
  }
  bb->count = count;
  bb->rate = rate;
  bb->freq = 0;
}

// One Op05-style test recording: audio at `in_rate` Hz, `seconds` long,
// keyed carrier `s` (amplitude set from `snr_db` unless snr_db > 900) in
// white noise of sigma 1, cut to a 500 Hz baseband around `centre` Hz.
inline int make_audio_baseband(nv_baseband* bb, int in_rate, double seconds, ook_signal s,
                               double snr_db, std::uint64_t seed, double centre, int bb_rate = 500,
                               double sigma = 1.0) {
  std::vector<double> x(static_cast<std::size_t>(std::lround(in_rate * seconds)), 0.0);
  if (snr_db < 900) s.amplitude = ook_amplitude_real(snr_db, sigma, in_rate);
  ook_add_real(x, in_rate, s);
  if (sigma > 0) ook_add_noise(x, sigma, seed);
  return nv_baseband_real(x.data(), static_cast<int>(x.size()), in_rate, centre, bb_rate, bb);
}
