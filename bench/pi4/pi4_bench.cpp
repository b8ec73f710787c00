// PI4 benchmarks, each run in a child process pinned to one core, whose wall
// time and peak resident memory (getrusage of the child) are reported:
//
//   pi4_bench hour [dir]   zintad on a 60-minute 12000 Hz recording with an
//                          equally strong PI4 transmission every minute; the
//                          first 20 cycles must be printed, in time order.
//   pi4_bench lengths [dir] the same for 2, 10, 30 and 60 minutes, as a table.
//   pi4_bench iqscan [dir] iq_scan of a 60-s 48000 Hz I/Q capture read from a
//                          file, searched over +/- 2000 Hz (zintad -i -t 2000).
//
// `dir` holds the generated recordings (default /tmp); they are removed after.
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/iqread.h"
#include "pi4/pi4iqscan.h"
#include "synth/pi4synth.h"
#include "synth/wavwrite.h"

namespace {

struct child_figures {
  int status = -1;
  double seconds = 0;  // wall time
  double cpu = 0;      // user + system time of the child
  double peak_mb = 0;
};

void pin_to_one_core() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Runs `body` in a child process (its exit status is body's result).
template <class F>
child_figures in_child(F body) {
  child_figures r;
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    pin_to_one_core();
    std::_Exit(body());
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_mb = ru.ru_maxrss / 1024.0;  // kilobytes on Linux
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
          ru.ru_stime.tv_usec * 1e-6;
  return r;
}

// zintad on `minutes` of 12000 Hz audio with a -10 dB transmission every
// minute; the earliest min(minutes, 20) cycles must be printed in order.
// `period`: minutes between transmissions.
int bench_length(const std::string& dir, double minutes, bool print_line = true,
                 double period = 1.0);

int bench_hour(const std::string& dir) {
  return bench_length(dir, 60.0);
}

int bench_length(const std::string& dir, double minutes, bool print_line, double period) {
  const int rate = 12000;
  const double seconds = 60.0 * minutes;
  const double sigma = 0.05;
  std::vector<double> x(static_cast<size_t>(seconds * rate), 0.0);
  pi4synth_tx tx;
  tx.text = "DL1ABC";
  tx.f0 = 800 - 117.1875;
  tx.amplitude = pi4synth_amplitude_for_snr(-10, sigma, rate);
  for (int k = 0; k < 60 * minutes; ++k) {
    tx.start = 1.0 + 60.0 * period * k;
    if (tx.start + 24.4 < seconds) pi4synth_add_real(x, rate, tx);
  }
  pi4synth_add_noise(x, sigma, 60);
  const std::string wav = dir + "/pi4_bench_hour.wav";
  const std::string out = dir + "/pi4_bench_hour.txt";
  if (!nvtest::write_wav16(wav, x, rate)) {
    std::fprintf(stderr, "cannot write %s\n", wav.c_str());
    return 1;
  }
  x = std::vector<double>();

  const child_figures f = in_child([&] {
    if (!std::freopen(out.c_str(), "w", stdout)) return 127;
    execl(NV_BIN_DIR "/pi4/zintad", "zintad", "-T", "000000", wav.c_str(),
          static_cast<char*>(nullptr));
    return 127;
  });
  std::FILE* in = std::fopen(out.c_str(), "r");
  int lines = 0, in_order = 0;
  char line[256];
  while (in && std::fgets(line, sizeof line, in)) {
    double snr = 0, dt = 0, df = 0;
    char stamp[16], msg[16];
    if (std::sscanf(line, "%15s %lf %lf %lf : %15s", stamp, &snr, &dt, &df, msg) == 5 &&
        std::fabs(dt - (1.0 + 60.0 * period * lines)) < 0.1 && std::strcmp(msg, "DL1ABC") == 0) {
      ++in_order;
    }
    ++lines;
  }
  if (in) std::fclose(in);
  std::remove(wav.c_str());
  std::remove(out.c_str());
  int cycles = 0;
  for (int k = 0; k < 60 * minutes; ++k)
    if (1.0 + 60.0 * period * k + 24.4 < seconds) ++cycles;
  const int want = cycles < 20 ? cycles : 20;
  if (print_line) {
    std::printf(
        "zintad, %.0f min at 12000 Hz, %d transmissions at -10 dB: exit %d, %d lines "
        "(%d = cycle k at 1 + 60 k s), %.2f s (CPU %.2f s), peak %.0f MiB\n",
        minutes, cycles, f.status, lines, in_order, f.seconds, f.cpu, f.peak_mb);
  } else {
    std::printf("| %.0f min | %d of %d | %.2f s | %.2f s | %.0f MiB |\n", minutes, in_order,
                want, f.seconds, f.cpu, f.peak_mb);
  }
  return f.status == 0 && lines == want && in_order == want ? 0 : 1;
}

int bench_iqscan(const std::string& dir) {
  const int rate = 48000;
  const double sigma = 0.05;
  std::vector<double> i(static_cast<size_t>(60.0 * rate)), q(i.size());
  pi4synth_tx tx;
  tx.text = "OK1XYZ";
  tx.start = 1.0;
  tx.f0 = 1000 - 117.1875;
  tx.amplitude = pi4synth_amplitude_iq_for_snr(-10, sigma, rate);
  pi4synth_add_iq(i, q, rate, tx);
  pi4synth_add_noise_iq(i, q, sigma, 61);
  const std::string wav = dir + "/pi4_bench_iq.wav";
  if (!nvtest::write_iq_float(wav, i.data(), q.data(), i.size(), rate)) {
    std::fprintf(stderr, "cannot write %s\n", wav.c_str());
    return 1;
  }
  i = std::vector<double>();
  q = std::vector<double>();

  // The child reads the capture (two arrays of doubles, 46 MB) and searches it.
  const child_figures read_only = in_child([&] {
    iq_data iq{};
    if (iq_read(wav.c_str(), &iq) != 0) return 2;
    iq_free(&iq);
    return 0;
  });
  const child_figures f = in_child([&] {
    iq_data iq{};
    if (iq_read(wav.c_str(), &iq) != 0) return 2;
    pi4_iq_candidate c[1];
    const int n = iq_scan(iq.i, iq.q, iq.count, iq.rate, 0, 2000, 2.0, 55, 1, c);
    iq_free(&iq);
    return n == 1 && std::fabs(c[0].freq - 1000) < 6 && std::fabs(c[0].dt - 1.0) < 0.01 ? 0 : 3;
  });
  std::remove(wav.c_str());
  std::printf(
      "iq_scan, 60 s at 48000 Hz, -t 2000: exit %d, %.2f s (CPU %.2f s, reading "
      "included), peak %.0f MiB (reading the capture alone: peak %.0f MiB)\n",
      f.status, f.seconds, f.cpu, f.peak_mb, read_only.peak_mb);
  return f.status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  if (what == "hour") return bench_hour(dir);
  if (what == "lengths") {
    // Time and peak memory against the recording's length: a transmission
    // every minute (the search stops after the 20th), then every 3 minutes
    // (20 cycles fill the hour, so the whole file is searched).
    int rc = 0;
    for (double period : {1.0, 3.0}) {
      std::printf("\nA transmission every %.0f minute(s):\n\n", period);
      std::printf("| length | cycles printed in order | wall | CPU | peak |\n|---|---|---|---|---|\n");
      for (double m : {2.0, 10.0, 30.0, 60.0}) rc |= bench_length(dir, m, false, period);
    }
    return rc;
  }
  if (what == "iqscan") return bench_iqscan(dir);
  std::fprintf(stderr, "usage: %s hour|lengths|iqscan [dir]\n", argv[0]);
  return 2;
}
