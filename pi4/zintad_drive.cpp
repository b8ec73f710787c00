// zintad's driver: the audio path (the cycle search over the recording) and
// the I/Q path (the wideband search, then each candidate mixed down to audio
// and searched the same way), and the whole program.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/iqread.h"
#include "common/nvprint.h"
#include "common/wavread.h"
#include "pi4/pi4check.h"
#include "pi4/pi4dec.h"
#include "pi4/pi4demod.h"
#include "pi4/pi4iqmix.h"
#include "pi4/pi4iqscan.h"
#include "pi4/pi4snr.h"
#include "pi4/pi4sync.h"
#include "pi4/zintad.h"
#include "pi4/zintad_app.h"
#include "pi4/zintad_store.h"

namespace {

using namespace zintad;

// Frames kept re-readable behind the furthest one read on an unseekable
// input; such inputs are read whole anyway, so nothing is kept.
constexpr int64_t kKeep = 0;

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

// A header's rate of 2^31 Hz or more (negative as an int) is above any.
bool rate_accepted(int rate, const char* path) {
  if (rate >= ZINTAD_MIN_RATE) return true;
  if (rate < 0)
    std::fprintf(stderr, "zintad: '%s' is sampled at %lu Hz, above the highest rate accepted (%d Hz)\n",
                 path, nv_rate_hz(rate), INT_MAX);
  else
    std::fprintf(stderr, "zintad: '%s' is sampled at %d Hz, below the lowest rate accepted (%d Hz)\n",
                 path, rate, ZINTAD_MIN_RATE);
  return false;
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
bool accept_decode(const settings& s, const audio_source& src, const float* xf, int count, double t,
                   double f0, int flip, const char* message, double* df) {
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

  // Audio path: the first spot within -d, then the rest. When no
  // transmission within -d decodes, the rest of the audio is searched all
  // the same; the first search's failure is reported only when that finds
  // nothing either. Returns false when no spot was printed.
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
  // The window of start times from sample `from` to the end of the audio
  // (empty when too little audio is left for a transmission).
  window tail(long from) const;
  // Searches the windows of `stack` (disjoint, the earliest last) until
  // ZINTAD_MAX_SPOTS spots are printed in all, splitting each around every
  // transmission found in it, and prints the spots found.
  void search_windows(std::vector<window> stack);
  // Keeps the first search's failure message for later.
  void fail_first(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const settings& s_;
  audio_source src_;
  audio_store& store_;
  sync_owner ps_;                    // over the samples the store holds
  int known_ = 0;                    // spots printed before this search
  int printed_ = 0;                  // spots printed in all, the known ones included
  int found_ = 0;                    // decoded so far, for the diagnostics' numbering
  std::vector<audio_spot> pending_;  // decoded, not yet printed
  std::string first_failure_;        // why the first search found no spot
  long first_last_ = 0;              // last start sample of the first search
  long first_candidate_ = -1;        // start sample of its undecodable candidate, or -1
};

void cycle_search::fail_first(const char* format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  first_failure_ = text;
}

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
  const long last =
      first ? w.first + std::max(0L, static_cast<long>(nearest(std::min(span, 1e9) * kRate)))
            : w.last;
  double dt = 0, f0 = 0, peak = 0;
  int flip = 1;
  if (first) first_last_ = last;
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
      fail_first(
          "zintad: no PI4 spot found in the search window (carrier %.0f +/- %.0f Hz, first %.1f s "
          "of the file)\n",
          s_.freq, s_.tol, span);
    }
    return false;
  }
  const double t = dt + static_cast<double>(w.first) / kRate;
  if (first) first_candidate_ = w.first + static_cast<long>(nearest(dt * kRate));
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
      fail_first(
          "zintad: demodulation window runs past the end of the file (signal too short after the "
          "sync point)\n");
    }
    return false;
  }
  char message[9];
  int fano = 0;
  if (pi4_decode_message(metrics, message, &fano) != 0 ||
      !accept_decode(s_, src_, xf, count, tl, f0, flip, message, &df)) {
    if (first) {
      fail_first("zintad: no valid message decoded (candidate at DT=%+.3f s, DF=%.0f Hz)\n", t,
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
  // First spot: within -d of the start of the file.
  double dt = 0;
  if (search(window{0, 0}, true, &dt)) {
    rest(dt, 0);
    return true;
  }
  if (first_failure_.empty()) return false;  // memory, said already
  // Nothing decoded within -d: the start times around the candidate that
  // failed (or after the -d window when there was none) are searched as
  // after a decoded transmission.
  std::vector<window> stack;
  try {
    if (first_candidate_ >= 0) {
      stack.push_back(tail(first_candidate_ + kTxSamples));
      stack.push_back(window{0, first_candidate_ - kTxSamples});
    } else {
      stack.push_back(tail(first_last_ + kStepSamples));
    }
  } catch (const std::bad_alloc&) {
    stack.clear();
  }
  search_windows(std::move(stack));
  if (printed() > 0) return true;
  std::fputs(first_failure_.c_str(), stderr);
  return false;
}

void cycle_search::emit(long limit) {
  // Start samples are distinct (windows are disjoint), so the order is total.
  std::sort(pending_.begin(), pending_.end(),
            [](const audio_spot& a, const audio_spot& b) { return a.pos < b.pos; });
  size_t k = 0;
  for (; k < pending_.size() && pending_[k].pos < limit && printed_ < ZINTAD_MAX_SPOTS; ++k) {
    const audio_spot& sp = pending_[k];
    if (s_.diag) std::fprintf(stderr, "(Fano metric = %ld)\n", static_cast<long>(sp.fano));
    print_spot(s_.stamp, sp.snr, sp.dt, sp.df, sp.text, src_.iq);
    ++printed_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(k));
}

window cycle_search::tail(long from) const {
  const double remaining = static_cast<double>(store_.length() - from) / kRate;
  if (remaining < kLeastRemaining) return window{from, from - 1};
  const double span = remaining - kTxSeconds - kSpanMargin;
  return window{from, from + static_cast<long>(nearest(span * kRate))};
}

void cycle_search::rest(double dt, int known) {
  known_ = known;
  printed_ = known;
  std::vector<window> stack;
  try {
    const window w = tail(static_cast<long>(nearest((kTxSeconds + dt) * kRate)));
    if (w.last >= w.first) stack.push_back(w);
  } catch (const std::bad_alloc&) {
    stack.clear();
  }
  search_windows(std::move(stack));
}

void cycle_search::search_windows(std::vector<window> stack) {
  // The windows on the stack are disjoint and ordered with the earliest on
  // top: every transmission found in a window splits it into the start times
  // before that transmission and those after its end, the earlier part on
  // top. Every spot that starts before the top window is therefore final and
  // is printed; once ZINTAD_MAX_SPOTS are printed, the earliest spots of the
  // audio are all out.
  try {
    double dt = 0;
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
    std::fprintf(stderr, "File: %s (%lu Hz, %d channel(s), %d-bit, %ld samples = %.1f s)\n",
                 s.path, nv_rate_hz(rate), info.channels, info.bits, frames,
                 rate != 0 ? static_cast<double>(frames) / nv_rate_hz(rate) : 0.0);
  }
  if (!rate_accepted(rate, s.path)) return 1;
  // The picture shows the search and the four tones above tone 0.
  record_picture(rate, false, s.freq - s.tol - kCarrierOffset - kPictureMargin,
                 s.freq + s.tol + kToneSpan - kCarrierOffset + kPictureMargin, frames,
                 whole.empty() ? nullptr : whole.data(), nullptr);

  stretch_cleaner cleaner(rate, frames);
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
  if (!store.load(0,
                  std::max(kStretch, static_cast<long>(nearest(std::min(s.dt_max, 1e7) * kRate))) +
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
    if (iq_mix_to_audio(i.data(), q.data(), static_cast<int>(len), rate, c.freq, kIqTarget, kRate,
                        &out, &na) != 0) {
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
      std::fprintf(stderr,
                   failed ? "Candidate %d: mix/resample failed, skipped.\n"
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
  print_spot(s.stamp, snr, src.t0 + dt, df, text, true);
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
    std::fprintf(stderr, "I/Q file: %s (%lu Hz, %d-bit, %ld samples = %.1f s)\n", s.path,
                 nv_rate_hz(rate), info.bits, frames,
                 rate != 0 ? static_cast<double>(frames) / nv_rate_hz(rate) : 0.0);
  }
  if (!rate_accepted(rate, s.path)) return 1;
  record_picture(rate, true, s.freq - s.tol - kToneSpan, s.freq + s.tol + kToneSpan, frames,
                 wi.empty() ? nullptr : wi.data(), wi.empty() ? nullptr : wq.data());
  stretch_cleaner cleaner(rate, frames);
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

extern "C" int zintad_main(int argc, char** argv) {
  settings s;
  const int st = parse(argc, argv, &s);
  if (st >= 0) {
    std::fflush(stdout);
    return st;
  }
  if (record_begin(s) != 0) return 1;
  int status;
  try {
    status = s.iq ? run_iq(s) : run_audio(s);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zintad: memory allocation failed\n");
    status = 1;
  }
  return record_end(s, status);
}
