// nv_neighbour: decoding beside a strong signal. Each trial is a beacon
// recording written by the nvsynth library (one transmission of a random
// callsign at a random start, carrier and phase in white Gaussian noise) with
// a strong neighbour added at a given distance from the beacon's nearest
// tone: Morse from the synthesiser's keyer, FT8 from ft8sim, RTTY from minimodem or a steady
// carrier, at 0 dB in 2500 Hz (its power while on). The same beacon
// recordings are decoded without the neighbour, so each figure compares like
// with like. Writes a Markdown table of decode fractions.
//
// Usage: nv_neighbour [--trials N] [--jobs N] [--bin BUILD_DIR] [--out REPORT.md]
//                     [--families op05,nvs,nvl,pi4,wide] [--snrs -20,-15]
//                     [--kinds cw,ft8,rtty,carrier] [--offsets 50,100,200]
//                     [--level DB] [--length S] [--seed N] [--keep DIR]
//
// --level sets the neighbour's level (default 0 dB), --length the length of
// every recording (default: a frame and a few seconds).
// --keep writes every recording with its neighbour into DIR instead of
// removing it. Trials are seeded by family, SNR, neighbour and trial number.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bench/sensitivity/spot_lines.h"
#include "common/wavread.h"
#include "synth/neighbours.h"
#include "synth/nvsrng.h"
#include "synth/nvsynth.h"
#include "synth/wavwrite.h"

