// zintad: the PI4 decoder program.
#include "pi4/zintad.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "common/iqread.h"
#include "common/nvclean.h"
#include "common/nvopt.h"
#include "common/wavread.h"
#include "pi4/pi4dec.h"
#include "pi4/pi4demod.h"
#include "pi4/pi4iqmix.h"
#include "pi4/pi4iqscan.h"
#include "pi4/pi4resample.h"
#include "pi4/pi4snr.h"
#include "pi4/pi4sync.h"

namespace {

constexpr int kRate = 12000;                           // all PI4 processing
constexpr double kCarrierOffset = 117.1875;            // tone 0 up to the carrier, Hz
constexpr double kStep = 1.0 / 60.0;                   // time step of every sync search, s
constexpr double kTxSeconds = 24.333333333333332;      // one transmission, s
constexpr long kTxSamples = 292000;                    // one transmission at 12000 Hz
constexpr double kLeastRemaining = 24.53333333333333;  // least audio for another search, s
constexpr double kSpanMargin = 0.1;                    // kept free at the end of the file, s
constexpr int kIqThreshold = 55;                       // percent of sync agreement
constexpr double kIqLeadIn = 2.0;                      // s kept before an I/Q candidate
constexpr double kIqTarget = 800.0;                    // audio carrier after mixing, Hz
constexpr double kIqTone0 = 682.8125;                  // kIqTarget - kCarrierOffset
constexpr double kIqTol = 150.0;                       // re-sync half-width after mixing, Hz
constexpr double kIqSpan = 4.0;                        // re-sync time span after mixing, s

struct c_free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using c_array = std::unique_ptr<T[], c_free>;

template <class T>
c_array<T> c_alloc(size_t n) {
  return c_array<T>(static_cast<T*>(std::malloc((n ? n : 1) * sizeof(T))));
}

double nearest(double x) {
  return std::round(x);
}

struct settings {
  double freq = 800.0;
  double tol = 150.0;
  double dt_max = 2.0;
  char stamp[7] = {0};
  bool have_stamp = false;
  bool diag = false;
  bool iq = false;
  bool scan = false;
  const char* path = nullptr;
};

// One decoded transmission of the audio path.
struct audio_spot {
  long pos;      // start sample in the 12000 Hz recording
  double dt;     // s from the start of the file
  double df;     // carrier, Hz
  double snr;    // dB
  int fano;      // final Fano path metric
  char text[9];  // printable message
};

// A stretch of start positions still to be searched: first and latest start
// sample, both inclusive.
struct window {
  long first;
  long last;
};

// Result of the command-line scan: run, or end with `status`.
struct scan_result {
  bool run;
  int status;
};

bool rate_accepted(int rate, const char* path) {
  if (rate >= ZINTAD_MIN_RATE) return true;
  std::fprintf(stderr, "zintad: '%s' is sampled at %d Hz, below the lowest rate accepted (%d Hz)\n",
               path, rate, ZINTAD_MIN_RATE);
  return false;
}

const char* prog_name(char** argv) {
  return argv && argv[0] ? argv[0] : "zintad";
}

scan_result parse(int argc, char** argv, settings& s) {
  const char* prog = prog_name(argv);
  if (argc < 2) {
    std::fprintf(stderr, "%s: missing .wav file\n\n", prog);
    print_usage(prog, stderr);
    return {false, 2};
  }
  for (int k = 1; k < argc; ++k) {
    const char* w = argv[k];
    if (w[0] != '-' || w[1] == '\0') {
      if (s.path) {
        std::fprintf(stderr, "%s: unexpected extra argument '%s'\n\n", prog, w);
        print_usage(prog, stderr);
        return {false, 2};
      }
      s.path = w;
      continue;
    }
    const char letter = w[1];
    if (std::strchr("ftdT", letter)) {
      const char* arg = w + 2;
      if (*arg == '\0') {
        if (k + 1 >= argc) {
          std::fprintf(stderr, "%s: option -%c requires an argument\n", prog, letter);
          return {false, 2};
        }
        arg = argv[++k];
      }
      switch (letter) {
        case 'f':
          if (nv_option_number(prog, letter, arg, -1e9, 1e9, "a frequency from -1e9 to 1e9 Hz",
                               &s.freq) != 0)
            return {false, 2};
          break;
        case 't':
          if (nv_option_number(prog, letter, arg, 0, 1e9, "a half-width from 0 to 1e9 Hz",
                               &s.tol) != 0)
            return {false, 2};
          break;
        case 'd':
          if (nv_option_number(prog, letter, arg, 0, 1e9, "a time bound from 0 to 1e9 s",
                               &s.dt_max) != 0)
            return {false, 2};
          break;
        default:
          if (std::strlen(arg) != 6) {
            std::fprintf(stderr, "%s: -T expects 6 digits (HHMMSS), got '%s'\n", prog, arg);
            return {false, 2};
          }
          std::memcpy(s.stamp, arg, 7);
          s.have_stamp = true;
          break;
      }
      continue;
    }
    switch (letter) {
      case 'D':
        s.diag = true;
        break;
      case 'i':
        s.iq = true;
        break;
      case 's':
        s.scan = true;
        break;
      case 'v':
        std::printf("zintad %s - %s\n", ZINTAD_VERSION, ZINTAD_RELEASE_TAG);
        return {false, 0};
      case 'V':
        std::printf("zintad %s\n", ZINTAD_VERSION);
        return {false, 0};
      case 'h':
        print_usage(prog, stdout);
        return {false, 0};
      default:
        std::fprintf(stderr, "%s: unknown option '%s'\n\n", prog, w);
        print_usage(prog, stderr);
        return {false, 2};
    }
  }
  if (!s.path) {
    std::fprintf(stderr, "%s: missing .wav file\n\n", prog);
    print_usage(prog, stderr);
    return {false, 2};
  }
  if (!s.have_stamp) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::memcpy(s.stamp, buf, 6);
    s.stamp[6] = '\0';
  }
  return {true, 0};
}

