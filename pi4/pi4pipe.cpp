// pi4pipe: PI4 decoding for host programs.
#include "pi4/pi4pipe.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/nvcall.h"
#include "pi4/pi4check.h"
#include "pi4/pi4dec.h"
#include "pi4/pi4demod.h"
#include "pi4/pi4resample.h"
#include "pi4/pi4snr.h"
#include "pi4/pi4sync.h"

namespace {

constexpr int kRate = 12000;
constexpr double kTxSeconds = 24.333333333333332;
constexpr double kCarrierOffset = 117.1875;
// One step is 200 samples at 12000 Hz. The length of a transmission is 1460 such steps (292000
// samples), so moving a window edge by one transmission stays on the step grid.
constexpr double kStep = 1.0 / 60.0;
constexpr double kEndMargin = 0.05;  // s kept free at the end of the block
constexpr int kMaxWindows = 64;

// Releases arrays that came from malloc, which the default deleter's delete[] must not be given.
struct c_free {
  void operator()(void* p) const noexcept { std::free(p); }
};

double nearest(double x) {
  return std::round(x);
}

bool is_upper_in(char c, char lo, char hi) {
  return c >= lo && c <= hi;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Start-time window, s from the start of the block.
struct window {
  double a;
  double b;
};

// Works through a stack of start-time windows: the top one is searched for its best candidate, and
// an accepted spot splits it into the time before and the time after. A window without an
// acceptable candidate is dropped whole. Expects samples at 12000 Hz and returns the number of
// spots, or -1 when the copy or the search cannot be set up or memory runs out.
int decode_block(const double* x, int count, const nv_params* p, nv_spot* spots, int capacity) {
  const double dur = count / static_cast<double>(kRate);
  // Negative start_min, start_max and end_max set no limit, and end_min sets one only above -1e8.
  // End limits become start limits by taking off one transmission: an end_max of 30 s allows
  // starts up to 5.667 s.
  double lo = p->start_min > 0 ? p->start_min : 0.0;
  double hi = p->start_max >= 0 ? p->start_max : dur;
  if (p->end_max >= 0) hi = std::min(hi, p->end_max - kTxSeconds);
  if (p->end_min > -1e8) lo = std::max(lo, p->end_min - kTxSeconds);
  // The whole transmission must fit: a 60 s block allows starts up to about 35.617 s, and one
  // shorter than about 24.383 s leaves hi negative, so the test below returns 0.
  hi = std::min(hi, dur - kTxSeconds - kEndMargin);
  if (!(lo <= hi)) return 0;

  std::unique_ptr<float[], c_free> xf(
      static_cast<float*>(std::malloc(static_cast<size_t>(count) * sizeof(float))));
  if (!xf) return -1;
  for (int k = 0; k < count; ++k) xf[k] = static_cast<float>(x[k]);

  // One prepared search serves every window: windows start on whole time
  // steps from the first one, so their start positions are shared.
  const long base = static_cast<long>(nearest(lo * kRate));
  pi4_sync_search* ps = nullptr;
  // The search is given the frequency of tone 0, not of the carrier; the offset is added back when
  // a spot is reported.
  if (pi4_sync_search_create(x + base, count - static_cast<int>(base), p->pi4_freq - kCarrierOffset,
                             p->pi4_tol, kStep, &ps) != 0) {
    return -1;
  }
  // Frees the search on every way out, the error returns included.
  std::unique_ptr<pi4_sync_search, void (*)(pi4_sync_search*)> owner(ps, pi4_sync_search_free);

  window stack[kMaxWindows];
  int depth = 0;
  stack[depth++] = window{lo, hi};
  int n = 0;
  while (depth > 0 && n < capacity) {
    const window w = stack[depth - 1];
    if (w.a > w.b) {
      --depth;
      continue;
    }
    // Sample offsets are counted from base, where the prepared search begins, while w.a counts
    // from the start of the block.
    const long off = static_cast<long>(nearest(w.a * kRate)) - base;
    double dt = 0, f0 = 0, peak = 0;
    int flip = 1;
    if (off < 0 ||
        pi4_sync_search_find(ps, static_cast<int>(off), w.b - w.a, &dt, &f0, &peak, &flip) != 0) {
      // Running out of memory is a failure of the call, not an empty window.
      if (pi4_sync_search_failed(ps)) return -1;
      --depth;
      continue;
    }
    // dt is relative to the window, t to the block.
    const double t = dt + w.a;
    const double snr = pi4_estimate_snr(xf.get(), count, t, f0);
    float metrics[PI4_NSYM];
    if (pi4_symbol_metrics(xf.get(), count, t, f0, flip, metrics) != 0) {
      --depth;
      continue;
    }
    char message[9];
    int fano = 0;
    char call[12], locator[7];
    // The message is checked only after a successful decode; call and locator are then filled, one
    // of them staying empty.
    if (pi4_decode_message(metrics, message, &fano) != 0 ||
        nv_pi4_message(message, call, locator) == 0) {
      if (p->diagnostics) {
        std::fprintf(stderr, "PI4: candidate DT=%.3f s DF=%.2f Hz SNR %.1f dB : no valid message\n",
                     t, f0 + kCarrierOffset, snr);
      }
      --depth;
      continue;
    }
    // The message must fit the tones on the air, as zintad requires.
    pi4_fit fit{};
    if (!pi4_fit_accepted(xf.get(), count, t, f0, flip, message, &fit)) {
      if (p->diagnostics) {
        std::fprintf(stderr,
                     "PI4: candidate DT=%.3f s DF=%.2f Hz SNR %.1f dB : \"%s\" does not fit the "
                     "tones (tone lead %.2f, sync correlation %.1f)\n",
                     t, f0 + kCarrierOffset, snr, message, fit.lead, fit.sync);
      }
      --depth;
      continue;
    }
    nv_spot& sp = spots[n++];
    std::memset(&sp, 0, sizeof sp);
    std::snprintf(sp.call, sizeof sp.call, "%s", call);
    std::snprintf(sp.locator, sizeof sp.locator, "%s", locator);
    sp.dt = t;
    sp.freq = f0 + kCarrierOffset;
    sp.snr = snr;
    sp.z = peak;
    sp.score = fano;
    sp.chips = PI4_NSYM;
    sp.family = NV_FAMILY_PI4_BIT;
    if (p->diagnostics) {
      std::fprintf(stderr, "PI4: DT=%.3f s DF=%.2f Hz SNR %.1f dB Fano %ld : \"%s\"\n", t, sp.freq,
                   snr, static_cast<long>(fano), message);
    }
    // The time before the transmission is searched next, the time after it
    // later; at the deepest stack position the window is given up instead.
    if (depth - 1 <= kMaxWindows - 2) {
      // Starts closer than one transmission to t would overlap it and are left out. The later
      // window takes over the current slot and the earlier goes on top. With t = 10 in a window 0
      // ... 35.6 the earlier one ends at -14.33, is empty and gets popped; the later one is 34.33
      // ... 35.6.
      stack[depth - 1] = window{t + kTxSeconds, w.b};
      stack[depth++] = window{w.a, t - kTxSeconds};
    } else {
      --depth;
    }
  }
  return n;
}

}  // namespace

extern "C" double nv_pi4_duration(void) {
  return kTxSeconds;
}

extern "C" int nv_pi4_message(const char* text, char* call, char* locator) {
  call[0] = '\0';
  locator[0] = '\0';
  if (!text) return 0;
  // Reads no further than eight characters, so a text of that length needs no terminator.
  size_t len = 0;
  while (len < 8 && text[len]) ++len;
  size_t b = 0, e = len;
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  const std::string s(text + b, e - b);
  if (s.empty()) return 0;
  // A space left inside the text also fails here.
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/') return 0;
  }