namespace {

using nvs_rng::splitmix;
using namespace nv_bench;

constexpr int kRate = 12000;
constexpr double kNoiseDbfs = -30;

// One beacon family as a user decodes it.
struct family {
  const char* key;
  const char* title;
  int bits;
  double seconds;
  double freq_lo, freq_hi;    // carrier (PI4: centre) drawn uniformly in between
  double start_lo, start_hi;  // start drawn uniformly in between
  const char* program;
  const char* options;
  double dt_tol;
};

const family kFamilies[] = {
    {"op05", "OPERA Op05", NVS_OPERA, 37, 1450, 1550, 0.5, 5, "frontend/kerrad", "", 0.2},
    {"nvs", "NOLVA-S", NVS_NOLVA_S, 37, 1450, 1550, 0.5, 5, "frontend/nolvad", "", 0.2},
    {"nvl", "NOLVA-L", NVS_NOLVA_L, 47, 1450, 1550, 0.5, 5, "frontend/nolvad", "", 0.2},
    {"pi4", "PI4", NVS_PI4, 30, 770, 830, 0.5, 1.8, "pi4/zintad", "", 0.2},
    {"wide", "OPERA Op05 wideband", NVS_OPERA, 37, 1450, 1550, 0.5, 5, "frontend/kerrad",
     "-t 1300", 0.2},
};

enum kind { k_none, k_cw, k_ft8, k_rtty, k_carrier };
const char* const kKindNames[] = {"none", "cw", "ft8", "rtty", "carrier"};

struct options {
  int trials = 40;
  int jobs = 4;
  std::string bin = "build/rel";
  std::string out;
  std::vector<std::string> families = {"op05", "nvs", "nvl", "pi4"};
  std::vector<double> snrs = {-20, -15};
  std::vector<int> kinds = {k_cw, k_ft8, k_rtty};
  std::vector<double> offsets = {50, 100, 200};
  double level = 0;
  double length = 0;  // recording length, s; 0: the family's
  std::uint64_t seed = 1;
  std::string keep;
  std::string tmp;
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> v;
  std::size_t a = 0;
  while (a <= s.size()) {
    const std::size_t b = s.find(',', a);
    const std::string part = s.substr(a, b == std::string::npos ? std::string::npos : b - a);
    if (!part.empty()) v.push_back(part);
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return v;
}

double uniform(splitmix& r, double lo, double hi) { return lo + (hi - lo) * r.uniform(); }

// ---------------------------------------------------------------------------
// Neighbours, each of peak amplitude 1 and `seconds` long.

std::vector<double> steady_carrier(double freq, double phase, double seconds) {
  std::vector<double> out(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = std::cos(nvs_rng::kTwoPi * freq * static_cast<double>(i) / kRate + phase);
  return out;
}

// Reads a mono recording at kRate written by an outside tool, scaled to a
// peak of 1; empty when it cannot be read.
std::vector<double> read_scaled(const std::string& path) {
  wav_data w;
  if (wav_read(path.c_str(), &w) != 0) return {};
  std::vector<double> v;
  if (w.rate == kRate && w.count > 0) v.assign(w.samples, w.samples + w.count);
  wav_free(&w);
  double peak = 0;
  for (double x : v) peak = std::max(peak, std::fabs(x));
  if (!(peak > 0)) return {};
  for (double& x : v) x /= peak;
  return v;
}

// `part` repeated from `offset` s into it until `seconds` are filled.
std::vector<double> tiled(const std::vector<double>& part, double offset, double seconds) {
  std::vector<double> out(static_cast<std::size_t>(seconds * kRate));
  if (part.empty()) return {};
  std::size_t j = static_cast<std::size_t>(offset * kRate) % part.size();
  for (double& x : out) {
    x = part[j];
    j = (j + 1) % part.size();
  }
  return out;
}

// FT8 from ft8sim: one station calling CQ in every 15-s slot, its lowest tone
// at `f0`.
std::vector<double> ft8(splitmix& r, double f0, const std::string& dir, double seconds) {
  const std::string call = random_call(r);
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "cd '%s' && rm -f 000000_000001.wav && ft8sim 'CQ %s FN42' %.2f 0 0 0 1 99 "
                ">/dev/null 2>&1",
                dir.c_str(), call.c_str(), f0);
  if (std::system(cmd) != 0) return {};
  return tiled(read_scaled(dir + "/000000_000001.wav"), uniform(r, 0, 15), seconds);
}

// RTTY from minimodem: 45.45 baud, 170 Hz shift, tones at `low` and
// `low` + 170 Hz, sending CQ calls for the whole recording.
std::vector<double> rtty(splitmix& r, double low, const std::string& dir, double seconds) {
  const std::string call = random_call(r);
  std::string text;
  while (text.size() < seconds * 7) text += "CQ CQ CQ DE " + call + " " + call + " " + call + " PSE K\n";
  const std::string txt = dir + "/rtty.txt", wav = dir + "/rtty.wav";
  FILE* f = std::fopen(txt.c_str(), "w");
  if (!f) return {};
  std::fputs(text.c_str(), f);
  std::fclose(f);
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "minimodem --tx rtty -f '%s' -R %d -M %.2f -S %.2f < '%s' >/dev/null 2>&1",
                wav.c_str(), kRate, low + 170, low, txt.c_str());
  if (std::system(cmd) != 0) return {};
  return tiled(read_scaled(wav), uniform(r, 0, 5), seconds);
}

// The neighbour of kind `k` whose nearest tone lies `offset` Hz above `high`
// or below `low` (the beacon's band), on a side drawn from `r`.
std::vector<double> neighbour(int k, splitmix& r, double low, double high, double offset,
                              const std::string& dir, double seconds) {
  const bool above = r.next() & 1;
  const double phase = nvs_rng::kTwoPi * r.uniform();
  const double edge = above ? high + offset : low - offset;
  switch (k) {
    case k_cw: {
      const std::string c = random_call(r);
      morse_signal m;
      m.text = "CQ CQ TEST " + c + " " + c + " TEST";
      m.freq = edge;
      m.wpm = uniform(r, 18, 28);
      m.amplitude = 1.0;
      m.phase = phase;
      std::vector<double> x(static_cast<std::size_t>(seconds * kRate), 0.0);
      morse_add(x, kRate, m);
      return x;
    }
    case k_ft8:
      return ft8(r, above ? edge : edge - 7 * 6.25, dir, seconds);
    case k_rtty:
      return rtty(r, above ? edge : edge - 170, dir, seconds);
    case k_carrier:
      return steady_carrier(edge, phase, seconds);
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------
// Trials.

struct outcome {
  bool decoded = false;
  int wrong = 0;
  bool failed = false;
};

struct cell {
  int decoded = 0, trials = 0, wrong = 0, failed = 0;
};

// One trial: the beacon of `fam` at `snr` from `beacon_seed`, with the
// neighbour `k` at `offset` Hz (none for k_none) from `nb_seed`.
outcome trial(const family& fam, const options& o, double snr, std::uint64_t beacon_seed, int k,
              double offset, std::uint64_t nb_seed, const std::string& dir, const std::string& name) {
  splitmix r{beacon_seed};
  nvs_tx t{};
  t.family = fam.bits;
  t.mode = 0.5;
  const std::string msg = random_call(r);
  const std::string loc = fam.bits == NVS_NOLVA_L ? random_locator(r) : "";
  std::snprintf(t.message, sizeof t.message, "%s", msg.c_str());
  std::snprintf(t.locator, sizeof t.locator, "%s", loc.c_str());
  t.start = uniform(r, fam.start_lo, fam.start_hi);
  t.freq = uniform(r, fam.freq_lo, fam.freq_hi);
  t.snr = snr;
  t.phase = nvs_rng::kTwoPi * r.uniform();
  nvs_format f{};
  f.rate = kRate;
  f.channels = 1;
  f.bits = 16;
  const double seconds = o.length > 0 ? o.length : fam.seconds;
  f.frames = static_cast<std::int64_t>(seconds * kRate);
  f.noise_dbfs = kNoiseDbfs;
  f.noise = 1;
  f.seed = r.next();
  outcome out;
  const std::string wav = dir + "/" + name;
  if (nvs_write(wav.c_str(), &f, &t, 1, nullptr) != 0) {
    out.failed = true;
    return out;
  }
  if (k != k_none) {
    splitmix nr{nb_seed};
    double low = 0, high = 0;
    nvs_band(&t, &low, &high);
    const std::vector<double> nb = neighbour(k, nr, low, high, offset, dir, seconds);
    wav_data w;
    if (nb.empty() || wav_read(wav.c_str(), &w) != 0) {
      out.failed = true;
      return out;
    }
    // Noise of sigma per sample has sigma^2 * 2500 / (rate / 2) in 2500 Hz;
    // a sine of that power has the amplitude below.
    const double sigma = std::pow(10.0, kNoiseDbfs / 20);
    const double amp =
        sigma * std::sqrt(2.0 * 2500.0 / (kRate / 2.0)) * std::pow(10.0, o.level / 20);
    std::vector<double> mixed(w.samples, w.samples + w.count);
    wav_free(&w);
    for (std::size_t i = 0; i < mixed.size() && i < nb.size(); ++i) mixed[i] += amp * nb[i];
    if (!nvtest::write_wav16(wav, mixed, kRate)) {
      out.failed = true;
      return out;
    }
  }
  std::string cmd = o.bin + "/" + fam.program + " -T 000000 " + fam.options + " " + wav +
                    " 2>/dev/null";
  std::vector<std::string> lines;
  if (!run_lines(cmd, lines)) out.failed = true;
  const std::string want = fam.bits == NVS_PI4 ? msg : trimmed_call(msg);
  for (const std::string& l : lines) {
    spot s;
    if (!parse_spot(l.c_str(), s)) continue;
    const bool right = s.call == want && s.locator == loc && std::fabs(s.dt - t.start) <= fam.dt_tol &&
                       std::fabs(s.df - t.freq) <= 3;
    if (right && !out.decoded)
      out.decoded = true;
    else
      ++out.wrong;
  }
  if (o.keep.empty()) std::remove(wav.c_str());
  return out;
}

std::string percent(const cell& c, const cell& clean) {
  char b[64];
  if (clean.decoded > 0)
    std::snprintf(b, sizeof b, "%d/%d (%.0f %%)", c.decoded, c.trials,
                  100.0 * c.decoded / clean.decoded);
  else
    std::snprintf(b, sizeof b, "%d/%d", c.decoded, c.trials);
  return b;
}

bool parse_args(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--trials") {
      o.trials = std::atoi(value().c_str());
    } else if (a == "--jobs") {
      o.jobs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--bin") {
      o.bin = value();
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--families") {
      o.families = split(value());
    } else if (a == "--snrs") {
      o.snrs.clear();
      for (const std::string& s : split(value())) o.snrs.push_back(std::atof(s.c_str()));
    } else if (a == "--kinds") {
      o.kinds.clear();
      for (const std::string& s : split(value()))
        for (int k = k_cw; k <= k_carrier; ++k)
          if (s == kKindNames[k]) o.kinds.push_back(k);
    } else if (a == "--offsets") {
      o.offsets.clear();
      for (const std::string& s : split(value())) o.offsets.push_back(std::atof(s.c_str()));
    } else if (a == "--level") {
      o.level = std::atof(value().c_str());
    } else if (a == "--length") {
      o.length = std::atof(value().c_str());
    } else if (a == "--seed") {
      o.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--keep") {
      o.keep = value();
    } else {
      std::fprintf(stderr, "usage: %s [--trials N] [--jobs N] [--bin DIR] [--out FILE] "
                   "[--families LIST] [--snrs LIST] [--kinds LIST] [--offsets LIST] "
                   "[--level DB] [--length S] [--seed N] [--keep DIR]\n", argv[0]);
      return false;
    }
  }
  return o.trials > 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse_args(argc, argv, o)) return 2;
  if (!o.keep.empty()) {
    mkdir(o.keep.c_str(), 0755);
    o.tmp = o.keep;
  } else {
    char tmpl[] = "/tmp/nv_neighbour.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    o.tmp = tmpl;
  }
  for (int w = 0; w < o.jobs; ++w) mkdir((o.tmp + "/w" + std::to_string(w)).c_str(), 0755);