// Where the audio of a cycle search comes from: the recording itself, or the
// mixed audio of one I/Q candidate (then spot times are shifted by the
// candidate's lead-in start and spots carry the candidate's carrier).
struct audio_source {
  bool iq = false;
  int candidate = 0;     // I/Q: candidate number, for the diagnostics
  double carrier = 0.0;  // I/Q: carrier reported by the wideband search, Hz
  double t0 = 0.0;       // s from the start of the file to audio sample 0
};

// The cycle search over 12000 Hz audio. Spot lines are printed in time
// order as soon as no window still to be searched lies before them, so the
// first spot is printed before the rest of the file is searched.
class cycle_search {
 public:
  cycle_search(const settings& s, const audio_source& src, const float* xf, int count,
               pi4_sync_search* ps)
      : s_(s), src_(src), xf_(xf), count_(count), ps_(ps) {}

  // Audio path: the first spot within -d (failures reported), then the rest.
  // Returns false after a first-spot failure.
  bool run();
  // The rest of the audio after a first transmission found `dt` s after
  // sample 0 (`known` spots before it are already printed): one window,
  // split around every transmission found in it, until ZINTAD_MAX_SPOTS
  // spots are printed in all. Failures are silent; the spots found stand.
  void rest(double dt, int known);
  // Spot lines printed by this search.
  int printed() const { return printed_ - known_; }

 private:
  // Searches start samples first ... last; on a decoded transmission appends
  // the spot, sets `local_dt` (s from `first`) and returns true. Failures are
  // reported only for the first spot of the audio path.
  bool search(const window& w, bool first, double* local_dt);
  // Prints, in time order, the pending spots that start before sample
  // `limit`, while fewer than ZINTAD_MAX_SPOTS are printed.
  void emit(long limit);

  const settings& s_;
  audio_source src_;
  const float* xf_;
  int count_;
  pi4_sync_search* ps_;
  int known_ = 0;                    // spots printed before this search
  int printed_ = 0;                  // spots printed in all, the known ones included
  int found_ = 0;                    // decoded so far, for the diagnostics' numbering
  std::vector<audio_spot> pending_;  // decoded, not yet printed
};