  if (s[0] == '/') {
    const std::string loc = s.substr(1);
    if (loc.size() != 4 && loc.size() != 6) return 0;
    if (!is_upper_in(loc[0], 'A', 'R') || !is_upper_in(loc[1], 'A', 'R')) return 0;
    if (!is_digit(loc[2]) || !is_digit(loc[3])) return 0;
    if (loc.size() == 6 && (!is_upper_in(loc[4], 'A', 'X') || !is_upper_in(loc[5], 'A', 'X'))) {
      return 0;
    }
    std::memcpy(locator, loc.c_str(), loc.size() + 1);
    return 2;
  }

  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t slash = s.find('/', from);
    parts.push_back(s.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  if (parts.size() > 3) return 0;
  const std::string* base = nullptr;
  for (const std::string& part : parts) {
    if (part.empty()) return 0;
    // The longest part with a digit and at least three characters is taken as the callsign proper,
    // the first one on a tie; short prefixes and suffixes are passed over.
    const bool digit = std::any_of(part.begin(), part.end(), is_digit);
    if (digit && part.size() > 2 && (!base || part.size() > base->size())) base = &part;
  }
  if (!base || base->size() > 6) return 0;
  char norm[7];
  if (nv_normalize_call(base->c_str(), norm) != 0 || !nv_call_plausible(norm)) return 0;
  // The whole trimmed text is copied, not the normalized base: at most 8 characters and the
  // terminator.
  std::memcpy(call, s.c_str(), s.size() + 1);
  return 1;
}

extern "C" int nv_pi4_decode(const double* samples, long count, int rate, const nv_params* params,
                             nv_spot* spots, int capacity) {
  if (capacity <= 0) return 0;
  if (!params || !spots || (count > 0 && !samples)) return -1;
  if (count > INT_MAX) return -1;
  // An empty block gives 0 at 12000 Hz, but -1 at other rates, where the resampler refuses it.
  const int n = count > 0 ? static_cast<int>(count) : 0;
  try {
    if (rate == kRate) return decode_block(samples, n, params, spots, capacity);
    double* out = nullptr;
    int m = 0;
    if (resample_to_rate(samples, n, rate, kRate, &out, &m) != 0) return -1;
    std::unique_ptr<double[], c_free> x(out);
    return decode_block(x.get(), m, params, spots, capacity);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
