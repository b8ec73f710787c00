// zintad: the PI4 decoder program.
#include "pi4/zintad.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "common/iqread.h"
#include "common/nvclean.h"
#include "common/nvopt.h"
#include "common/wavread.h"
#include "pi4/pi4check.h"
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
constexpr long kStepSamples = 200;                     // kStep in samples
// Start times of one stretch of a long recording's cycle search (5 minutes,
// a multiple of kStepSamples); see cycle_search.
constexpr long kStretch = 300L * kRate;
// A recording up to this long (12000 Hz samples) is made into audio in one
// piece, exactly as a whole-file read; longer ones stretch by stretch.
constexpr long kWholeUpTo = kStretch + kTxSamples + 30L * kRate;
// Audio pieces of a long resampled or mixed recording (12000 Hz samples).
constexpr long kPiece = 60L * kRate;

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
  double tone0 = 0.0;    // centre of the tone-0 search, Hz
  double tol = 0.0;      // its half-width, Hz
};

// The test every decoded message passes before it is printed, and the carrier
// it is printed with (`df`). The message must fit the tones on the air (see
// pi4_fit_accepted). On I/Q the carrier is the mixed audio's tone 0, refined
// on the message's tones, taken back to the capture's baseband; a carrier
// outside the requested window is not printed.
bool accept_decode(const settings& s, const audio_source& src, const float* xf, int count,
                   double t, double f0, int flip, const char* message, double* df) {
  pi4_fit fit{};
  if (!pi4_fit_accepted(xf, count, t, f0, flip, message, &fit)) {
    if (s.diag) {
      std::fprintf(stderr,
                   "Rejected \"%s\": tone lead %.2f (least %.2f), sync correlation %.1f (least "
                   "%.0f), %d of 146 tones strongest\n",
                   message, fit.lead, PI4_FIT_MIN_LEAD, fit.sync, PI4_FIT_MIN_SYNC, fit.match);
    }
    return false;
  }
  if (!src.iq) {
    *df = f0 + kCarrierOffset;
    return true;
  }
  const double refined = pi4_refine_f0(xf, count, t, f0, flip, message);
  *df = src.carrier + refined + kCarrierOffset - kIqTarget;
  if (s.diag) {
    std::fprintf(stderr, "Candidate %d: refined carrier %+.2f Hz\n", src.candidate, *df);
  }
  if (std::fabs(*df - s.freq) > s.tol) {
    if (s.diag) {
      std::fprintf(stderr, "Candidate %d: carrier outside %.0f +/- %.0f Hz, not printed.\n",
                   src.candidate, s.freq, s.tol);
    }
    return false;
  }
  return true;
}

// The 12000 Hz audio of a cycle search, as doubles (for the sync) and floats
// (for SNR, metrics and the fit), held one stretch at a time: samples base()
// ... base() + count() - 1 of the whole audio of length() samples.
class audio_store {
 public:
  virtual ~audio_store() = default;
  long length() const { return length_; }
  long base() const { return base_; }
  int count() const { return count_; }
  const double* x() const { return x_; }
  const float* xf() const { return xf_; }
  // Whether samples first ... first + n - 1 (cut at the end) are held.
  bool holds(long first, long n) const {
    return first >= base_ && std::min(first + n, length_) <= base_ + count_;
  }
  // Holds samples first ... first + n - 1 (cut at the end) from now on;
  // false when they cannot be read.
  virtual bool load(long first, long n) = 0;

 protected:
  long length_ = 0, base_ = 0;
  int count_ = 0;
  const double* x_ = nullptr;
  const float* xf_ = nullptr;
};

// Cleaning of samples read a stretch at a time: nv_clean on each stretch (its
// levels are local), with the changes counted once, where a stretch first
// reaches them, and printed together at the end.
class stretch_cleaner {
 public:
  explicit stretch_cleaner(int rate) { total_.rate = rate; }
  ~stretch_cleaner() { flush(); }
  // Prints the changes counted so far (nothing when there are none).
  void flush() {
    nv_clean_print(stderr, "zintad", &total_);
    total_ = nv_clean_report{0, -1, 0, -1, total_.rate};
  }
  // Cleans x[0 ... n-1], input samples first ... first + n - 1.
  void audio(double* x, long n, long first) {
    run(n, first, [&](nv_clean_report* r) { nv_clean_real(x, n, total_.rate, r); },
        [&](long k) { return x[k]; });
  }
  void iq(double* i, double* q, long n, long first) {
    run(n, first, [&](nv_clean_report* r) { nv_clean_iq(i, q, n, total_.rate, r); },
        [&](long k) { return std::fabs(i[k]) + std::fabs(q[k]); });
  }