bool cycle_search::search(const window& w, bool first, double* local_dt) {
  const double span = first ? s_.dt_max : (w.last - w.first) / static_cast<double>(kRate);
  double dt = 0, f0 = 0, peak = 0;
  int flip = 1;
  if (pi4_sync_search_find(ps_, static_cast<int>(w.first), span, &dt, &f0, &peak, &flip) != 0) {
    if (first && pi4_sync_search_failed(ps_)) {
      // Not a search that found nothing: say what went wrong.
      std::fputs("zintad: memory allocation failed\n", stderr);
    } else if (first) {
      std::fprintf(stderr,
                   "zintad: no PI4 spot found in the search window (carrier %.0f +/- %.0f Hz, "
                   "first %.1f s of the file)\n",
                   s_.freq, s_.tol, span);
    }
    return false;
  }
  const double t = dt + static_cast<double>(w.first) / kRate;
  const double df = src_.iq ? src_.carrier : f0 + kCarrierOffset;
  // The SNR is shown with -D for every candidate, otherwise only on a spot
  // line; later windows often hold no transmission, so it is measured only
  // when it will be printed.
  double snr = s_.diag ? pi4_estimate_snr(xf_, count_, t, f0) : 0.0;
  float metrics[PI4_NSYM];
  const int mrc = pi4_symbol_metrics(xf_, count_, t, f0, flip, metrics);
  if (s_.diag && src_.iq) {
    std::fprintf(stderr,
                 "Candidate %d: carrier=%.1f Hz (scan hint), DT(local)=%+.3f s  DF(tone0)=%.2f "
                 "Hz  SNR=%.1f dB\n",
                 src_.candidate, src_.carrier, t, f0, snr);
  } else if (s_.diag) {
    std::fprintf(stderr,
                 "Spot %d: DT=%+.3f s  DF(tone0)=%.2f Hz  DF(carrier)=%.2f Hz  flip=%+d  "
                 "ccfpeak=%.1f  SNR=%.1f dB\n",
                 found_ + 1, t, f0, df, flip, peak, snr);
  }
  if (mrc != 0) {
    if (first) {
      std::fprintf(stderr,
                   "zintad: demodulation window runs past the end of the file (signal too short "
                   "after the sync point)\n");
    }
    return false;
  }
  char message[9];
  int fano = 0;
  if (pi4_decode_message(metrics, message, &fano) != 0) {
    if (first) {
      std::fprintf(stderr,
                   "zintad: no valid message decoded (candidate at DT=%+.3f s, DF=%.0f Hz)\n", t,
                   df);
    }
    return false;
  }
  if (!s_.diag) snr = pi4_estimate_snr(xf_, count_, t, f0);
  audio_spot sp{};
  sp.pos = w.first + static_cast<long>(nearest(dt * kRate));
  sp.dt = src_.t0 + t;
  sp.df = df;
  sp.snr = snr;
  sp.fano = fano;
  zintad_printable(message, sp.text);
  pending_.push_back(sp);
  ++found_;
  *local_dt = dt;
  return true;
}

bool cycle_search::run() {
  // First spot: within -d of the start of the file, reported when missing.
  double dt = 0;
  if (!search(window{0, 0}, true, &dt)) return false;
  rest(dt, 0);
  return true;
}

void cycle_search::emit(long limit) {
  // Start samples are distinct (windows are disjoint), so the order is total.
  std::sort(pending_.begin(), pending_.end(),
            [](const audio_spot& a, const audio_spot& b) { return a.pos < b.pos; });
  size_t k = 0;
  for (; k < pending_.size() && pending_[k].pos < limit && printed_ < ZINTAD_MAX_SPOTS; ++k) {
    const audio_spot& sp = pending_[k];
    if (s_.diag) std::fprintf(stderr, "(Fano metric = %ld)\n", static_cast<long>(sp.fano));
    if (src_.iq) {
      std::printf("%s %3.0f %5.1f %+8.1f : %s\n", s_.stamp, sp.snr, sp.dt, sp.df, sp.text);
    } else {
      std::printf("%s %3.0f %4.1f %4.0f : %s\n", s_.stamp, sp.snr, sp.dt, sp.df, sp.text);
    }
    std::fflush(stdout);
    ++printed_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(k));
}

