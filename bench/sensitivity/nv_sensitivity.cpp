// nv_sensitivity: decode probability against SNR for the three decoders, as
// a user runs them: nvsynth's library writes each trial's recording (one
// transmission at a random start, carrier, message and phase in seeded white
// Gaussian noise), the program (kerrad, nolvad, zintad) decodes it, and its
// spot lines are compared with what was sent. Then hours of noise alone, for
// the false spots. Writes a Markdown report with a logistic fit of every
// curve and, when gnuplot is installed, a PNG plot of the curves.
//
// Usage: nv_sensitivity [--quick] [--jobs N] [--bin BUILD_DIR] [--out REPORT.md]
//                       [--png PLOT.png] [--commit TEXT] [--curves KEY,...]
//
// --curves measures only the named curves (op05, op05deep, op1, nvs, nvl,
// pi4, pi4iq), with their own seeds, and the noise runs of their programs.
//
// Trials are seeded by configuration, SNR step and trial number, so a re-run
// decodes the same recordings whatever the number of jobs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/sensitivity/spot_lines.h"
#include "common/nvcall.h"
#include "synth/nvsrng.h"
#include "synth/nvsynth.h"

namespace {

using nvs_rng::splitmix;
using nv_bench::mix;
using nv_bench::parallel;
using nv_bench::parse_spot;
using nv_bench::random_call;
using nv_bench::random_locator;
using nv_bench::run_lines;
using nv_bench::spot;

// One measured curve.
struct config {
  const char* key;
  const char* title;
  int family;
  double mode;
  bool iq;
  int rate;
  double seconds;             // recording length
  double freq_lo, freq_hi;    // carrier drawn uniformly in between
  double start_lo, start_hi;  // start drawn uniformly in between
  double coarse_lo, coarse_hi;
  const char* program;  // frontend/kerrad, ...
  const char* options;  // decoder options besides -T and the list
  int listed;           // callsigns listed with -c (the sent one among them)
  double dt_tol, df_tol;
};

const config kConfigs[] = {
    {"op05", "OPERA Op05 blind", NVS_OPERA, 0.5, false, 12000, 37, 1350, 1650, 0.5, 5, -30, -20,
     "frontend/kerrad", "", 0, 0.2, 3},
    {"op05deep", "OPERA Op05, 16 listed callsigns", NVS_OPERA, 0.5, false, 12000, 37, 1350, 1650,
     0.5, 5, -33, -21, "frontend/kerrad", "", 16, 0.2, 3},
    {"op1", "OPERA Op1 blind", NVS_OPERA, 1, false, 12000, 67, 1350, 1650, 0.5, 5, -33, -23,
     "frontend/kerrad", "-m 1", 0, 0.3, 3},
    {"nvs", "NOLVA-S", NVS_NOLVA_S, 0.5, false, 12000, 37, 1350, 1650, 0.5, 5, -30, -20,
     "frontend/nolvad", "", 0, 0.2, 3},
    {"nvl", "NOLVA-L", NVS_NOLVA_L, 0.5, false, 12000, 47, 1350, 1650, 0.5, 5, -30, -20,
     "frontend/nolvad", "", 0, 0.2, 3},
    {"pi4", "PI4 audio 12000 Hz", NVS_PI4, 0, false, 12000, 30, 700, 900, 0.5, 1.8, -29, -19,
     "pi4/zintad", "", 0, 0.2, 3},
    // zintad reports an I/Q spot at the carrier its wideband search found,
    // a few Hz from the true one.
    {"pi4iq", "PI4 I/Q 48000 Hz", NVS_PI4, 0, true, 48000, 30, -4000, 4000, 0.5, 1.8, -29, -19,
     "pi4/zintad", "-i -t 5000", 0, 0.2, 10},
};
constexpr int kConfigCount = sizeof kConfigs / sizeof *kConfigs;

struct options {
  bool quick = false;
  int jobs = 4;
  std::string bin = "build/release";
  std::string out = "docs/SENSITIVITY.md";
  std::string png = "docs/sensitivity.png";
  std::string commit;
  std::string curves;  // keys of the curves measured (comma-separated), empty for all
  std::string tmp;
};

// One trial's outcome.
struct outcome {
  bool decoded = false;
  int wrong = 0;  // spots that are not the transmission
  int misread = 0;  // of them, another message where the transmission lies: a wrong decode
  std::string wrong_lines;  // those spot lines, after what was sent
  double snr_err = 0, dt_err = 0, df_err = 0;
  bool failed = false;  // the recording could not be written or the program not run
};

struct step_result {
  double snr;
  std::vector<outcome> trials;
};

double uniform(splitmix& r, double lo, double hi) { return lo + (hi - lo) * r.uniform(); }

std::string list_text(const std::vector<std::string>& calls) {
  std::string s;
  for (const std::string& c : calls) s += (s.empty() ? "" : ",") + c;
  return s;
}

// One trial of configuration c at `snr`: writes the recording to `wav`, runs
// the program, compares.
outcome trial(const config& c, const options& o, double snr, std::uint64_t seed,
              const std::string& wav) {
  splitmix r{seed};
  nvs_tx t{};
  t.family = c.family;
  t.mode = c.mode;
  std::string msg = random_call(r), loc;
  if (c.family == NVS_NOLVA_L) loc = random_locator(r);
  std::snprintf(t.message, sizeof t.message, "%s", msg.c_str());
  std::snprintf(t.locator, sizeof t.locator, "%s", loc.c_str());
  t.start = uniform(r, c.start_lo, c.start_hi);
  t.freq = uniform(r, c.freq_lo, c.freq_hi);
  t.snr = snr;
  t.phase = nvs_rng::kTwoPi * r.uniform();
  std::vector<std::string> listed;
  if (c.listed > 0) {
    const int at = static_cast<int>(r.next() % c.listed);
    for (int k = 0; k < c.listed; ++k) listed.push_back(k == at ? msg : random_call(r));
  }
  nvs_format f{};
  f.rate = c.rate;
  f.iq = c.iq ? 1 : 0;
  f.channels = c.iq ? 2 : 1;
  f.bits = c.iq ? 32 : 16;
  f.is_float = c.iq ? 1 : 0;
  f.frames = static_cast<std::int64_t>(c.seconds * c.rate);
  f.noise_dbfs = -30;
  f.noise = 1;
  f.seed = r.next();
  outcome out;
  if (nvs_write(wav.c_str(), &f, &t, 1, nullptr) != 0) {
    out.failed = true;
    return out;
  }
  std::string cmd = o.bin + "/" + c.program + " -T 000000 " + c.options;
  if (!listed.empty()) cmd += " -c " + list_text(listed);
  cmd += " " + wav + " 2>/dev/null";
  std::vector<std::string> lines;
  if (!run_lines(cmd, lines)) out.failed = true;
  char norm[7];
  std::string want = msg;
  if (c.family != NVS_PI4 && nv_normalize_call(msg.c_str(), norm) == 0) {
    want = norm;
    want.erase(0, want.find_first_not_of(' '));
    want.erase(want.find_last_not_of(' ') + 1);
  }
  for (const std::string& l : lines) {
    spot s;
    if (!parse_spot(l.c_str(), s)) continue;
    const bool right = s.call == want && s.locator == loc &&
                       std::fabs(s.dt - t.start) <= c.dt_tol && std::fabs(s.df - t.freq) <= c.df_tol;
    // A spot overlapping the transmission by more than half of it, within
    // 20 Hz of its carrier, was read from it: another message there is a
    // wrong decode.
    const double half = 0.5 * nvs_duration(&t);
    const bool there = std::fabs(s.dt - t.start) < half && std::fabs(s.df - t.freq) < 20;
    if (right && !out.decoded) {
      out.decoded = true;
      out.snr_err = s.snr - snr;
      out.dt_err = s.dt - t.start;
      out.df_err = s.df - t.freq;
    } else {
      ++out.wrong;
      if (there && !(s.call == want && s.locator == loc)) ++out.misread;
      char sent[160];
      std::snprintf(sent, sizeof sent, "sent %s%s%s at %.2f s, %.1f Hz, %.1f dB; printed: ",
                    msg.c_str(), loc.empty() ? "" : " ", loc.c_str(), t.start, t.freq, snr);
      std::string line = l;
      while (!line.empty() && line.back() == '\n') line.pop_back();
      out.wrong_lines += std::string("- ") + sent + "`" + line + "`\n";
    }
  }
  std::remove(wav.c_str());
  return out;
}

std::string worker_wav(const options& o, int w) {
  return o.tmp + "/trial" + std::to_string(w) + ".wav";
}

// Runs `count` trials at each SNR of `snrs` and appends them to `steps`.
void run_steps(const config& c, int ci, const options& o, const std::vector<double>& snrs,
               int count, int pass, std::map<double, step_result>& steps) {
  std::vector<outcome> res(snrs.size() * count);
  parallel(static_cast<int>(res.size()), o.jobs, [&](int k, int w) {
    const double snr = snrs[k / count];
    const auto step = static_cast<std::uint64_t>(std::llround((snr + 100) * 2));
    const std::uint64_t seed = mix(mix(ci + 1, step), static_cast<std::uint64_t>(pass) << 32 | (k % count));
    res[k] = trial(c, o, snr, seed, worker_wav(o, w));
  });
  for (std::size_t s = 0; s < snrs.size(); ++s) {
    step_result& sr = steps[snrs[s]];
    sr.snr = snrs[s];
    sr.trials.insert(sr.trials.end(), res.begin() + s * count, res.begin() + (s + 1) * count);
  }
}

int decoded_count(const step_result& s) {
  int n = 0;
  for (const outcome& t : s.trials) n += t.decoded;
  return n;
}

// Logistic fit P(s) = 1 / (1 + exp(-(a + b s))) by Newton's method on the
// binomial likelihood, with a slight ridge on the slope (kRidge b^2) that
// keeps the fit finite when one step separates every failure from every
// success (a few trials per step); with the full trial counts it moves the
// 50 % point by far less than its error. Returns false when it does not
// converge.
struct fit {
  double a = 0, b = 0, s50 = NAN, s90 = NAN, s50_se = NAN;
};

constexpr double kRidge = 0.01;

bool logistic_fit(const std::map<double, step_result>& steps, fit& f) {
  double a = 0, b = 1;
  // Start from the crossing of 50 % in the data.
  for (const auto& [snr, s] : steps)
    if (decoded_count(s) * 2 >= static_cast<int>(s.trials.size())) {
      a = -snr;
      break;
    }
  double haa = 0, hab = 0, hbb = 0;
  for (int it = 0; it < 100; ++it) {
    double ga = 0, gb = 0;
    haa = hab = hbb = 0;
    for (const auto& [snr, s] : steps) {
      const double n = static_cast<double>(s.trials.size()), k = decoded_count(s);
      const double p = 1.0 / (1.0 + std::exp(-(a + b * snr)));
      ga += k - n * p;
      gb += (k - n * p) * snr;
      const double w = n * p * (1 - p);
      haa += w;
      hab += w * snr;
      hbb += w * snr * snr;
    }
    gb -= 2 * kRidge * b;
    hbb += 2 * kRidge;
    const double det = haa * hbb - hab * hab;
    if (!(det > 0)) return false;
    double da = (hbb * ga - hab * gb) / det, db = (haa * gb - hab * ga) / det;
    // Damped steps: the slope moves by at most 1 per step, the offset with it.
    const double damp = std::fabs(db) > 1 ? 1 / std::fabs(db) : 1;
    da *= damp;
    db *= damp;
    a += da;
    b += db;
    if (std::fabs(da) < 1e-10 && std::fabs(db) < 1e-10) break;
  }
  if (!(b > 0)) return false;
  f.a = a;
  f.b = b;
  f.s50 = -a / b;
  f.s90 = (std::log(9.0) - a) / b;
  // Delta method: var(s50) from the inverse Hessian.
  const double det = haa * hbb - hab * hab;
  const double vaa = hbb / det, vab = -hab / det, vbb = haa / det;
  const double da = -1 / b, db = a / (b * b);
  f.s50_se = std::sqrt(da * da * vaa + 2 * da * db * vab + db * db * vbb);
  return true;
}

struct curve {
  const config* c;
  std::map<double, step_result> steps;
  fit f;
  bool fitted = false;
};

double fraction(const step_result& s) {
  return static_cast<double>(decoded_count(s)) / static_cast<double>(s.trials.size());
}

// A coarse 1-dB scan, widened until it holds both ends of the transition;
// then (full form) every 0.5 dB across the transition, and more trials where
// the fitted probability lies between 20 and 80 %.
void measure(curve& cv, int ci, const options& o) {
  const config& c = *cv.c;
  const int coarse_n = o.quick ? 8 : 10;
  double lo = c.coarse_lo, hi = c.coarse_hi;
  std::vector<double> coarse;
  for (double s = lo; s <= hi + 1e-9; s += 1) coarse.push_back(s);
  run_steps(c, ci, o, coarse, coarse_n, 0, cv.steps);
  for (int grow = 0; grow < 4 && fraction(cv.steps.begin()->second) > 0.02; ++grow) {
    lo -= 3;
    run_steps(c, ci, o, {lo, lo + 1, lo + 2}, coarse_n, 0, cv.steps);
  }
  for (int grow = 0; grow < 4 && fraction(cv.steps.rbegin()->second) < 0.98; ++grow) {
    hi += 3;
    run_steps(c, ci, o, {hi - 2, hi - 1, hi}, coarse_n, 0, cv.steps);
  }
  if (!o.quick) {
    // The transition: from the last step at or below 2 % to the first at or
    // above 98 %, half a dB wider on each side.
    double tlo = lo, thi = hi;
    for (const auto& [snr, s] : cv.steps)
      if (fraction(s) <= 0.02) tlo = snr;
    for (auto it = cv.steps.rbegin(); it != cv.steps.rend(); ++it)
      if (fraction(it->second) >= 0.98) thi = it->first;
    if (thi < tlo) std::swap(tlo, thi);
    std::vector<double> fine;
    for (double s = tlo - 0.5; s <= thi + 0.5 + 1e-9; s += 0.5) fine.push_back(s);
    run_steps(c, ci, o, fine, 40, 1, cv.steps);
    fit f;
    if (logistic_fit(cv.steps, f)) {
      std::vector<double> mid;
      for (const auto& [snr, s] : cv.steps) {
        const double p = 1 / (1 + std::exp(-(f.a + f.b * snr)));
        if (p >= 0.2 && p <= 0.8 && s.trials.size() < 100) mid.push_back(snr);
      }
      run_steps(c, ci, o, mid, 70, 2, cv.steps);
    }
  }
  cv.fitted = logistic_fit(cv.steps, cv.f);
}

// Hours of noise, for each program in recordings of its own kind: kerrad
// (also with 256 listed callsigns) and nolvad search the whole of each
// 300-s recording; zintad, which searches the first 2 s of a file for its
// first spot, runs on 60-s recordings as a beacon keeper would run it every
// minute.
struct noise_run {
  const char* title;
  const char* program;
  std::string options;
  bool iq;
  double seconds;
  double hours;
  int spots = 0, files = 0, failed = 0;
};

void measure_noise(std::vector<noise_run>& runs, const options& o) {
  splitmix r{0x5EED};
  std::vector<std::string> listed;
  for (int k = 0; k < 256; ++k) listed.push_back(random_call(r));
  std::mutex m;
  for (std::size_t ri = 0; ri < runs.size(); ++ri) {
    noise_run& n = runs[ri];
    if (n.options == "LIST") n.options = "-c " + list_text(listed);
    const int files = static_cast<int>(std::ceil(n.hours * 3600 / n.seconds));
    parallel(files, o.jobs, [&](int k, int w) {
      nvs_format f{};
      f.rate = n.iq ? 48000 : 12000;
      f.iq = n.iq;
      f.channels = n.iq ? 2 : 1;
      f.bits = n.iq ? 32 : 16;
      f.is_float = n.iq;
      f.frames = static_cast<std::int64_t>(n.seconds * f.rate);
      f.noise_dbfs = -30;
      f.noise = 1;
      f.seed = mix(0xA015E + ri, k);
      const std::string wav = worker_wav(o, w);
      const bool ok = nvs_write(wav.c_str(), &f, nullptr, 0, nullptr) == 0;
      std::vector<std::string> lines;
      const std::string cmd =
          o.bin + "/" + n.program + " -T 000000 " + n.options + " " + wav + " 2>/dev/null";
      const bool ran = ok && run_lines(cmd, lines);
      int found = 0;
      spot s;
      for (const std::string& l : lines) found += parse_spot(l.c_str(), s);
      std::remove(wav.c_str());
      std::lock_guard<std::mutex> g(m);
      n.files++;
      n.failed += !ran;
      n.spots += found;
    });
  }
}

// Median and the 16 and 84 % points of the decoded trials' errors.
std::string spread(std::vector<double> v, const char* fmt) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  auto q = [&](double p) { return v[static_cast<std::size_t>(std::floor(p * (v.size() - 1) + 0.5))]; };
  char b[96], f3[64];
  std::snprintf(f3, sizeof f3, "%s (%s ... %s)", fmt, fmt, fmt);
  std::snprintf(b, sizeof b, f3, q(0.5), q(0.16), q(0.84));
  return b;
}

