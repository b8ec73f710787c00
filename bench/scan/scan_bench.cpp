// Speed and memory of the wideband scan on a long I/Q capture.
//
// Usage:
//   scan_bench write OUT.wav [minutes=10] [rate=100000] [snr=-18]
//     writes a 16-bit I/Q capture: five OPERA Op05 beacons across the band,
//     each sending a frame every 60 s, frame-average SNR `snr` dB in 2500 Hz,
//     in complex white noise (sigma 0.03 per component).
//   scan_bench scan IN.wav [repeats=1]
//     reads the capture with iq_read and runs nv_scan over +-rate/2 as the
//     wideband decoder does (Op05 chip, 6 sigma, 30 Hz apart, 40 hits); prints
//     the hits, the best scan time and the peak resident memory of the process.
//   scan_bench stream IN.wav [repeats=1]
//     the same scan through nv_scan_source, reading the file range by range
//     with iq_read_range: the capture is never held in memory.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "common/iqread.h"
#include "common/nvscan.h"
#include "opera/nvcenc.h"
#include "synth/ooksynth.h"
#include "synth/wavwrite.h"

namespace {

constexpr double kChip = 0.128;
constexpr double kSigma = 0.03;
constexpr double kOnGain = 2.9921665490051286;  // 10 log10(239/120): ON power over frame average

struct beacon {
  const char* call;
  double freq;   // Hz from the centre (at 100 kHz; scaled with the rate)
  double first;  // s, start of the first frame
};

const beacon kBeacons[] = {{"DL1ABC", -31250.0, 2.0},
                           {"G4XYZ", -12345.0, 9.5},
                           {"K1ABC", 4960.0, 17.0},
                           {"F5ABC", 21003.0, 24.5},
                           {"JA1XYZ", 40117.0, 31.0}};

int write_capture(const char* path, double minutes, int rate, double snr) {
  const size_t n = static_cast<size_t>(std::lround(minutes * 60 * rate));
  std::vector<double> i(n, 0.0), q(n, 0.0);
  ook_add_noise_iq(i, q, kSigma, 77);
  const double scale = rate / 100000.0;
  for (const beacon& b : kBeacons) {
    unsigned char chips[NVC_CHIPS];
    if (nvc_encode(b.call, chips, nullptr) != 0) return 1;
    for (double t = b.first; t + static_cast<double>(NVC_CHIPS) * kChip < minutes * 60; t += 60) {
      ook_signal s;
      s.pattern = chips;
      s.nchips = NVC_CHIPS;
      s.chip = kChip;
      s.start = t;
      s.freq = b.freq * scale;
      s.phase = 0.1 * t;
      s.amplitude = ook_amplitude_iq(snr + kOnGain, kSigma, rate);
      ook_add_iq(i, q, rate, s);
    }
  }
  if (!nvtest::write_iq16(path, i.data(), q.data(), n, rate)) {
    std::fprintf(stderr, "scan_bench: cannot write '%s'\n", path);
    return 1;
  }
  return 0;
}

long read_range(void* ctx, long first, long count, double* i, double* q) {
  return static_cast<long>(iq_read_range(static_cast<iq_stream*>(ctx), first, count, i, q));
}

int scan_capture(const char* path, int repeats, bool stream) {
  iq_data iq;
  iq_info info;
  iq_stream* s = nullptr;
  if (stream ? iq_open(path, 0, &info, &s) != 0 : iq_read(path, &iq) != 0) return 1;
  const long count = stream ? static_cast<long>(info.frames) : iq.count;
  const int rate = stream ? info.rate : iq.rate;
  std::vector<nv_scan_hit> hits(40);
  double best = 1e30;
  int n = 0, bins = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    n = stream ? nv_scan_source(read_range, s, 1, count, rate, kChip, -rate / 2.0, rate / 2.0, 6.0,
                                30.0, 40, hits.data(), &bins, 238, 0.0, 1)
               : nv_scan(iq.i, iq.q, count, rate, kChip, -rate / 2.0, rate / 2.0, 6.0, 30.0, 40,
                         hits.data(), &bins, 1);
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  if (stream)
    iq_close(s);
  else
    iq_free(&iq);
  if (n < 0) {
    std::fprintf(stderr, "scan_bench: scan failed\n");
    return 1;
  }
  for (int k = 0; k < n; ++k) std::printf("hit %2d: %+10.3f Hz  z %.3f\n", k, hits[k].freq, hits[k].z);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("scan: %d bins, %d hits, best of %d: %.2f s; peak resident %.0f MiB\n", bins, n,
              repeats, best, ru.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
    const double minutes = argc > 3 ? std::atof(argv[3]) : 10;
    const int rate = argc > 4 ? std::atoi(argv[4]) : 100000;
    const double snr = argc > 5 ? std::atof(argv[5]) : -18;
    if (!(minutes > 0 && minutes <= 120) || rate < 8000 || rate > 1000000) {
      std::fprintf(stderr, "scan_bench: minutes or rate out of range\n");
      return 2;
    }
    return write_capture(argv[2], minutes, rate, snr);
  }
  const bool stream = argc >= 3 && std::strcmp(argv[1], "stream") == 0;
  if (argc >= 3 && (stream || std::strcmp(argv[1], "scan") == 0))
    return scan_capture(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 1, stream);
  std::fprintf(stderr,
               "usage: %s write OUT.wav [minutes] [rate] [snr]\n"
               "       %s scan|stream IN.wav [repeats]\n",
               argv[0], argv[0]);
  return 2;
}