void cycle_search::rest(double dt, int known) {
  known_ = known;
  printed_ = known;
  // The windows on the stack are disjoint and ordered with the earliest on
  // top: every transmission found in a window splits it into the start times
  // before that transmission and those after its end, the earlier part on
  // top. Every spot that starts before the top window is therefore final and
  // is printed; once ZINTAD_MAX_SPOTS are printed, the earliest spots of the
  // audio are all out.
  try {
    std::vector<window> stack;
    const long rest = static_cast<long>(nearest((kTxSeconds + dt) * kRate));
    const double remaining = static_cast<double>(count_ - rest) / kRate;
    if (remaining >= kLeastRemaining) {
      const double span = remaining - kTxSeconds - kSpanMargin;
      stack.push_back(window{rest, rest + static_cast<long>(nearest(span * kRate))});
    }
    while (!stack.empty()) {
      const window w = stack.back();
      emit(w.first);
      if (printed_ >= ZINTAD_MAX_SPOTS) break;
      stack.pop_back();
      if (w.last < w.first) continue;
      if (!search(w, false, &dt)) continue;
      const long start = w.first + static_cast<long>(nearest(dt * kRate));
      const long after = w.first + static_cast<long>(nearest((kTxSeconds + dt) * kRate));
      stack.push_back(window{after, w.last});
      stack.push_back(window{w.first, start - kTxSamples});
    }
  } catch (const std::bad_alloc&) {
    // Out of memory for the windows: the search ends here, like any later
    // failure; the spots decoded so far are printed below.
  }
  emit(LONG_MAX);
}

int run_audio(const settings& s) {
  wav_data wav{};
  if (wav_read(s.path, &wav) != 0) {
    std::fprintf(stderr, "zintad: failed to read '%s'\n", s.path);
    return 1;
  }
  c_array<double> x(wav.samples);
  wav.samples = nullptr;
  int count = wav.count;
  if (s.diag) {
    std::fprintf(stderr, "File: %s (%d Hz, %d channel(s), %d-bit, %ld samples = %.1f s)\n", s.path,
                 wav.rate, wav.channels, wav.bits, static_cast<long>(count),
                 wav.rate > 0 ? static_cast<double>(count) / wav.rate : 0.0);
  }
  if (!rate_accepted(wav.rate, s.path)) return 1;
  nv_clean_report cr;
  nv_clean_real(x.get(), count, wav.rate, &cr);
  nv_clean_print(stderr, "zintad", &cr);
  if (wav.rate != kRate) {
    if (s.diag) {
      std::fprintf(stderr, "File is at %d Hz, resampling to %d Hz...\n", wav.rate, kRate);
    }
    double* out = nullptr;
    int n = 0;
    if (resample_to_rate(x.get(), count, wav.rate, kRate, &out, &n) != 0) {
      std::fprintf(stderr, "zintad: resampling failed\n");
      return 1;
    }
    x.reset(out);
    count = n;
    if (s.diag) {
      std::fprintf(stderr, "Resampled: %ld samples at %d Hz (%.1f s)\n", static_cast<long>(count),
                   kRate, static_cast<double>(count) / kRate);
    }
  }
  c_array<float> xf = c_alloc<float>(static_cast<size_t>(count));
  if (!xf) {
    std::fprintf(stderr, "zintad: memory allocation failed\n");
    return 1;
  }
  for (int k = 0; k < count; ++k) xf[k] = static_cast<float>(x[k]);

  if (static_cast<double>(count) / kRate < kLeastRemaining) return 1;

  pi4_sync_search* ps = nullptr;
  if (pi4_sync_search_create(x.get(), count, s.freq - kCarrierOffset, s.tol, kStep, &ps) != 0) {
    std::fprintf(stderr, "zintad: memory allocation failed\n");
    return 1;
  }
  std::unique_ptr<pi4_sync_search, void (*)(pi4_sync_search*)> ps_owner(ps, pi4_sync_search_free);
  cycle_search cs(s, audio_source{}, xf.get(), count, ps);
  if (!cs.run()) return 1;
  return cs.printed() > 0 ? 0 : 1;
}

