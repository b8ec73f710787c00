// record_bench: the CPU time of kerrad, nolvad and zintad on one recording
// (12000 Hz, M minutes, a transmission of each family every 80 s in white
// noise, the name carrying a date) without and with each record option,
// the least of R runs each, as processes (user + system time of the child).
//
//   record_bench [--minutes M] [--runs R]
//
// Each --log run writes a new log, so the figure holds its creation too.
// Then the record's own work in this process, the least CPU (and wall) of R
// runs: the waterfall of the whole recording in kerrad's and zintad's
// default bands (transforms and the PNG), a new log with the run's spots in
// one transaction, the same spots one transaction each (as nvmon commits),
// and their JSON lines. On a busy machine the process figures are the ones
// to read: the differences of whole runs drown in the load.
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nolva/nolva.h"
#include "opera/nvcenc.h"
#include "record/nvreport.h"
#include "record/nvspotlog.h"
#include "record/nvwaterfall.h"
#include "synth/beaconmix.h"
#include "synth/wavwrite.h"

namespace fs = std::filesystem;

namespace {

// CPU seconds of one run of `args` (stdout and stderr to /dev/null), or -1.
double cpu_of(const std::vector<std::string>& args) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) > 1) return -1;
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec * 1e-6;
}

std::vector<double> recording(double minutes) {
  std::vector<beacon_tx> txs;
  const char* calls[] = {"DL1ABC", "F5QRS", "G4XYZ", "PA3FOO"};
  char norm[8];
  for (int k = 0; 80.0 * k + 60 < minutes * 60; ++k) {
    beacon_tx op, nl, p4;
    op.chips.resize(239);
    nvc_encode(calls[k % 4], op.chips.data(), norm);
    op.start = 80.0 * k + 3;
    op.freq = 1450 + 10 * (k % 5);
    nl.chips.resize(static_cast<size_t>(2 * nv_ncoded(NV_NOLVA_S) + 1));
    nv_encode(NV_NOLVA_S, calls[(k + 1) % 4], "", nl.chips.data());
    nl.start = 80.0 * k + 40;
    nl.freq = 1600;
    p4.pi4_text = calls[(k + 2) % 4];
    p4.start = 80.0 * k + 1;
    p4.freq = 800;
    for (beacon_tx* t : {&op, &nl, &p4}) {
      t->snr = -14;
      txs.push_back(*t);
    }
  }
  return beaconmix(minutes * 60, 12000, txs, 0.05, 5);
}

struct cost {
  double cpu = 1e300, wall = 1e300;
};

