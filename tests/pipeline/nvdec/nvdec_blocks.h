// Test blocks for the decoder interface: synthesised audio holding frames of
// one family at given starts and carriers, as single-precision samples.
#pragma once

#include <cstdint>
#include <vector>

#include "common/nvsync.h"
#include "nolva/nolva.h"
#include "opera/nvcenc.h"
#include "synth/ooksynth.h"

namespace nvdec_test {

constexpr int kRate = 8000;
constexpr double kSigma = 0.05;

// One frame: family 1 (OPERA), 2 (NOLVA-S) or 4 (NOLVA-L).
struct frame {
  int family;
  const char* call;
  double start, freq, snr_on;  // s, Hz, dB of the carrier while ON in 2500 Hz
};

// `seconds` of seeded noise at kRate with the frames keyed in.
inline std::vector<double> block(double seconds, const std::vector<frame>& frames,
                                 std::uint64_t seed) {
  std::vector<double> x(static_cast<size_t>(seconds * kRate), 0.0);
  for (const frame& f : frames) {
    unsigned char chips[NV_MAX_CHIPS];
    int nchips = 0;
    if (f.family == 1) {
      if (nvc_encode(f.call, chips, nullptr) != 0) return {};
      nchips = NVC_CHIPS;
    } else {
      const int type = f.family == 2 ? NV_NOLVA_S : NV_NOLVA_L;
      if (nv_encode(type, f.call, "JO22", chips) != 0) return {};
      nchips = 2 * nv_ncoded(type) + 1;
    }
    ook_signal s;
    s.pattern = chips;
    s.nchips = nchips;
    s.chip = 0.128;
    s.start = f.start;
    s.freq = f.freq;
    s.amplitude = ook_amplitude_real(f.snr_on, kSigma, kRate);
    ook_add_real(x, kRate, s);
  }
  ook_add_noise(x, kSigma, seed);
  return x;
}

inline std::vector<float> to_float(const std::vector<double>& x) {
  return std::vector<float>(x.begin(), x.end());
}

}  // namespace nvdec_test