int run_iq(const settings& s) {
  iq_data iq{};
  if (iq_read(s.path, &iq) != 0) {
    std::fprintf(stderr, "zintad: failed to read '%s' as I/Q\n", s.path);
    return 1;
  }
  struct iq_owner {
    iq_data* d;
    ~iq_owner() { iq_free(d); }
  } owner{&iq};
  const int count = iq.count;
  const int rate = iq.rate;
  if (s.diag) {
    std::fprintf(stderr, "I/Q file: %s (%d Hz, %d-bit, %ld samples = %.1f s)\n", s.path, rate,
                 iq.bits, static_cast<long>(count),
                 rate > 0 ? static_cast<double>(count) / rate : 0.0);
  }
  if (!rate_accepted(rate, s.path)) return 1;
  nv_clean_report cr;
  nv_clean_iq(iq.i, iq.q, count, rate, &cr);
  nv_clean_print(stderr, "zintad", &cr);
  pi4_iq_candidate cands[ZINTAD_MAX_SPOTS];
  const int ncand = iq_scan(iq.i, iq.q, count, rate, s.freq, s.tol, s.dt_max, kIqThreshold,
                            s.scan ? ZINTAD_MAX_SPOTS : 1, cands);
  if (ncand < 1) {
    std::fprintf(stderr,
                 "zintad: no PI4 candidate found in the I/Q search window (carrier %.0f +/- %.0f "
                 "Hz, first %.1f s)\n",
                 s.freq, s.tol, s.dt_max);
    return 1;
  }
  if (s.diag) std::fprintf(stderr, "%d wideband candidate(s) above threshold.\n", ncand);

  int spots = 0;
  for (int n = 1; n <= ncand; ++n) {
    const pi4_iq_candidate& c = cands[n - 1];
    long start = static_cast<long>(nearest((c.dt - kIqLeadIn) * rate));
    if (start < 0) start = 0;
    if (start >= count) continue;
    double* audio_raw = nullptr;
    int na = 0;
    if (iq_mix_to_audio(iq.i + start, iq.q + start, count - static_cast<int>(start), rate, c.freq,
                        kIqTarget, kRate, &audio_raw, &na) != 0) {
      if (s.diag) std::fprintf(stderr, "Candidate %d: mix/resample failed, skipped.\n", n);
      continue;
    }
    c_array<double> audio(audio_raw);
    c_array<float> af = c_alloc<float>(static_cast<size_t>(na));
    if (!af) {
      if (s.diag) std::fprintf(stderr, "Candidate %d: memory allocation failed, skipped.\n", n);
      continue;
    }
    for (int k = 0; k < na; ++k) af[k] = static_cast<float>(audio[k]);
    double dt = 0, f0 = 0, peak = 0;
    int flip = 1;
    if (pi4_sync(audio.get(), na, kIqTone0, kIqTol, kIqSpan, kStep, &dt, &f0, &peak, &flip) != 0) {
      if (s.diag) std::fprintf(stderr, "Candidate %d: re-sync failed after mixing, skipped.\n", n);
      continue;
    }
    const double snr = pi4_estimate_snr(af.get(), na, dt, f0);
    float metrics[PI4_NSYM];
    const int mrc = pi4_symbol_metrics(af.get(), na, dt, f0, flip, metrics);
    if (s.diag) {
      std::fprintf(stderr,
                   "Candidate %d: carrier=%.1f Hz (scan hint), DT(local)=%+.3f s  DF(tone0)=%.2f "
                   "Hz  SNR=%.1f dB\n",
                   n, c.freq, dt, f0, snr);
    }
    if (mrc != 0) continue;
    char message[9];
    int fano = 0;
    if (pi4_decode_message(metrics, message, &fano) != 0) {
      if (s.diag) std::fprintf(stderr, "Candidate %d: no valid message decoded.\n", n);
      continue;
    }
    char text[9];
    zintad_printable(message, text);
    const double t0 = static_cast<double>(start) / rate;
    if (s.diag) std::fprintf(stderr, "(Fano metric = %ld)\n", static_cast<long>(fano));
    std::printf("%s %3.0f %5.1f %+8.1f : %s\n", s.stamp, snr, t0 + dt, c.freq, text);
    std::fflush(stdout);
    ++spots;

    // The station's later cycles in the rest of the capture, as on audio.
    pi4_sync_search* ps = nullptr;
    if (pi4_sync_search_create(audio.get(), na, kIqTone0, kIqTol, kStep, &ps) != 0) continue;
    std::unique_ptr<pi4_sync_search, void (*)(pi4_sync_search*)> ps_owner(ps, pi4_sync_search_free);
    audio_source src;
    src.iq = true;
    src.candidate = n;
    src.carrier = c.freq;
    src.t0 = t0;
    cycle_search cs(s, src, af.get(), na, ps);
    cs.rest(dt, 1);
    spots += cs.printed();
  }
  return spots > 0 ? 0 : 1;
}

}  // namespace

