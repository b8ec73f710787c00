// nvc_make_example: writes a short OPERA recording for the examples and
// demos: one Op05 frame of a callsign keyed onto an audio carrier in white
// Gaussian noise from a fixed seed, as 16-bit mono PCM WAVE.
//
// Usage: nvc_make_example OUTPUT.wav [CALL] [SNR_DB] [FREQ_HZ] [START_S] [SECONDS] [RATE]
//   defaults: DL1ABC, -20 dB (frame average in 2500 Hz), 1523 Hz, 5.2 s,
//   45 s, 8000 Hz.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "opera/nvcenc.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// splitmix64 and Box-Muller: the same noise on every platform.
struct rng64 {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }
};

void put16(std::FILE* f, unsigned v) {
  std::fputc(v & 0xFF, f);
  std::fputc((v >> 8) & 0xFF, f);
}
void put32(std::FILE* f, unsigned long v) {
  put16(f, v & 0xFFFF);
  put16(f, (v >> 16) & 0xFFFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s OUTPUT.wav [CALL] [SNR_DB] [FREQ_HZ] [START_S] [SECONDS] [RATE]\n",
                 argv[0]);
    return 2;
  }
  const char* call = argc > 2 ? argv[2] : "DL1ABC";
  const double snr = argc > 3 ? std::atof(argv[3]) : -20.0;
  const double freq = argc > 4 ? std::atof(argv[4]) : 1523.0;
  const double start = argc > 5 ? std::atof(argv[5]) : 5.2;
  const double seconds = argc > 6 ? std::atof(argv[6]) : 45.0, chip = 0.128;
  const int rate = argc > 7 ? std::atoi(argv[7]) : 8000;
  if (!(seconds > 0 && seconds < 7200) || rate < 1000 || rate > 192000) {
    std::fprintf(stderr, "%s: duration or rate out of range\n", argv[0]);
    return 2;
  }

  unsigned char chips[NVC_CHIPS];
  if (nvc_encode(call, chips, nullptr) != 0) {
    std::fprintf(stderr, "%s: '%s' cannot be encoded in OPERA\n", argv[0], call);
    return 2;
  }
  // Noise of sigma per sample; the carrier's power while ON is the frame
  // average plus 10 log10(239/120) dB: A^2/2 = 10^(snr_on/10) sigma^2 2500/(rate/2).
  const double sigma = 1000.0 / 32768.0;
  const double snr_on = snr + 10.0 * std::log10(239.0 / 120.0);
  const double amp =
      std::sqrt(2.0 * std::pow(10.0, snr_on / 10.0) * sigma * sigma * 2500.0 / (rate / 2.0));
  const size_t n = static_cast<size_t>(seconds * rate);
  std::vector<double> x(n, 0.0);
  rng64 r{20261220};
  for (size_t k = 0; k + 1 < n; k += 2) {
    const double u1 = r.uniform(), u2 = r.uniform(), m = std::sqrt(-2.0 * std::log(u1));
    x[k] = sigma * m * std::cos(kTwoPi * u2);
    x[k + 1] = sigma * m * std::sin(kTwoPi * u2);
  }
  for (size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / rate;
    const double c = std::floor((t - start) / chip);
    if (c < 0 || c >= static_cast<double>(NVC_CHIPS) || !chips[static_cast<int>(c)]) continue;
    x[k] += amp * std::cos(kTwoPi * freq * t + 0.4);
  }

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const unsigned long data = n * 2;
  std::fwrite("RIFF", 1, 4, f);
  put32(f, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 1);  // mono
  put32(f, rate);
  put32(f, rate * 2ul);
  put16(f, 2);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, data);
  for (size_t k = 0; k < n; ++k) {
    long v = std::lround(x[k] * 32768.0);
    v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    put16(f, static_cast<unsigned>(v) & 0xFFFF);
  }
  if (std::fclose(f) != 0) return 1;
  return 0;
}