 private:
  // Counts the samples that cleaning turned to 0 among those not seen before
  // (non-finite ones, and the others, which the blanker took).
  template <class Clean, class Mag>
  void run(long n, long first, Clean clean, Mag mag) {
    const long from = std::clamp(seen_ - first, 0L, n);
    std::vector<unsigned char> kind(static_cast<size_t>(n - from), 0);
    for (long k = from; k < n; k++) {
      const double m = mag(k);
      kind[static_cast<size_t>(k - from)] = !std::isfinite(m) ? 2 : m != 0.0 ? 1 : 0;
    }
    nv_clean_report r;
    clean(&r);
    for (long k = from; k < n; k++) {
      const unsigned char was = kind[static_cast<size_t>(k - from)];
      if (was == 0 || mag(k) != 0.0) continue;
      long& count = was == 2 ? total_.nonfinite : total_.blanked;
      long& at = was == 2 ? total_.first_nonfinite : total_.first_blanked;
      if (count++ == 0) at = first + k;
    }
    seen_ = std::max(seen_, first + n);
  }

  nv_clean_report total_{0, -1, 0, -1, 0};
  long seen_ = 0;
};

// Audio made from the file a stretch at a time: 12000 Hz audio as it is read,
// other rates resampled, an I/Q capture mixed to audio. Each stretch other
// than plain 12000 Hz audio is made with kMargin samples of audio more on
// both sides, which keep the edges of the transforms out of it, from input
// blocks whose start maps onto a whole 12000 Hz sample.
class stretch_store final : public audio_store {
 public:
  // Makes 12000 Hz audio from `count` input samples from `first` on
  // (nearest(count * 12000 / rate) samples; fewer at the end of the input).
  using maker = std::function<bool(long first, long count, std::vector<double>& audio)>;

  // `plain`: the maker only reads (12000 Hz audio), so a stretch needs no
  // margin.
  stretch_store(long in_frames, int in_rate, bool plain, maker make)
      : in_frames_(in_frames), in_rate_(in_rate), plain_(plain && in_rate == kRate),
        make_(std::move(make)) {
    length_ = in_rate == kRate ? in_frames
                               : static_cast<long>(nearest(static_cast<double>(kRate) *
                                                           static_cast<double>(in_frames) /
                                                           in_rate));
    const long g = std::gcd(static_cast<long>(in_rate), static_cast<long>(kRate));
    in_block_ = in_rate / g;
    out_block_ = kRate / g;
  }