  std::vector<const family*> fams;
  for (const std::string& key : o.families)
    for (const family& f : kFamilies)
      if (key == f.key) fams.push_back(&f);

  // Every (family, SNR, neighbour, offset, trial) job; the clean recordings
  // are the trials with neighbour none.
  struct job {
    int fi, si, k, oi, n;
  };
  std::vector<job> jobs;
  for (int fi = 0; fi < static_cast<int>(fams.size()); ++fi)
    for (int si = 0; si < static_cast<int>(o.snrs.size()); ++si) {
      for (int n = 0; n < o.trials; ++n) jobs.push_back({fi, si, k_none, 0, n});
      for (int k : o.kinds)
        for (int oi = 0; oi < static_cast<int>(o.offsets.size()); ++oi)
          for (int n = 0; n < o.trials; ++n) jobs.push_back({fi, si, k, oi, n});
    }
  std::vector<outcome> res(jobs.size());
  const auto t0 = std::chrono::steady_clock::now();
  parallel(static_cast<int>(jobs.size()), o.jobs, [&](int j, int w) {
    const job& jb = jobs[j];
    const family& f = *fams[jb.fi];
    const double snr = o.snrs[jb.si];
    const std::uint64_t fam_seed = mix(o.seed, static_cast<std::uint64_t>(f.bits) * 131 + jb.fi);
    const std::uint64_t beacon_seed =
        mix(mix(fam_seed, static_cast<std::uint64_t>(std::llround((snr + 100) * 2))), jb.n);
    const std::uint64_t nb_seed = mix(mix(beacon_seed, jb.k), jb.oi * 1000 + 7);
    const double off = jb.k == k_none ? 0 : o.offsets[jb.oi];
    char name[128];
    std::snprintf(name, sizeof name, "%s_%+.0f_%s_%.0f_%03d.wav", f.key, snr, kKindNames[jb.k], off,
                  jb.n);
    res[j] = trial(f, o, snr, beacon_seed, jb.k, off, nb_seed, o.tmp + "/w" + std::to_string(w),
                   name);
    if (!o.keep.empty())
      std::rename((o.tmp + "/w" + std::to_string(w) + "/" + name).c_str(),
                  (o.tmp + "/" + name).c_str());
  });
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // (family, SNR, kind, offset) -> cell
  std::map<std::vector<int>, cell> cells;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const job& jb = jobs[j];
    cell& c = cells[{jb.fi, jb.si, jb.k, jb.k == k_none ? 0 : jb.oi}];
    ++c.trials;
    c.decoded += res[j].decoded;
    c.wrong += res[j].wrong;
    c.failed += res[j].failed;
  }

  std::string rep;
  char line[512];
  rep += "| family | SNR dB | clean |";
  for (int k : o.kinds)
    for (double off : o.offsets) {
      std::snprintf(line, sizeof line, " %s %.0f Hz |", kKindNames[k], off);
      rep += line;
    }
  rep += "\n|---|---|---|";
  for (std::size_t i = 0; i < o.kinds.size() * o.offsets.size(); ++i) rep += "---|";
  rep += "\n";
  int wrong = 0, failed = 0;
  for (int fi = 0; fi < static_cast<int>(fams.size()); ++fi)
    for (int si = 0; si < static_cast<int>(o.snrs.size()); ++si) {
      const cell& clean = cells[{fi, si, k_none, 0}];
      std::snprintf(line, sizeof line, "| %s | %.0f | %d/%d |", fams[fi]->title, o.snrs[si],
                    clean.decoded, clean.trials);
      rep += line;
      for (int k : o.kinds)
        for (int oi = 0; oi < static_cast<int>(o.offsets.size()); ++oi)
        {
          rep += ' ';
          rep += percent(cells[{fi, si, k, oi}], clean);
          rep += " |";
        }
      rep += "\n";
    }
  for (const auto& [key, c] : cells) {
    wrong += c.wrong;
    failed += c.failed;
  }
  std::snprintf(line, sizeof line,
                "\n%zu recordings, %d trials per cell, neighbour at %+.0f dB; %d wrong spot(s), "
                "%d failed run(s); %.1f min with %d jobs\n",
                jobs.size(), o.trials, o.level, wrong, failed, secs / 60, o.jobs);
  rep += line;
  std::fputs(rep.c_str(), stdout);
  if (!o.out.empty()) {
    FILE* f = std::fopen(o.out.c_str(), "w");
    if (f) {
      std::fputs(rep.c_str(), f);
      std::fclose(f);
    }
  }
  if (o.keep.empty()) {
    for (int w = 0; w < o.jobs; ++w) {
      const std::string d = o.tmp + "/w" + std::to_string(w);
      std::remove((d + "/000000_000001.wav").c_str());
      std::remove((d + "/rtty.txt").c_str());
      std::remove((d + "/rtty.wav").c_str());
      rmdir(d.c_str());
    }
    rmdir(o.tmp.c_str());
  }
  return failed > 0 ? 1 : 0;
}
