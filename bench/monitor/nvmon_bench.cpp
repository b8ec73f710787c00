// nvmon_bench: runs nvmon on a WAV stream written into its standard input as
// fast as it reads. The stream repeats one ten-minute block of 12000-Hz
// audio holding every family (OPERA on three carriers about once a minute,
// five NOLVA-S and five NOLVA-L frames,
// PI4 every minute) at -15 dB in white noise, for as long as asked. Reports
// the speed against real time (wall clock and nvmon's CPU time), nvmon's
// resident memory sampled along the stream and its peak, and the spots
// printed against those sent.
//
//   nvmon_bench [--minutes M] [--cpu N] [--nvmon PATH] [-- nvmon options]
//
// --cpu pins nvmon to one core (the writer runs elsewhere).
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nolva/nolva.h"
#include "opera/nvcenc.h"
#include "synth/beaconmix.h"

namespace {

constexpr int kRate = 12000;
constexpr double kBlockSeconds = 600.0;

beacon_tx keyed(std::vector<unsigned char> chips, double start, double freq) {
  beacon_tx t;
  t.chips = std::move(chips);
  t.start = start;
  t.freq = freq;
  t.snr = -15;
  return t;
}

// One ten-minute block; returns the number of transmissions in it.
std::vector<double> make_block(int* count) {
  std::vector<beacon_tx> txs;
  const char* calls[] = {"DL1ABC", "F5QRS", "PA0XYZ", "OK2ZZ", "SP9AB"};
  const double freqs[] = {1330, 1500, 1660};
  int k = 0;
  for (double t = 3.0; t + 31 < kBlockSeconds; t += 61.3, ++k) {
    std::vector<unsigned char> c(239);
    char norm[8];
    nvc_encode(calls[k % 5], c.data(), norm);
    txs.push_back(keyed(c, t, freqs[k % 3]));
  }
  for (int j = 0; j < 5; ++j) {
    std::vector<unsigned char> s(static_cast<size_t>(2 * nv_ncoded(NV_NOLVA_S) + 1));
    nv_encode(NV_NOLVA_S, "PA3FOO", "", s.data());
    txs.push_back(keyed(s, 40.0 + 110 * j, 1415));
    std::vector<unsigned char> l(static_cast<size_t>(2 * nv_ncoded(NV_NOLVA_L) + 1));
    nv_encode(NV_NOLVA_L, "OK1BAR", "JO70", l.data());
    txs.push_back(keyed(l, 80.0 + 110 * j, 1580));
  }
  for (int j = 0; j < 9; ++j) {
    beacon_tx p;
    p.pi4_text = j % 2 ? "/JO31" : "G4XYZ";
    p.start = 1.0 + 60 * j;
    p.freq = 800;
    p.snr = -15;
    txs.push_back(p);
  }
  *count = static_cast<int>(txs.size());
  return beaconmix(kBlockSeconds, kRate, txs, 0.05, 7);
}

struct mem {
  double rss_mb = 0, hwm_mb = 0;
};

mem read_mem(pid_t pid) {
  mem m;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss_mb = std::atof(line.c_str() + 6) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) m.hwm_mb = std::atof(line.c_str() + 6) / 1024.0;
  }
  return m;
}

bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 60;
  int cpu = -1;
  std::string nvmon = std::string(NV_BIN_DIR) + "/monitor/nvmon";
  std::vector<std::string> extra;
  for (int a = 1; a < argc; ++a) {
    const std::string w = argv[a];
    if (w == "--minutes" && a + 1 < argc) minutes = std::atof(argv[++a]);
    else if (w == "--cpu" && a + 1 < argc) cpu = std::atoi(argv[++a]);
    else if (w == "--nvmon" && a + 1 < argc) nvmon = argv[++a];
    else if (w == "--") { for (++a; a < argc; ++a) extra.push_back(argv[a]); }
    else {
      std::fprintf(stderr, "usage: %s [--minutes M] [--cpu N] [--nvmon PATH] [-- options]\n",
                   argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string out_path = "/tmp/nvmon_bench_" + std::to_string(getpid()) + ".txt";

  int in[2];
  if (pipe(in) != 0) return 1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    std::vector<std::string> args = {nvmon, "-T", "000000"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-");
    std::vector<char*> av;
    for (std::string& s : args) av.push_back(s.data());
    av.push_back(nullptr);
    if (!std::freopen(out_path.c_str(), "w", stdout)) _exit(127);
    execv(av[0], av.data());
    _exit(127);
  }
  close(in[0]);
  // The block is made after the fork, so nvmon's peak memory does not count
  // a copy of it.
  int sent_per_block = 0;
  const std::vector<double> block = make_block(&sent_per_block);
  const std::vector<unsigned char> pcm = beaconmix_s16(block.data(), block.size());
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<unsigned char> head = beaconmix_stream_header(kRate, 0xFFFFFFFFu);
  bool ok = write_all(in[1], head.data(), head.size());
  const double total = minutes * 60.0;
  const size_t piece = 2 * kRate * 10;  // ten seconds
  double written = 0, next_sample = 0;
  std::printf("stream_min  wall_s   rss_MB  hwm_MB\n");
  while (ok && written < total) {
    for (size_t off = 0; ok && off < pcm.size() && written < total; off += piece) {
      const size_t n = std::min({piece, pcm.size() - off,
                                 static_cast<size_t>(2 * std::llround((total - written) * kRate))});
      ok = write_all(in[1], pcm.data() + off, n);
      written += static_cast<double>(n) / (2.0 * kRate);
      if (written >= next_sample) {
        const mem m = read_mem(pid);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%10.1f %7.1f %8.1f %7.1f\n", written / 60.0, wall, m.rss_mb, m.hwm_mb);
        std::fflush(stdout);
        next_sample += total <= 3600 ? 600 : 1800;
      }
    }
  }
  close(in[1]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
                       ru.ru_stime.tv_usec * 1e-6;
  long lines = 0;
  {
    std::ifstream f(out_path);
    std::string s;
    while (std::getline(f, s)) ++lines;
  }
  std::remove(out_path.c_str());
  const double blocks = written / kBlockSeconds;
  std::printf("stream %.1f min, wall %.1f s (%.1fx real time), nvmon CPU %.1f s (%.1fx), "
              "peak RSS %.1f MB, spots %ld of %.0f sent, exit %d\n",
              written / 60.0, wall, written / wall, cpu_s, written / cpu_s,
              ru.ru_maxrss / 1024.0, lines, blocks * sent_per_block,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return ok ? 0 : 1;
}
