// PI4 decoding quality: what noise decodes, and where weak transmissions stop
// decoding. Every trial synthesises its own recording from a seed, so any
// line of the output can be reproduced alone.
//
//   pi4_quality stats noise|iqnoise FIRST COUNT
//       In-process chain of zintad's first search (audio 12000 Hz, 800 +/-
//       150 Hz, start within 2 s) or of its I/Q path (48000 Hz, 9000 +/- 150
//       Hz), on pure noise, seeds FIRST ... FIRST + COUNT - 1. Prints one
//       line per message the Fano decoder returns, with the measures a gate
//       could use, and a summary.
//   pi4_quality stats signal|iqsignal SNR FIRST COUNT
//       The same on one transmission at SNR dB (2500 Hz) per trial.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pi4/pi4check.h"
#include "pi4/pi4dec.h"
#include "pi4/pi4demod.h"
#include "pi4/pi4iqmix.h"
#include "pi4/pi4iqscan.h"
#include "pi4/pi4snr.h"
#include "pi4/pi4enc.h"
#include "pi4/pi4sync.h"
#include "pi4/pi4tones.h"
#include "synth/nvsrng.h"
#include "synth/pi4synth.h"
#include "synth/wavwrite.h"

namespace {

constexpr double kStep = 1.0 / 60.0;
constexpr double kSigma = 0.05;

// Small deterministic generator for the trial parameters (the synthesisers'
// splitmix64; uniform in [0, 1)).
struct rng {
  nvs_rng::splitmix g;
  std::uint64_t next() { return g.next(); }
  double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  int below(int n) { return static_cast<int>(uniform() * n); }
};

// A callsign-like message: one or two letters, a digit, one to three letters.
std::string random_call(rng& r) {
  const char* letters = "ABCDEFGHIJKLMNOPRSTUVWXYZ";
  std::string c;
  c += letters[r.below(25)];
  if (r.below(2)) c += letters[r.below(25)];
  c += static_cast<char>('0' + r.below(10));
  const int n = 1 + r.below(3);
  for (int k = 0; k < n; k++) c += letters[r.below(25)];
  return c;
}

// One trial's transmission (absent for noise).
struct trial {
  bool signal = false;
  std::string text;
  double start = 0;    // s
  double carrier = 0;  // Hz (audio absolute, I/Q offset)
};

trial make_trial(std::uint64_t seed, bool signal, bool iq) {
  rng r{seed * 7919 + 17};
  trial t;
  t.signal = signal;
  t.text = random_call(r);
  t.start = 0.2 + 1.6 * r.uniform();
  t.carrier = (iq ? 9000.0 : 800.0) + (r.uniform() - 0.5) * 100.0;
  return t;
}

// What the chain found.
struct outcome {
  bool decoded = false;
  char message[9] = {};
  int fano = 0;
  double snr = 0, dt = 0, df = 0, peak = 0, df_refined = 0;
  pi4_fit fit{};
  // Mean powers of the message's tones, their data twins (same sync bit) and
  // the two tones of the other sync bit, over the mean of all four.
  double on = 0, twin = 0, cross = 0;
  double bound = 0;  // the lead of the best tone of each symbol's sync pair
};

void tone_means(const std::vector<float>& xf, double dt, double f0, int flip, const char* msg,
                outcome& o) {
  unsigned char tones[PI4_NSYM];
  pi4_make_symbols(msg, tones);
  const long b = std::lround(dt * 12000);
  double on = 0, twin = 0, cross = 0, best = 0, noise = 0;
  for (int i = 0; i < PI4_NSYM; i++) {
    const int e = flip > 0 ? tones[i] : tones[i] ^ 1;
    double w[7], p[7];
    for (int t = 0; t < 7; t++)
      w[t] = (f0 + (t < 4 ? t : t - 3.5) * PI4_TONE_SPACING) * PI4_PHASE_STEP;
    pi4_tones::tone_powers<7>(xf.data() + b + 2000L * i, w, p);
    noise += p[4] + p[5] + p[6];
    best += std::max(p[e & 1], p[(e & 1) + 2]);
    on += p[e];
    twin += p[e ^ 2];
    cross += 0.5 * (p[e ^ 1] + p[e ^ 3]);
  }
  const double all = (on + twin + 2 * cross) / 4;
  o.on = on / all;
  o.twin = twin / all;
  o.cross = cross / all;
  o.bound = best / PI4_NSYM / (noise / (3.0 * PI4_NSYM)) - 1.0;
}

// The audio chain on 12000 Hz samples: sync (tone 0 within f0c +/- tol,
// start within span), SNR, metrics, Fano, then the fit and the refined
// frequency of a decoded message.
// Sync-only measurement (no decode): the sync correlation of the best match.
bool g_sync_only = false;
double g_span = 2.0;  // s of start times searched on audio

bool audio_chain(const std::vector<double>& x, double f0c, double tol, double span, outcome& o) {
  double dt = 0, f0 = 0, peak = 0;
  int flip = 1;
  if (pi4_sync(x.data(), static_cast<int>(x.size()), f0c, tol, span, kStep, &dt, &f0, &peak,
               &flip) != 0)
    return false;
  std::vector<float> xf(x.begin(), x.end());
  const int n = static_cast<int>(xf.size());
  o.snr = pi4_estimate_snr(xf.data(), n, dt, f0);
  o.dt = dt;
  o.df = f0 + 117.1875;
  o.peak = peak;
  if (g_sync_only) {
    pi4_message_fit(xf.data(), n, dt, f0, flip, nullptr, &o.fit);
    tone_means(xf, dt, f0, flip, "", o);
    return true;
  }
  float metrics[PI4_NSYM];
  if (pi4_symbol_metrics(xf.data(), n, dt, f0, flip, metrics) != 0) return false;
  if (pi4_decode_message(metrics, o.message, &o.fano) != 0) return false;
  o.decoded = true;
  pi4_message_fit(xf.data(), n, dt, f0, flip, o.message, &o.fit);
  tone_means(xf, dt, f0, flip, o.message, o);
  o.df_refined = pi4_refine_f0(xf.data(), n, dt, f0, flip, o.message) + 117.1875;
  return true;
}

outcome run_audio(std::uint64_t seed, const trial& t, double snr_db) {
  const int rate = 12000;
  std::vector<double> x(static_cast<size_t>((g_span + 25.0) * rate), 0.0);
  if (t.signal) {
    pi4synth_tx tx;
    tx.text = t.text.c_str();
    tx.start = t.start;
    tx.f0 = t.carrier - 117.1875;
    tx.amplitude = pi4synth_amplitude_for_snr(snr_db, kSigma, rate);
    tx.phase = 0.1 * static_cast<double>(seed % 60);
    pi4synth_add_real(x, rate, tx);
  }
  pi4synth_add_noise(x, kSigma, seed);
  outcome o;
  audio_chain(x, 800.0 - 117.1875, 150.0, g_span, o);
  return o;
}

outcome run_iq(std::uint64_t seed, const trial& t, double snr_db) {
  const int rate = 48000;
  const size_t n = static_cast<size_t>(30.0 * rate);
  std::vector<double> i(n, 0.0), q(n, 0.0);
  if (t.signal) {
    pi4synth_tx tx;
    tx.text = t.text.c_str();
    tx.start = t.start;
    tx.f0 = t.carrier - 117.1875;
    tx.amplitude = pi4synth_amplitude_iq_for_snr(snr_db, kSigma, rate);
    tx.phase = 0.1 * static_cast<double>(seed % 60);
    pi4synth_add_iq(i, q, rate, tx);
  }
  pi4synth_add_noise_iq(i, q, kSigma, seed);
  outcome o;
  pi4_iq_candidate c[1];
  if (iq_scan(i.data(), q.data(), static_cast<int>(n), rate, 9000.0, 150.0, 2.0, 55, 1, c) < 1)
    return o;
  long start = std::lround((c[0].dt - 2.0) * rate);
  if (start < 0) start = 0;
  double* a = nullptr;
  int na = 0;
  if (iq_mix_to_audio(i.data() + start, q.data() + start, static_cast<int>(n - start), rate,
                      c[0].freq, 800.0, 12000, &a, &na) != 0)
    return o;
  std::vector<double> audio(a, a + na);
  std::free(a);
  audio_chain(audio, 682.8125, 150.0, 4.0, o);
  o.dt += static_cast<double>(start) / rate;
  o.df += c[0].freq - 800.0;
  o.df_refined += c[0].freq - 800.0;
  return o;
}

// Whether zintad prints the decode: the gate, and on I/Q the window.
bool passes(const outcome& o, bool iq) {
  if (o.fit.lead < PI4_FIT_MIN_LEAD || o.fit.sync < PI4_FIT_MIN_SYNC) return false;
  return !iq || std::fabs(o.df_refined - 9000.0) <= 150.0;
}

int stats(bool iq, bool signal, double snr_db, std::uint64_t first, std::uint64_t count) {
  long decoded = 0, right = 0, printed = 0;
  for (std::uint64_t seed = first; seed < first + count; seed++) {
    const trial t = make_trial(seed, signal, iq);
    const outcome o = iq ? run_iq(seed, t, snr_db) : run_audio(seed, t, snr_db);
    if (g_sync_only) {
      std::printf("%s seed %llu sync %.2f bound %.4f\n", iq ? "iq" : "audio",
                  static_cast<unsigned long long>(seed), o.fit.sync, o.bound);
      continue;
    }
    if (!o.decoded) continue;
    ++decoded;
    std::string m(o.message);
    while (!m.empty() && m.back() == ' ') m.pop_back();
    const bool ok = signal && m == t.text;
    if (ok) ++right;
    if (passes(o, iq)) ++printed;
    std::printf(
        "%s seed %llu snr %.1f fano %d peak %.4g sync %.1f match %d lead %.3f dt %.3f df %.2f "
        "refined %.2f true %.2f on %.3f twin %.3f cross %.3f bound %.3f pass %d ok %d \"%s\"\n",
        iq ? "iq" : "audio", static_cast<unsigned long long>(seed), o.snr, o.fano, o.peak, o.fit.sync,
        o.fit.match, o.fit.lead, o.dt, o.df, o.df_refined, signal ? t.carrier : 0.0, o.on, o.twin, o.cross, o.bound, passes(o, iq) ? 1 : 0, ok ? 1 : 0,
        o.message);
    std::fflush(stdout);
  }
  std::printf("summary %s %s snr %.2f seeds %llu+%llu decoded %ld right %ld passing %ld\n",
              iq ? "iq" : "audio",
              signal ? "signal" : "noise", snr_db, static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(count), decoded, right, printed);
  return 0;
}


// ---------------------------------------------------------------------------
// zintad itself on written recordings.

// Runs `prog` with `args`, standard output into `out`; returns the exit status.
int run_program(const std::string& prog, const std::vector<std::string>& args,
                const std::string& out) {
  std::fflush(stdout);  // or the child writes what is buffered a second time
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(out.c_str(), "w", stdout)) std::_Exit(127);
    if (!std::freopen("/dev/null", "w", stderr)) std::_Exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    std::_Exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* f = std::fopen(path.c_str(), "r");
  char buf[512];
  while (f && std::fgets(buf, sizeof buf, f)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  if (f) std::fclose(f);
  return lines;
}

// The kinds of recording: audio at 12000 or 48000 Hz (carrier 800 Hz), or a
// 48000 Hz I/Q capture (carrier +9000 or -9000 Hz by the seed's parity).
struct kind {
  bool iq;
  int rate;
};

bool kind_of(const std::string& name, kind* k) {
  if (name == "audio") *k = {false, 12000};
  else if (name == "audio48") *k = {false, 48000};
  else if (name == "iq") *k = {true, 48000};
  else return false;
  return true;
}

double centre_of(const kind& k, std::uint64_t seed) {
  return k.iq ? (seed % 2 ? -9000.0 : 9000.0) : 800.0;
}

// Writes one recording of `seconds` holding `t` (if t.signal) at snr_db.
bool write_recording(const std::string& path, const kind& k, double seconds, std::uint64_t seed,
                     const trial& t, double snr_db) {
  const size_t n = static_cast<size_t>(seconds * k.rate);
  pi4synth_tx tx;
  tx.text = t.text.c_str();
  tx.start = t.start;
  tx.f0 = t.carrier - 117.1875;
  tx.phase = 0.1 * static_cast<double>(seed % 60);
  if (k.iq) {
    std::vector<double> i(n, 0.0), q(n, 0.0);
    if (t.signal) {
      tx.amplitude = pi4synth_amplitude_iq_for_snr(snr_db, kSigma, k.rate);
      pi4synth_add_iq(i, q, k.rate, tx);
    }
    pi4synth_add_noise_iq(i, q, kSigma, seed);
    return nvtest::write_iq16(path, i.data(), q.data(), n, k.rate);
  }
  std::vector<double> x(n, 0.0);
  if (t.signal) {
    tx.amplitude = pi4synth_amplitude_for_snr(snr_db, kSigma, k.rate);
    pi4synth_add_real(x, k.rate, tx);
  }
  pi4synth_add_noise(x, kSigma, seed);
  return nvtest::write_wav16(path, x, k.rate);
}

std::vector<std::string> zintad_args(const kind& k, double centre, const std::string& wav) {
  std::vector<std::string> a = {"-T", "000000"};
  if (k.iq) {
    char f[32];
    std::snprintf(f, sizeof f, "%.0f", centre);
    a.insert(a.end(), {"-i", "-f", f, "-t", "150"});
  }
  a.push_back(wav);
  return a;
}

// Noise recordings of 60 s each, zintad on every one; every spot line is a
// false message.
int hours(const kind& k, std::uint64_t first, std::uint64_t count, const std::string& prog,
          const std::string& dir) {
  const std::string wav = dir + "/pq_" + std::to_string(first) + ".wav";
  const std::string out = dir + "/pq_" + std::to_string(first) + ".txt";
  long spots = 0;
  for (std::uint64_t seed = first; seed < first + count; seed++) {
    trial t;
    t.signal = false;
    if (!write_recording(wav, k, 60.0, seed, t, 0)) return 1;
    run_program(prog, zintad_args(k, centre_of(k, seed), wav), out);
    for (const std::string& l : read_lines(out)) {
      std::printf("false seed %llu : %s\n", static_cast<unsigned long long>(seed), l.c_str());
      ++spots;
    }
    std::fflush(stdout);
  }
  std::remove(wav.c_str());
  std::remove(out.c_str());
  std::printf("summary hours %s rate %d seeds %llu+%llu noise %.2f h false %ld\n",
              k.iq ? "iq" : "audio", k.rate, static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(count), count / 60.0, spots);
  return 0;
}

// Maximum-likelihood logistic fit p(snr) = 1 / (1 + exp(-(snr - mid) / width)),
// by a grid search; writes mid and width.
void logistic_fit(const std::vector<double>& snr, const std::vector<int>& ok, double* mid,
                  double* width) {
  double best = -1e300;
  for (double m = -28.0; m <= -18.0; m += 0.005) {
    for (double w = 0.05; w <= 2.0; w += 0.01) {
      double ll = 0;
      for (size_t k = 0; k < snr.size(); k++) {
        const double p = 1.0 / (1.0 + std::exp(-(snr[k] - m) / w));
        ll += std::log(std::clamp(ok[k] ? p : 1.0 - p, 1e-300, 1.0));
      }
      if (ll > best) {
        best = ll;
        *mid = m;
        *width = w;
      }
    }
  }
}

// Sensitivity: 30-s recordings with one transmission each (start 0.2 ... 1.8
// s, carrier within 50 Hz of the centre, a random callsign), SNR lo ... hi in
// steps, `trials` per step; a trial decodes when a spot line carries the
// callsign. Reports the fraction per step, the logistic 50 % point, wrong
// messages, and for decoded spots the largest DF error.
int sweep(const kind& k, double lo, double hi, double step, int trials, std::uint64_t first,
          const std::string& prog, const std::string& dir) {
  const std::string wav = dir + "/pq_" + std::to_string(first) + ".wav";
  const std::string out = dir + "/pq_" + std::to_string(first) + ".txt";
  std::vector<double> all_snr;
  std::vector<int> all_ok;
  long wrong = 0;
  double max_df_err = 0;
  for (double snr = lo; snr <= hi + 1e-9; snr += step) {
    int ok = 0;
    for (int n = 0; n < trials; n++) {
      const std::uint64_t seed = first + static_cast<std::uint64_t>(n);
      trial t = make_trial(seed, true, k.iq);
      const double centre = centre_of(k, seed);
      t.carrier += centre - (k.iq ? 9000.0 : 800.0);
      if (!write_recording(wav, k, 30.0, seed, t, snr)) return 1;
      run_program(prog, zintad_args(k, centre, wav), out);
      bool hit = false;
      for (const std::string& l : read_lines(out)) {
        char stamp[16], msg[32] = "";
        double s = 0, dt = 0, df = 0;
        if (std::sscanf(l.c_str(), "%15s %lf %lf %lf : %31s", stamp, &s, &dt, &df, msg) < 4)
          continue;
        if (t.text == msg && std::fabs(dt - t.start) < 0.1) {
          hit = true;
          max_df_err = std::max(max_df_err, std::fabs(df - t.carrier));
          if (std::fabs(df - t.carrier) > 1.5)
            std::printf("dferr snr %.2f seed %llu df %.2f true %.2f\n", snr,
                        static_cast<unsigned long long>(seed), df, t.carrier);
        } else {
          ++wrong;
          std::printf("wrong snr %.2f seed %llu : %s (sent %s at %.2f s, %.2f Hz)\n", snr,
                      static_cast<unsigned long long>(seed), l.c_str(), t.text.c_str(), t.start,
                      t.carrier);
        }
      }
      ok += hit ? 1 : 0;
      all_snr.push_back(snr);
      all_ok.push_back(hit ? 1 : 0);
    }
    std::printf("snr %.2f decoded %d of %d\n", snr, ok, trials);
    std::fflush(stdout);
  }
  std::remove(wav.c_str());
  std::remove(out.c_str());
  double mid = 0, width = 0;
  logistic_fit(all_snr, all_ok, &mid, &width);
  std::printf("summary sweep %s rate %d: 50 %% at %.2f dB (width %.2f dB), %zu trials, "
              "%ld wrong lines, largest DF error of a decode %.2f Hz\n",
              k.iq ? "iq" : "audio", k.rate, mid, width, all_snr.size(), wrong, max_df_err);
  return 0;
}

// A recording with `count` equal transmissions `period` s apart.
bool write_cycles(const std::string& path, const kind& k, double seconds, double snr,
                  double first, double period, int count, std::uint64_t seed) {
  const size_t n = static_cast<size_t>(seconds * k.rate);
  const double centre = centre_of(k, seed) + 20.0;
  pi4synth_tx tx;
  tx.text = "DL1ABC";
  tx.f0 = centre - 117.1875;
  std::vector<double> i(n, 0.0), q(k.iq ? n : 0, 0.0);
  for (int c = 0; c < count; c++) {
    tx.start = first + c * period;
    if (k.iq) {
      tx.amplitude = pi4synth_amplitude_iq_for_snr(snr, kSigma, k.rate);
      pi4synth_add_iq(i, q, k.rate, tx);
    } else {
      tx.amplitude = pi4synth_amplitude_for_snr(snr, kSigma, k.rate);
      pi4synth_add_real(i, k.rate, tx);
    }
  }
  if (k.iq) {
    pi4synth_add_noise_iq(i, q, kSigma, seed);
    return nvtest::write_iq16(path, i.data(), q.data(), n, k.rate);
  }
  pi4synth_add_noise(i, kSigma, seed);
  return nvtest::write_wav16(path, i, k.rate);
}
}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (const char* e = std::getenv("PI4Q_SYNC_ONLY")) g_sync_only = std::atoi(e) != 0;
  if (const char* e = std::getenv("PI4Q_SPAN")) g_span = std::atof(e);
  if (what == "stats" && argc >= 5) {
    const std::string kind = argv[2];
    const bool iq = kind.rfind("iq", 0) == 0;
    const bool signal = kind.find("signal") != std::string::npos;
    int a = 3;
    const double snr = signal ? std::atof(argv[a++]) : 0.0;
    if (argc < a + 2) return 2;
    return stats(iq, signal, snr, std::strtoull(argv[a], nullptr, 10),
                 std::strtoull(argv[a + 1], nullptr, 10));
  }
  const std::string prog = std::getenv("PI4Q_ZINTAD") ? std::getenv("PI4Q_ZINTAD") : "zintad";
  const std::string dir = std::getenv("PI4Q_DIR") ? std::getenv("PI4Q_DIR") : "/tmp";
  kind k{};
  if (what == "hours" && argc >= 5 && kind_of(argv[2], &k)) {
    return hours(k, std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10),
                 prog, dir);
  }
  if (what == "write" && argc >= 10 && kind_of(argv[3], &k)) {
    // write OUT KIND SECONDS SNR FIRST PERIOD COUNT SEED: COUNT transmissions
    // of "DL1ABC" every PERIOD s from FIRST s on, carrier at the centre + 20 Hz.
    const double seconds = std::atof(argv[4]), snr = std::atof(argv[5]);
    const double first = std::atof(argv[6]), period = std::atof(argv[7]);
    const int count = std::atoi(argv[8]);
    const std::uint64_t seed = std::strtoull(argv[9], nullptr, 10);
    return write_cycles(argv[2], k, seconds, snr, first, period, count, seed) ? 0 : 1;
  }
  if (what == "sweep" && argc >= 8 && kind_of(argv[2], &k)) {
    return sweep(k, std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                 std::atoi(argv[6]), std::strtoull(argv[7], nullptr, 10), prog, dir);
  }
  std::fprintf(stderr,
               "usage: %s stats noise|iqnoise FIRST COUNT\n"
               "       %s hours audio|audio48|iq FIRST COUNT\n"
               "       %s sweep audio|audio48|iq LO HI STEP TRIALS FIRST\n"
               "  (zintad from $PI4Q_ZINTAD, files in $PI4Q_DIR, default /tmp)\n"
               "       %s stats signal|iqsignal SNR FIRST COUNT\n",
               argv[0], argv[0], argv[0], argv[0]);
  return 2;
}