std::string shell_line(const char* cmd) {
  std::vector<std::string> l;
  if (!run_lines(cmd, l) || l.empty()) return "?";
  std::string s = l[0];
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void plot(const std::vector<curve>& curves, const options& o) {
  const std::string dat = o.tmp + "/curves.dat", gp = o.tmp + "/curves.gp";
  FILE* d = std::fopen(dat.c_str(), "w");
  if (!d) return;
  for (const curve& cv : curves) {
    std::fprintf(d, "# %s\n", cv.c->title);
    for (const auto& [snr, s] : cv.steps)
      std::fprintf(d, "%.2f %.4f\n", snr, static_cast<double>(decoded_count(s)) / s.trials.size());
    std::fprintf(d, "\n\n");
  }
  std::fclose(d);
  FILE* g = std::fopen(gp.c_str(), "w");
  if (!g) return;
  std::fprintf(g, "set terminal pngcairo size 1100,650 font ',11'\nset output '%s'\n", o.png.c_str());
  std::fprintf(g, "set title 'Decode probability against SNR (dB in 2500 Hz; OPERA, NOLVA: frame "
                  "average)'\nset xlabel 'SNR, dB in 2500 Hz'\nset ylabel 'P(decode)'\n"
                  "set yrange [0:1.02]\nset grid\nset key left top\n");
  std::fprintf(g, "plot ");
  for (std::size_t k = 0; k < curves.size(); ++k) {
    const curve& cv = curves[k];
    std::fprintf(g, "%s'%s' index %zu with points pt 7 ps 0.6 lc %zu notitle", k ? ", " : "",
                 dat.c_str(), k, k + 1);
    if (cv.fitted)
      std::fprintf(g, ", 1/(1+exp(-(%.6f+%.6f*x))) with lines lw 2 lc %zu title '%s (50 %%: %.1f dB)'",
                   cv.f.a, cv.f.b, k + 1, cv.c->title, cv.f.s50);
  }
  std::fprintf(g, "\n");
  std::fclose(g);
  const std::string cmd = "gnuplot " + gp + " 2>&1";
  std::vector<std::string> out;
  if (!run_lines(cmd, out) || !out.empty())
    std::fprintf(stderr, "nv_sensitivity: gnuplot failed; no plot written\n");
}

// The part of an existing report from its "## Beside strong signals" line
// on: the neighbour bench's figures (bench/neighbour), which this report
// keeps at its end.
std::string kept_tail(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return "";
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  const std::size_t at = text.find("\n## Beside strong signals\n");
  return at == std::string::npos ? "" : text.substr(at + 1);
}

void report(const std::vector<curve>& curves, const std::vector<noise_run>& noise,
            const options& o, const std::string& command, double minutes,
            const std::string& load_before, const std::string& load_after) {
  const std::string tail = kept_tail(o.out);
  FILE* r = std::fopen(o.out.c_str(), "w");
  if (!r) {
    std::fprintf(stderr, "nv_sensitivity: cannot write '%s'\n", o.out.c_str());
    return;
  }
  std::fprintf(r, "# Sensitivity\n\n");
  std::fprintf(r, "Decode probability against SNR of the three programs as a user runs them, "
                  "written by `bench/sensitivity/nv_sensitivity`%s.\n\n",
               o.quick ? " in its quick form (1-dB steps of 8 trials only, 15 minutes of noise per "
                         "program)" : "");
  std::fprintf(r, "- Command: `%s` (%.1f min wall, %d parallel jobs)\n", command.c_str(), minutes,
               o.jobs);
  std::fprintf(r, "- Source: commit %s\n", o.commit.empty() ? "?" : o.commit.c_str());
  std::fprintf(r, "- Machine: %s, %s cores; load average before: %s, after: %s (shared)\n",
               shell_line("lscpu | sed -n 's/^Model name: *//p'").c_str(),
               shell_line("nproc").c_str(), load_before.c_str(), load_after.c_str());
  std::fprintf(r, "\nEach trial is one recording of 16-bit audio at 12000 Hz (PI4 I/Q: 32-bit float "
                  "I/Q at 48000 Hz) written by the nvsynth library: one transmission of a random "
                  "plausible callsign (NOLVA-L: and a random 4- or 6-character locator; PI4: the "
                  "callsign as the message) at a random start, carrier and phase in white Gaussian "
                  "noise. SNR is in dB in 2500 Hz, for OPERA and NOLVA the average over the frame "
                  "as the decoders print it by default. A trial decodes when a spot line has the "
                  "sent callsign (and locator) with DT and DF within the tolerances below; every "
                  "other spot line counts as a wrong spot, and as a wrong decode when it names "
                  "another message where the transmission lies (its frame overlapping the sent "
                  "one by more than half, its carrier within 20 Hz). The programs print SNR to 1 dB, DT to "
                  "0.1 s and DF to 1 Hz (I/Q: 0.1 Hz), which limits the error figures.\n\n");
  std::fprintf(r, "![decode probability against SNR](%s)\n\n",
               o.png.substr(o.png.find_last_of('/') + 1).c_str());
  std::fprintf(r, "| curve | program | recording | trials | 50 %% SNR | 90 %% SNR | SNR error "
                  "median (16 ... 84 %%) | DT error s | DF error Hz | wrong decodes | wrong spots |\n");
  std::fprintf(r, "|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const curve& cv : curves) {
    const config& c = *cv.c;
    std::vector<double> se, de, fe;
    int n = 0, wrong = 0, misread = 0, failed = 0;
    for (const auto& [snr, s] : cv.steps)
      for (const outcome& t : s.trials) {
        ++n;
        wrong += t.wrong;
        misread += t.misread;
        failed += t.failed;
        if (!t.decoded) continue;
        se.push_back(t.snr_err);
        de.push_back(t.dt_err);
        fe.push_back(t.df_err);
      }
    char s50[48] = "-", s90[32] = "-";
    if (cv.fitted) {
      std::snprintf(s50, sizeof s50, "%.2f +/- %.2f dB", cv.f.s50, cv.f.s50_se);
      std::snprintf(s90, sizeof s90, "%.2f dB", cv.f.s90);
    }
    std::string prog = std::string(c.program).substr(std::string(c.program).find('/') + 1);
    std::string opts = c.options;
    if (c.listed) opts += (opts.empty() ? "" : " ") + std::string("-c (16 callsigns)");
    std::fprintf(r, "| %s | `%s%s%s` | %.0f s, carrier %.0f ... %.0f Hz, start %.1f ... %.1f s | %d%s | "
                    "%s | %s | %s | %s | %s | %d | %d |\n",
                 c.title, prog.c_str(), opts.empty() ? "" : " ", opts.c_str(), c.seconds, c.freq_lo,
                 c.freq_hi, c.start_lo, c.start_hi, n,
                 failed ? (" (" + std::to_string(failed) + " failed)").c_str() : "", s50, s90,
                 spread(se, "%+.1f").c_str(), spread(de, "%+.2f").c_str(),
                 spread(fe, "%+.1f").c_str(), misread, wrong);
  }
  std::string wrong_list;
  for (const curve& cv : curves)
    for (const auto& [snr, s] : cv.steps)
      for (const outcome& t : s.trials)
        if (!t.wrong_lines.empty()) wrong_list += std::string("- ") + cv.c->title + ":\n  " +
                                                  t.wrong_lines.substr(2);
  if (!wrong_list.empty())
    std::fprintf(r, "\nWrong spots in the trials:\n\n%s", wrong_list.c_str());
  std::fprintf(r, "\nErrors are reported minus true, over all decoded trials of the curve. DT "
                  "tolerance 0.2 s (Op1: 0.3 s), DF tolerance 3 Hz (PI4 I/Q: 10 Hz). The 50 %% and 90 %% points come "
                  "from a logistic fit (maximum likelihood over all trials of the curve, +/- one "
                  "standard error).\n\n");
  std::fprintf(r, "## False spots on noise\n\nWhite Gaussian noise alone "
                  "(audio 12000 Hz 16-bit, I/Q 48000 Hz float). kerrad and nolvad search the whole "
                  "of each recording; zintad searches the first 2 s of a file for its first spot "
                  "(its default), so it runs on 60-s recordings, as when a beacon keeper decodes "
                  "every minute.\n\n");
  std::fprintf(r, "| program | options | recordings | hours | false spots | per hour |\n"
                  "|---|---|---|---|---|---|\n");
  for (const noise_run& n : noise) {
    std::string opts = n.options.rfind("-c ", 0) == 0 ? "-c (256 callsigns)" : n.options;
    const double h = n.files * n.seconds / 3600.0;
    std::fprintf(r, "| %s | `%s` | %d x %.0f s%s | %.2f | %d | %.3f |\n", n.title, opts.c_str(),
                 n.files, n.seconds,
                 n.failed ? (" (" + std::to_string(n.failed) + " failed)").c_str() : "", h, n.spots,
                 n.spots / h);
  }
  std::fprintf(r, "\n## Curves\n\nDecoded / trials at each SNR (dB in 2500 Hz).\n\n");
  for (const curve& cv : curves) {
    std::fprintf(r, "**%s**: ", cv.c->title);
    bool first = true;
    for (const auto& [snr, s] : cv.steps) {
      std::fprintf(r, "%s%.1f: %d/%zu", first ? "" : ", ", snr, decoded_count(s), s.trials.size());
      first = false;
    }
    std::fprintf(r, "\n\n");
  }
  std::fputs(tail.c_str(), r);
  std::fclose(r);
}

int usage(const char* prog) {
  std::fprintf(stderr,
               "usage: %s [--quick] [--jobs N] [--bin BUILD_DIR] [--out REPORT.md] [--png PLOT.png] "
               "[--commit TEXT] [--curves KEY,...]\n", prog);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  std::string command = "nv_sensitivity";
  for (int a = 1; a < argc; ++a) {
    const std::string w = argv[a];
    auto value = [&](std::string& v) {
      if (a + 1 >= argc) return false;
      v = argv[++a];
      return true;
    };
    std::string v;
    command += " " + w;
    if (w == "--quick") {
      o.quick = true;
      continue;
    }
    if (!value(v)) return usage(argv[0]);
    command += " " + v;
    if (w == "--jobs")
      o.jobs = std::max(1, std::atoi(v.c_str()));
    else if (w == "--bin")
      o.bin = v;
    else if (w == "--out")
      o.out = v;
    else if (w == "--png")
      o.png = v;
    else if (w == "--commit")
      o.commit = v;
    else if (w == "--curves")
      o.curves = v;
    else
      return usage(argv[0]);
  }
  char tmpl[] = "/tmp/nv_sensitivity.XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::fprintf(stderr, "%s: cannot make a temporary folder\n", argv[0]);
    return 1;
  }
  o.tmp = tmpl;
  // The NOLVA code tables load on first use, without a lock: once here,
  // before the threads.
  nvs_tx warm{};
  warm.family = NVS_NOLVA_S;
  std::snprintf(warm.message, sizeof warm.message, "K1ABC");
  unsigned char chips[321];
  nvs_chips(&warm, chips);
  const std::string load_before = shell_line("cut -d' ' -f1-3 /proc/loadavg");
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<curve> curves;
  auto wanted = [&](const char* key) {
    return o.curves.empty() || ("," + o.curves + ",").find(std::string(",") + key + ",") !=
                                   std::string::npos;
  };
  for (int k = 0; k < kConfigCount; ++k) {
    if (!wanted(kConfigs[k].key)) continue;
    curves.push_back(curve{&kConfigs[k], {}, {}, false});
    measure(curves.back(), k, o);
    std::fprintf(stderr, "%s: 50 %% at %.2f dB\n", kConfigs[k].title, curves.back().f.s50);
  }
  // 10 hours per program (quick: 15 min); zintad's I/Q search, the slowest,
  // 2 hours beside its 10 hours of audio.
  const double hours = o.quick ? 0.25 : 10, iq_hours = o.quick ? 0.25 : 2;
  std::vector<noise_run> noise = {
      {"kerrad", "frontend/kerrad", "", false, 300, hours},
      {"kerrad", "frontend/kerrad", "LIST", false, 300, hours},
      {"nolvad", "frontend/nolvad", "", false, 300, hours},
      {"zintad", "pi4/zintad", "", false, 60, hours},
      {"zintad", "pi4/zintad", "-i -t 5000", true, 60, iq_hours},
  };
  // The noise runs of the programs measured.
  noise.erase(std::remove_if(noise.begin(), noise.end(),
                             [&](const noise_run& n) {
                               for (const curve& cv : curves)
                                 if (std::strcmp(cv.c->program, n.program) == 0) return false;
                               return true;
                             }),
              noise.end());
  measure_noise(noise, o);
  const double minutes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 60;
  plot(curves, o);
  report(curves, noise, o, command, minutes, load_before,
         shell_line("cut -d' ' -f1-3 /proc/loadavg"));
  rmdir(o.tmp.c_str());
  std::remove((o.tmp + "/curves.dat").c_str());
  std::remove((o.tmp + "/curves.gp").c_str());
  rmdir(o.tmp.c_str());
  return 0;
}