extern "C" void print_usage(const char* prog, FILE* out) {
  std::fprintf(out, "zintad %s - %s - PI4 (PharusIgnis4) decoder command-line tool\n",
               ZINTAD_VERSION, ZINTAD_RELEASE_TAG);
  std::fprintf(out, "\n");
  std::fprintf(out, "Usage: %s [options] file.wav\n", prog);
  std::fprintf(out, "\n");
  std::fprintf(out, "Options:\n");
  std::fprintf(out, "  -f FREQ    Nominal CW carrier frequency, in Hz (default 800)\n");
  std::fprintf(out, "  -t TOL     Half-width of the search range, in Hz (default 150)\n");
  std::fprintf(out, "  -d DTMAX   Upper bound of the time-offset search, in seconds, for\n");
  std::fprintf(out, "             the first spot (default 2.0) - further spots later in the\n");
  std::fprintf(out, "             file are found automatically, see below\n");
  std::fprintf(out, "  -T HHMMSS  UTC timestamp to display (default: system time)\n");
  std::fprintf(out, "  -D         Diagnostic mode: prints all diagnostics on stderr\n");
  std::fprintf(out, "             (without -D, minimal Q7XZ-style output: just the\n");
  std::fprintf(out, "             result line(s), or one error line on failure)\n");
  std::fprintf(out, "  -i         I/Q mode: file.wav is a wideband stereo I/Q capture\n");
  std::fprintf(out, "             (RIFF or RF64, left=I, right=Q), not SSB audio - use\n");
  std::fprintf(out, "             -t to cover the captured bandwidth (e.g. -t 27000 for\n");
  std::fprintf(out, "             a +/-27 kHz capture). -f is the baseband carrier\n");
  std::fprintf(out, "             frequency to center the search on (0 = I/Q center).\n");
  std::fprintf(out, "  -s         Scan mode (with -i): report every PI4 candidate found\n");
  std::fprintf(out, "             across the search band, not just the strongest -\n");
  std::fprintf(out, "             for a capture that may hold more than one station\n");
  std::fprintf(out, "  -v         Prints \"zintad %s - %s\" and exits (no file needed)\n",
               ZINTAD_VERSION, ZINTAD_RELEASE_TAG);
  std::fprintf(out, "  -V         Prints the version number and exits\n");
  std::fprintf(out, "  -h         Prints this help and exits\n");
  std::fprintf(out, "\n");
  std::fprintf(out, "Output (stdout): HHMMSS SNR   DT   DF : MESSAGE, one line per spot.\n");
  std::fprintf(out, "DT is always the offset from the very start of the file. After a\n");
  std::fprintf(out, "spot is decoded, the rest of the file is searched automatically for\n");
  std::fprintf(out, "another one (e.g. the beacon's next cycle); each gets its own line.\n");
  std::fprintf(out, "\n");
  std::fprintf(out, "Example:\n");
  std::fprintf(out, "  %s beacon.wav\n", prog);
  std::fprintf(out, "  %s -D -f 800 -t 150 -d 2.0 -T 190500 beacon.wav\n", prog);
}

extern "C" void zintad_printable(const char* message, char* out) {
  size_t n = 0;
  while (n < 8 && message[n]) ++n;
  while (n > 0 && message[n - 1] == ' ') --n;
  size_t k = 0;
  for (; k < n && message[k] == ' '; ++k) out[k] = '_';
  for (; k < n; ++k) out[k] = message[k];
  out[n] = '\0';
}

extern "C" int zintad_main(int argc, char** argv) {
  settings s;
  const scan_result r = parse(argc, argv, s);
  if (!r.run) {
    std::fflush(stdout);
    return r.status;
  }
  try {
    return s.iq ? run_iq(s) : run_audio(s);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zintad: memory allocation failed\n");
    return 1;
  }
}