  bool load(long first, long n) override {
    // A short recording in one piece, a long one from its stretch only.
    if (length_ <= kWholeUpTo) {
      first = 0;
      n = length_;
    }
    n = std::min(n, length_ - first);
    if (first < 0 || n <= 0) return false;
    try {
      x_buf_.clear();
      if (plain_ || length_ <= kWholeUpTo) {
        const long in_first = plain_ ? first : 0;
        if (!make_(in_first, plain_ ? n : in_frames_, made_)) return false;
        x_buf_.swap(made_);
        if (static_cast<long>(x_buf_.size()) > n) x_buf_.resize(static_cast<size_t>(n));
      } else {
        for (long at = first; at < first + n; at += kPiece) {
          if (!piece(at, std::min(kPiece, first + n - at))) return false;
        }
      }
      made_ = std::vector<double>();
      if (x_buf_.empty() || x_buf_.size() > static_cast<size_t>(INT_MAX)) return false;
      const long got = static_cast<long>(x_buf_.size());
      xf_buf_.resize(static_cast<size_t>(got));
      for (long k = 0; k < got; k++) xf_buf_[k] = static_cast<float>(x_buf_[k]);
      base_ = first;
      count_ = static_cast<int>(got);
      x_ = x_buf_.data();
      xf_ = xf_buf_.data();
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 private:
  // Appends audio samples at ... at + n - 1, made from whole input blocks
  // with kMargin samples to spare on both sides.
  bool piece(long at, long n) {
    const long b0 = std::max(0L, (at - kMargin) / out_block_);
    long b1 = (at + n + kMargin + out_block_ - 1) / out_block_;
    b1 = b0 + (b1 - b0 + 255) / 256 * 256;  // a transform length with small factors
    const long in_first = b0 * in_block_;
    const long in_count = std::min((b1 - b0) * in_block_, in_frames_ - in_first);
    if (in_count <= 0 || !make_(in_first, in_count, made_)) return false;
    const long skip = at - b0 * out_block_;
    const long got = std::min<long>(n, static_cast<long>(made_.size()) - skip);
    if (got <= 0) return false;
    x_buf_.insert(x_buf_.end(), made_.begin() + skip, made_.begin() + skip + got);
    return true;
  }

  static constexpr long kMargin = 2L * kRate;
  long in_frames_;
  int in_rate_;
  bool plain_;
  maker make_;
  long in_block_ = 1, out_block_ = 1;
  std::vector<double> made_, x_buf_;
  std::vector<float> xf_buf_;
};

using sync_owner = std::unique_ptr<pi4_sync_search, void (*)(pi4_sync_search*)>;

// The cycle search over 12000 Hz audio. Spot lines are printed in time
// order as soon as no window still to be searched lies before them, so the
// first spot is printed before the rest of the file is searched.
//
// Long audio is searched in stretches: a window of start times longer than
// kStretch is split into its first kStretch and the rest, the earlier part
// searched first, so the search holds the samples of one stretch and one
// transmission beyond it (consecutive stretches overlap by one transmission)
// and stops reading once the earliest ZINTAD_MAX_SPOTS spots are out. A
// transmission found near the end of a stretch raises the start of the next
// one to its end, as within a window. Audio no longer than one stretch is
// searched exactly as one window.
class cycle_search {
 public:
  cycle_search(const settings& s, const audio_source& src, audio_store& store)
      : s_(s), src_(src), store_(store), ps_(nullptr, pi4_sync_search_free) {}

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
  // Holds the samples of start times first ... last and a prepared sync
  // search over them.
  bool ready(long first, long last);
  // Prints, in time order, the pending spots that start before sample
  // `limit`, while fewer than ZINTAD_MAX_SPOTS are printed.
  void emit(long limit);

  const settings& s_;
  audio_source src_;
  audio_store& store_;
  sync_owner ps_;                    // over the samples the store holds
  int known_ = 0;                    // spots printed before this search
  int printed_ = 0;                  // spots printed in all, the known ones included
  int found_ = 0;                    // decoded so far, for the diagnostics' numbering
  std::vector<audio_spot> pending_;  // decoded, not yet printed
};

bool cycle_search::ready(long first, long last) {
  if (!store_.holds(first, last - first + kTxSamples)) {
    ps_.reset();
    if (!store_.load(first, std::max(last - first, kStretch) + kTxSamples)) return false;
  }
  if (ps_) return true;
  pi4_sync_search* ps = nullptr;
  if (pi4_sync_search_create(store_.x(), store_.count(), src_.tone0, src_.tol, kStep, &ps) != 0)
    return false;
  ps_.reset(ps);
  return true;
}

bool cycle_search::search(const window& w, bool first, double* local_dt) {
  const double span = first ? s_.dt_max : (w.last - w.first) / static_cast<double>(kRate);
  const long last = first ? w.first + std::max(0L, static_cast<long>(nearest(
                                                       std::min(span, 1e9) * kRate)))
                          : w.last;
  double dt = 0, f0 = 0, peak = 0;
  int flip = 1;
  if (!ready(w.first, last)) {
    if (first) std::fprintf(stderr, "zintad: memory allocation failed\n");
    return false;
  }
  const int offset = static_cast<int>(w.first - store_.base());
  if (pi4_sync_search_find(ps_.get(), offset, span, &dt, &f0, &peak, &flip) != 0) {
    if (first && pi4_sync_search_failed(ps_.get())) {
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
  // The same start within the samples held.
  const double tl = dt + static_cast<double>(offset) / kRate;
  const float* xf = store_.xf();
  const int count = store_.count();
  // The carrier printed: on audio the sync's, on I/Q the refined one.
  double df = src_.iq ? src_.carrier : f0 + kCarrierOffset;
  // The SNR is shown with -D for every candidate, otherwise only on a spot
  // line; later windows often hold no transmission, so it is measured only
  // when it will be printed.
  double snr = s_.diag ? pi4_estimate_snr(xf, count, tl, f0) : 0.0;
  float metrics[PI4_NSYM];
  const int mrc = pi4_symbol_metrics(xf, count, tl, f0, flip, metrics);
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
  if (pi4_decode_message(metrics, message, &fano) != 0 ||
      !accept_decode(s_, src_, xf, count, tl, f0, flip, message, &df)) {
    if (first) {
      std::fprintf(stderr,
                   "zintad: no valid message decoded (candidate at DT=%+.3f s, DF=%.0f Hz)\n", t,
                   df);
    }
    return false;
  }
  if (!s_.diag) snr = pi4_estimate_snr(xf, count, tl, f0);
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
    const double remaining = static_cast<double>(store_.length() - rest) / kRate;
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
      if (w.last - w.first > kStretch) {
        stack.push_back(window{w.first + kStretch + kStepSamples, w.last});
        stack.push_back(window{w.first, w.first + kStretch});
        continue;
      }
      if (!search(w, false, &dt)) continue;
      const long start = w.first + static_cast<long>(nearest(dt * kRate));
      const long after = w.first + static_cast<long>(nearest((kTxSeconds + dt) * kRate));
      // Later stretches start after this transmission (a no-op within one).
      for (auto it = stack.rbegin(); it != stack.rend() && it->first < after; ++it) {
        it->first = after;
      }
      stack.push_back(window{after, w.last});
      stack.push_back(window{w.first, start - kTxSamples});
    }
  } catch (const std::bad_alloc&) {
    // Out of memory for the windows: the search ends here, like any later
    // failure; the spots decoded so far are printed below.
  }
  emit(LONG_MAX);
}

// Frames kept re-readable behind the furthest one read on an unseekable
// input; such inputs are read whole anyway, so nothing is kept.
constexpr int64_t kKeep = 0;

// Reads a whole unseekable or unsized input (read until it ends).
template <class Read>
bool read_to_end(Read read, std::vector<double>* a, std::vector<double>* b) {
  constexpr int64_t kBlock = 1 << 16;
  for (int64_t at = 0;; at += kBlock) {
    a->resize(static_cast<size_t>(at + kBlock));
    if (b) b->resize(static_cast<size_t>(at + kBlock));
    const int64_t got = read(at, kBlock, a->data() + at, b ? b->data() + at : nullptr);
    if (got < 0) return false;
    if (got < kBlock) {
      a->resize(static_cast<size_t>(at + got));
      if (b) b->resize(static_cast<size_t>(at + got));
      return true;
    }
  }
}

// The 12000 Hz audio of input samples first ... first + count - 1 of a
// recording at `rate`, as the maker of a stretch_store hands it out.
bool resampled(std::vector<double>& in, int rate, std::vector<double>& audio, bool* failed) {
  if (rate == kRate) {
    audio.swap(in);
    return true;
  }
  if (in.size() > static_cast<size_t>(INT_MAX)) return false;
  double* out = nullptr;
  int m = 0;
  if (resample_to_rate(in.data(), static_cast<int>(in.size()), rate, kRate, &out, &m) != 0) {
    *failed = true;
    return false;
  }
  c_array<double> owner(out);
  audio.assign(out, out + m);
  return true;
}

int run_audio(const settings& s) {
  wav_info info{};
  wav_stream* raw = nullptr;
  if (wav_open(s.path, kKeep, &info, &raw) != 0) {
    std::fprintf(stderr, "zintad: failed to read '%s'\n", s.path);
    return 1;
  }
  std::unique_ptr<wav_stream, void (*)(wav_stream*)> ws(raw, wav_close);
  // An input that cannot be read in ranges is read whole.
  std::vector<double> whole;
  long frames = static_cast<long>(info.frames);
  if (!info.seekable || frames < 0) {
    auto read = [&](int64_t first, int64_t n, double* x, double*) {
      return wav_read_range(ws.get(), first, n, x);
    };
    if (!read_to_end(read, &whole, nullptr)) {
      std::fprintf(stderr, "zintad: failed to read '%s'\n", s.path);
      return 1;
    }
    frames = static_cast<long>(whole.size());
  }
  const int rate = info.rate;
  if (s.diag) {
    std::fprintf(stderr, "File: %s (%d Hz, %d channel(s), %d-bit, %ld samples = %.1f s)\n", s.path,
                 rate, info.channels, info.bits, frames,
                 rate > 0 ? static_cast<double>(frames) / rate : 0.0);
  }
  if (!rate_accepted(rate, s.path)) return 1;

  stretch_cleaner cleaner(rate);
  bool resample_failed = false;
  auto make = [&](long first, long n, std::vector<double>& audio) {
    std::vector<double> in(static_cast<size_t>(n));
    if (whole.empty()) {
      if (wav_read_range(ws.get(), first, n, in.data()) != n) return false;
    } else {
      std::copy(whole.begin() + first, whole.begin() + first + n, in.begin());
    }
    cleaner.audio(in.data(), n, first);
    return resampled(in, rate, audio, &resample_failed);
  };
  stretch_store store(frames, rate, true, make);
  if (rate != kRate && s.diag) {
    std::fprintf(stderr, "File is at %d Hz, resampling to %d Hz...\n", rate, kRate);
  }
  // The first stretch now, with the messages of a whole-file read.
  if (!store.load(0, std::max(kStretch, static_cast<long>(nearest(std::min(s.dt_max, 1e7) * kRate))) +
                         kTxSamples)) {
    cleaner.flush();
    if (resample_failed) {
      std::fprintf(stderr, "zintad: resampling failed\n");
    } else if (store.length() > 0) {
      std::fprintf(stderr, "zintad: memory allocation failed\n");
    }
    return 1;
  }
  cleaner.flush();
  if (rate != kRate && s.diag) {
    std::fprintf(stderr, "Resampled: %ld samples at %d Hz (%.1f s)\n", store.length(), kRate,
                 static_cast<double>(store.length()) / kRate);
  }
  if (static_cast<double>(store.length()) / kRate < kLeastRemaining) {
    std::fprintf(stderr,
                 "zintad: '%s' holds %.1f s of audio, less than one PI4 transmission needs (%.1f "
                 "s)\n",
                 s.path, static_cast<double>(store.length()) / kRate, kLeastRemaining);
    return 1;
  }

  audio_source src;
  src.tone0 = s.freq - kCarrierOffset;
  src.tol = s.tol;
  cycle_search cs(s, src, store);
  if (!cs.run()) return 1;
  return cs.printed() > 0 ? 0 : 1;
}

// Input samples iq_scan needs at `rate` for start times within dt_max:
// the transforms of its positions and of one transmission beyond them.
long scan_samples(int rate, double dt_max) {
  const double n = std::round(rate / 5.859375);
  const double hop = std::floor(std::round(rate / 6.0) / 20.0);
  if (!(hop >= 1.0)) return LONG_MAX;
  const double positions = std::round(std::min(std::max(dt_max, 0.0), 1e7) * rate / hop);
  return static_cast<long>((positions + 146.0 * 20.0 + 1.0) * hop + n);
}

// One candidate of the wideband search: its audio (mixed from 2 s before its
// start to the end of the capture, a stretch at a time on a long capture),
// the re-sync, the decode and the later cycles. Returns the spots printed.
template <class ReadIq>
int decode_candidate(const settings& s, int n, const pi4_iq_candidate& c, int rate, long frames,
                     ReadIq& read_iq, stretch_cleaner& cleaner) {
  long start = static_cast<long>(nearest((c.dt - kIqLeadIn) * rate));
  if (start < 0) start = 0;
  if (start >= frames) return 0;
  bool failed = false;
  auto make = [&](long first, long len, std::vector<double>& audio) {
    std::vector<double> i, q;
    if (len > INT_MAX || !read_iq(start + first, len, i, q)) return false;
    double* out = nullptr;
    int na = 0;
    if (iq_mix_to_audio(i.data(), q.data(), static_cast<int>(len), rate, c.freq, kIqTarget,
                        kRate, &out, &na) != 0) {
      failed = true;
      return false;
    }
    c_array<double> owner(out);
    audio.assign(out, out + na);
    return true;
  };
  stretch_store store(frames - start, rate, false, make);
  if (!store.load(0, kStretch + kTxSamples)) {
    if (s.diag) {
      std::fprintf(stderr, failed ? "Candidate %d: mix/resample failed, skipped.\n"
                                  : "Candidate %d: memory allocation failed, skipped.\n",
                   n);
    }
    return 0;
  }
  cleaner.flush();
  const float* af = store.xf();
  const int na = store.count();
  double dt = 0, f0 = 0, peak = 0;
  int flip = 1;
  if (pi4_sync(store.x(), na, kIqTone0, kIqTol, kIqSpan, kStep, &dt, &f0, &peak, &flip) != 0) {
    if (s.diag) std::fprintf(stderr, "Candidate %d: re-sync failed after mixing, skipped.\n", n);
    return 0;
  }
  const double snr = pi4_estimate_snr(af, na, dt, f0);
  float metrics[PI4_NSYM];
  const int mrc = pi4_symbol_metrics(af, na, dt, f0, flip, metrics);
  if (s.diag) {
    std::fprintf(stderr,
                 "Candidate %d: carrier=%.1f Hz (scan hint), DT(local)=%+.3f s  DF(tone0)=%.2f "
                 "Hz  SNR=%.1f dB\n",
                 n, c.freq, dt, f0, snr);
  }
  if (mrc != 0) return 0;
  char message[9];
  int fano = 0;
  audio_source src;
  src.iq = true;
  src.candidate = n;
  src.carrier = c.freq;
  src.t0 = static_cast<double>(start) / rate;
  double df = 0;
  if (pi4_decode_message(metrics, message, &fano) != 0 ||
      !accept_decode(s, src, af, na, dt, f0, flip, message, &df)) {
    if (s.diag) std::fprintf(stderr, "Candidate %d: no valid message decoded.\n", n);
    return 0;
  }
  char text[9];
  zintad_printable(message, text);
  if (s.diag) std::fprintf(stderr, "(Fano metric = %ld)\n", static_cast<long>(fano));
  std::printf("%s %3.0f %5.1f %+8.1f : %s\n", s.stamp, snr, src.t0 + dt, df, text);
  std::fflush(stdout);
  int spots = 1;

  // The station's later cycles in the rest of the capture, as on audio.
  src.tone0 = kIqTone0;
  src.tol = kIqTol;
  cycle_search cs(s, src, store);
  cs.rest(dt, 1);
  spots += cs.printed();
  return spots;
}

int run_iq(const settings& s) {
  iq_info info{};
  iq_stream* raw = nullptr;
  if (iq_open(s.path, kKeep, &info, &raw) != 0) {
    std::fprintf(stderr, "zintad: failed to read '%s' as I/Q\n", s.path);
    return 1;
  }
  std::unique_ptr<iq_stream, void (*)(iq_stream*)> is(raw, iq_close);
  std::vector<double> wi, wq;  // an unseekable or unsized capture, read whole
  long frames = static_cast<long>(info.frames);
  if (!info.seekable || frames < 0) {
    auto read = [&](int64_t first, int64_t n, double* i, double* q) {
      return iq_read_range(is.get(), first, n, i, q);
    };
    if (!read_to_end(read, &wi, &wq)) {
      std::fprintf(stderr, "zintad: failed to read '%s' as I/Q\n", s.path);
      return 1;
    }
    frames = static_cast<long>(wi.size());
  }
  const int rate = info.rate;
  if (s.diag) {
    std::fprintf(stderr, "I/Q file: %s (%d Hz, %d-bit, %ld samples = %.1f s)\n", s.path, rate,
                 info.bits, frames, rate > 0 ? static_cast<double>(frames) / rate : 0.0);
  }
  if (!rate_accepted(rate, s.path)) return 1;
  stretch_cleaner cleaner(rate);
  // Input samples first ... first + n - 1, cleaned.
  auto read_iq = [&](long first, long n, std::vector<double>& i, std::vector<double>& q) {
    i.resize(static_cast<size_t>(n));
    q.resize(static_cast<size_t>(n));
    if (wi.empty()) {
      if (iq_read_range(is.get(), first, n, i.data(), q.data()) != n) return false;
    } else {
      std::copy(wi.begin() + first, wi.begin() + first + n, i.begin());
      std::copy(wq.begin() + first, wq.begin() + first + n, q.begin());
    }
    cleaner.iq(i.data(), q.data(), n, first);
    return true;
  };

  // The wideband search reads only the start of the capture.
  std::vector<double> si, sq;
  const long scan_n = std::min(frames, scan_samples(rate, s.dt_max));
  if (scan_n > INT_MAX || !read_iq(0, scan_n, si, sq)) {
    cleaner.flush();
    std::fprintf(stderr, "zintad: memory allocation failed\n");
    return 1;
  }
  cleaner.flush();
  pi4_iq_candidate cands[ZINTAD_MAX_SPOTS];
  const int ncand = iq_scan(si.data(), sq.data(), static_cast<int>(scan_n), rate, s.freq, s.tol,
                            s.dt_max, kIqThreshold, s.scan ? ZINTAD_MAX_SPOTS : 1, cands);
  si = std::vector<double>();
  sq = std::vector<double>();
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
    spots += decode_candidate(s, n, cands[n - 1], rate, frames, read_iq, cleaner);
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