double clock_s(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The least CPU and wall time of `runs` calls of `work`.
template <class F>
cost measure(int runs, F&& work) {
  cost c;
  for (int r = 0; r < runs; ++r) {
    const double c0 = clock_s(CLOCK_PROCESS_CPUTIME_ID), w0 = clock_s(CLOCK_MONOTONIC);
    work(r);
    c.cpu = std::min(c.cpu, clock_s(CLOCK_PROCESS_CPUTIME_ID) - c0);
    c.wall = std::min(c.wall, clock_s(CLOCK_MONOTONIC) - w0);
  }
  return c;
}

void waterfall(const std::vector<double>& x, double lo, double hi, const std::string& png) {
  const nv_waterfall_config c{12000, 0, lo, hi, x.size() / 12000.0};
  nv_waterfall* wf = nv_waterfall_create(&c);
  for (std::size_t at = 0; at < x.size(); at += 4096)
    nv_waterfall_push(wf, x.data() + at, nullptr,
                      static_cast<long>(std::min<std::size_t>(4096, x.size() - at)));
  const nv_waterfall_mark m{3, 33.6, 1440, 1460, "DL1ABC -14 dB"};
  const nv_waterfall_view v{0, x.size() / 12000.0, "bench", 1, 1797854400, 0, 0};
  char err[256];
  nv_waterfall_write_png(wf, &v, &m, 1, png.c_str(), err, sizeof err);
  nv_waterfall_destroy(wf);
}

void in_process(const std::vector<double>& x, const fs::path& dir, int runs, int spots) {
  const nv_report_run run{"bench", "1", "rx.wav", "r", 1, 1797854400, 1, 10138700};
  std::vector<nv_report_spot> s(static_cast<std::size_t>(spots));
  for (int k = 0; k < spots; ++k) {
    nv_spot sp{};
    std::snprintf(sp.call, sizeof sp.call, "DL%dABC", k % 10);
    sp.family = NV_FAMILY_OPERA_BIT;
    sp.dt = 80.0 * k + 3;
    sp.freq = 1450;
    sp.snr = -14;
    nv_report_from_spot(&run, &sp, 0.5, &s[static_cast<std::size_t>(k)]);
  }
  const std::string png = (dir / "b.png").string();
  int db = 0;
  const auto log_path = [&] {
    std::string n = "b";
    n += std::to_string(db++);
    n += ".sqlite";
    return (dir / n).string();
  };
  const struct {
    const char* name;
    cost c;
  } rows[] = {
      {"waterfall, kerrad's band", measure(runs, [&](int) { waterfall(x, 1256.6, 1743.4, png); })},
      {"waterfall, zintad's band", measure(runs, [&](int) { waterfall(x, 502.8, 1565.9, png); })},
      {"new log, one batch", measure(runs, [&](int) {
         nv_spotlog* l = nv_spotlog_open(log_path().c_str(), nullptr, 0);
         nv_spotlog_add(l, &run, s.data(), spots);
         nv_spotlog_close(l);
       })},
      {"new log, one commit each", measure(runs, [&](int) {
         nv_spotlog* l = nv_spotlog_open(log_path().c_str(), nullptr, 0);
         for (const nv_report_spot& r : s) nv_spotlog_add(l, &run, &r, 1);
         nv_spotlog_close(l);
       })},
      {"JSON lines", measure(runs, [&](int) {
         FILE* f = std::fopen("/dev/null", "w");
         for (const nv_report_spot& r : s) nv_report_json(f, &run, &r);
         std::fclose(f);
       })},
  };
  std::printf("\nthe record's work in this process (%d spots), least of %d runs\n", spots, runs);
  std::printf("%-26s %9s %9s\n", "", "CPU s", "wall s");
  for (const auto& r : rows) std::printf("%-26s %9.4f %9.4f\n", r.name, r.c.cpu, r.c.wall);
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 10;
  int runs = 3;
  for (int a = 1; a < argc; ++a) {
    const std::string w = argv[a];
    if (w == "--minutes" && a + 1 < argc) {
      minutes = std::atof(argv[++a]);
    } else if (w == "--runs" && a + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++a]));
    } else {
      std::fprintf(stderr, "usage: %s [--minutes M] [--runs R]\n", argv[0]);
      return 2;
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("record_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string wav = (dir / "rx_20261221_120000.wav").string();
  const std::vector<double> x = recording(minutes);
  if (!nvtest::write_wav16(wav, x, 12000)) return 1;
  if (std::getenv("RECORD_BENCH_KEEP")) std::printf("recording: %s\n", wav.c_str());
  const std::string bin = NV_BIN_DIR;
  const struct {
    const char* name;
    std::string path;
  } programs[] = {{"kerrad", bin + "/frontend/kerrad"},
                  {"nolvad", bin + "/frontend/nolvad"},
                  {"zintad", bin + "/pi4/zintad"}};
  const struct {
    const char* name;
    std::vector<std::string> args;
  } variants[] = {{"plain", {}},
                  {"--json", {"--json"}},
                  {"--log", {"--log", ""}},
                  {"--waterfall", {"--waterfall", (dir / "w.png").string()}},
                  {"all three", {"--json", "--waterfall", (dir / "w.png").string(), "--log", ""}}};
  std::printf("%.0f min at 12000 Hz, least CPU of %d runs\n", minutes, runs);
  std::printf("%-8s %-12s %9s %8s\n", "program", "options", "CPU s", "cost");
  int db = 0;
  for (const auto& p : programs) {
    double plain = 0;
    for (const auto& v : variants) {
      double best = 1e300;
      for (int r = 0; r < runs; ++r) {
        std::vector<std::string> args{p.path};
        for (const std::string& a : v.args)
          args.push_back(a.empty() ? (dir / ("log" + std::to_string(db++) + ".sqlite")).string()
                                   : a);
        args.push_back(wav);
        const double t = cpu_of(args);
        if (t < 0) {
          std::fprintf(stderr, "%s %s failed\n", p.name, v.name);
          return 1;
        }
        best = std::min(best, t);
      }
      if (v.args.empty()) plain = best;
      std::printf("%-8s %-12s %9.3f %+7.1f%%\n", p.name, v.name, best,
                  100 * (best - plain) / plain);
    }
  }
  in_process(x, dir, runs, static_cast<int>(minutes * 60 / 80) * 3);
  fs::remove_all(dir);
  return 0;
}
