// Cycle search of a long 12000 Hz recording holding an equally strong PI4
// transmission every minute.
//
//   pi4_sync_bench [minutes=60] [snr_db=-15] [literal_span_s=0]
//
// Phase 1 (timed): the prepared search finds the first spot in the first 2 s,
// then splits windows around every spot found (before part first) until no
// window holds a decodable transmission; each found start is measured (SNR,
// symbol metrics) and decoded, as the driver does. Prints the spot count, the
// time of the sync searches alone and of the whole chain, and the peak
// resident memory of the process (the recording itself as doubles and floats
// included).
// Phase 2 (optional, literal_span_s > 0): one one-shot pi4_sync call over
// that span, for comparison of time and memory.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pi4/pi4dec.h"
#include "pi4/pi4demod.h"
#include "pi4/pi4snr.h"
#include "pi4/pi4sync.h"
#include "synth/pi4synth.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the process, s (less disturbed than wall time on a shared machine).
double cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec * 1e-6;
}

double peak_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

struct win {
  int a, b;  // first and last start sample
};

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
  const double snr = argc > 2 ? std::atof(argv[2]) : -15.0;
  const double literal_span = argc > 3 ? std::atof(argv[3]) : 0.0;
  const int rate = 12000;
  const double f0c = 800.0 - 117.1875, tol = 150.0;

  std::vector<double> x(static_cast<size_t>(minutes * 60 * rate), 0.0);
  int sent = 0;
  for (double t = 1.0; t + PI4_TX_SECONDS <= minutes * 60; t += 60.0, sent++) {
    pi4synth_tx tx;
    tx.text = "K1ABC";
    tx.start = t;
    tx.f0 = f0c + 12.0;
    tx.amplitude = 0.1;
    pi4synth_add_real(x, rate, tx);
  }
  pi4synth_add_noise(x, pi4synth_sigma_for_snr(snr, 0.1, rate), 2026);
  std::vector<float> xf(x.begin(), x.end());
  const int n = static_cast<int>(x.size());
  std::printf("recording: %.0f min, %d transmissions at %.1f dB, %.0f MB as doubles + floats\n",
              minutes, sent, snr, n * 12.0 / 1e6);
  std::printf("peak RSS after synthesis: %.0f MB\n", peak_mb());

  const double t0 = now(), c0 = cpu();
  double t_sync = 0.0, c_sync = 0.0;
  pi4_sync_search* ps = nullptr;
  if (pi4_sync_search_create(x.data(), n, f0c, tol, 1.0 / 60, &ps) != 0) return 1;
  std::vector<win> stack;
  int spots = 0, windows = 0, failed = 0;
  bool first = true;
  stack.push_back({0, static_cast<int>(2.0 * rate)});
  while (!stack.empty()) {
    win w = stack.back();
    stack.pop_back();
    if (w.a > w.b) continue;
    windows++;
    double dt, f0, pk;
    int flip;
    const double s0 = now(), sc0 = cpu();
    int rc = pi4_sync_search_find(ps, w.a, (w.b - w.a) / static_cast<double>(rate), &dt, &f0, &pk,
                                  &flip);
    t_sync += now() - s0;
    c_sync += cpu() - sc0;
    if (rc != 0) continue;
    const double start = w.a / static_cast<double>(rate) + dt;
    pi4_estimate_snr(xf.data(), n, start, f0);
    float m[146];
    char msg[9];
    if (pi4_symbol_metrics(xf.data(), n, start, f0, flip, m) != 0 ||
        pi4_decode_message(m, msg, nullptr) != 0) {
      failed++;
      if (first) break;
      continue;
    }
    spots++;
    const int t = w.a + static_cast<int>(std::lround(dt * rate));
    if (first) {
      first = false;
      stack.push_back({t + PI4_TXLEN, n - PI4_TXLEN - static_cast<int>(0.1 * rate)});
      continue;
    }
    stack.push_back({t + PI4_TXLEN, w.b});
    stack.push_back({w.a, t - PI4_TXLEN});
  }
  pi4_sync_search_free(ps);
  const double t1 = now(), c1 = cpu();
  std::printf("prepared search: %d spots of %d, %d windows (%d undecodable)\n", spots, sent,
              windows, failed);
  std::printf("  sync searches: %.2f s wall, %.2f s CPU; whole chain: %.2f s wall, %.2f s CPU\n",
              t_sync, c_sync, t1 - t0, c1 - c0);
  std::printf("  peak RSS %.0f MB\n", peak_mb());

  if (literal_span > 0) {
    double dt, f0, pk;
    int flip;
    const double l0 = now(), lc0 = cpu();
    int rc = pi4_sync(x.data(), n, f0c, tol, literal_span, 1.0 / 60, &dt, &f0, &pk, &flip);
    std::printf("one-shot pi4_sync over %.0f s: rc %d, %.2f s wall, %.2f s CPU, peak RSS %.0f MB\n",
                literal_span, rc, now() - l0, cpu() - lc0, peak_mb());
  }
  return 0;
}
