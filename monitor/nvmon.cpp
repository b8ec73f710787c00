// nvmon: sliding-window decoding of an audio stream, one schedule per family.
#include "monitor/nvmon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

namespace {

constexpr int kWindowSpots = 256;  // spots one window decode can return

struct family_state {
  nvmon_family f;
  int64_t window;   // W in samples
  int64_t k;        // windows decoded so far
  int64_t next_end; // sample index where the next window ends
};

// One spot handed out, kept for the duplicate test.
struct sent {
  nv_spot spot;
  double chip_s;
};

int64_t to_samples(double seconds, int rate) {
  return static_cast<int64_t>(std::llround(seconds * rate));
}

// Length of the frame a spot reports, s.
double frame_of(const nvmon_family& f, const nv_spot& s) {
  return (s.family & f.short_bit) ? f.short_frame_s : f.frame_s;
}

}  // namespace

struct nvmon {
  int rate = 0;
  std::vector<family_state> fams;
  nvmon_emit_fn emit = nullptr;
  void* user = nullptr;
  int64_t longest = 0;     // longest window, samples
  double longest_frame = 0; // longest frame of any family, s
  std::vector<double> buf; // buf[0] is sample `base` of the stream
  int64_t base = 0;
  int64_t total = 0;       // samples pushed
  std::deque<sent> sent_spots;
  std::vector<nv_spot> work;    // one window's decode
  std::vector<sent> fresh;      // new spots of one window end
  long spots = 0;
  long failed = 0;
  bool stopped = false;
};

namespace {

// Decodes the window of `fs` that ends at sample `end` and appends its new
// spots to mon->fresh.
void decode_window(nvmon* mon, family_state& fs, int64_t end, bool final_window) {
  const nvmon_family& f = fs.f;
  const int64_t s0 = std::max<int64_t>(0, end - fs.window);
  const double dur = static_cast<double>(end - s0) / mon->rate;
  if (dur < 0.8 * f.short_frame_s) return;  // no frame can be decoded from it
  nv_params p = f.params;
  p.start_min = s0 == 0 ? f.params.start_min : f.guard_s;
  // A short frame waiting for the long one (hold_short_s) would be dropped
  // below; its candidates are not worth refining. (A window too short for
  // the long frame searches starts up to 0 only: a negative limit would
  // mean none.)
  p.start_max =
      !final_window && f.short_bit ? std::max(0.0, dur - f.guard_s - f.hold_short_s) : -1;
  p.end_min = -1e9;
  p.end_max = final_window ? -1 : dur - f.guard_s;
  const double t0 = static_cast<double>(s0) / mon->rate;
  const int n = f.decode(mon->buf.data() + (s0 - mon->base), static_cast<long>(end - s0),
                         mon->rate, &p, mon->work.data(), kWindowSpots);
  if (n < 0) {
    ++mon->failed;
    if (f.params.diagnostics)
      std::fprintf(stderr, "nvmon: %s window %.1f-%.1f s could not be decoded\n", f.name, t0,
                   t0 + dur);
    return;
  }
  int added = 0;
  for (int k = 0; k < std::min(n, kWindowSpots); ++k) {
    nv_spot s = mon->work[k];
    // The decoders may refine a start a little outside the limits they were
    // given; the window that holds such a frame well inside reports it.
    if (s0 > 0 && s.dt < 0.5 * f.guard_s) continue;
    if (!final_window && s.dt + frame_of(f, s) > dur - 0.5 * f.guard_s) continue;
    // A short frame that may be the front of a long one waits for the window
    // that holds the long one whole.
    if (!final_window && (s.family & f.short_bit) && s.dt + f.hold_short_s > dur - f.guard_s)
      continue;
    s.dt += t0;
    // The same transmission seen again (same family and callsign, start
    // within half a chip, carrier within 3 / chip Hz).
    const auto seen = [&](const sent& e) { return nv_spot_same(&e.spot, &s, f.chip_s) != 0; };
    if (std::any_of(mon->sent_spots.begin(), mon->sent_spots.end(), seen) ||
        std::any_of(mon->fresh.begin(), mon->fresh.end(), seen))
      continue;
    mon->fresh.push_back(sent{s, f.chip_s});
    ++added;
  }
  if (f.params.diagnostics)
    std::fprintf(stderr, "nvmon: %s window %.1f-%.1f s%s: %d spot(s), %d new\n", f.name, t0,
                 t0 + dur, final_window ? " (end of stream)" : "", n, added);
}

// Hands out the new spots of one window end in ascending dt and forgets
// spots that no later window can repeat.
int emit_fresh(nvmon* mon) {
  std::stable_sort(mon->fresh.begin(), mon->fresh.end(),
                   [](const sent& a, const sent& b) { return a.spot.dt < b.spot.dt; });
  for (const sent& e : mon->fresh) {
    mon->sent_spots.push_back(e);
    ++mon->spots;
    if (mon->emit && mon->emit(mon->user, &e.spot) != 0) {
      mon->stopped = true;
      break;
    }
  }
  mon->fresh.clear();
  // Later windows start after now - longest window; a repeat lies within one
  // frame of the spot it repeats.
  const double horizon = static_cast<double>(mon->total - mon->longest) / mon->rate -
                         2.0 * mon->longest_frame;
  std::erase_if(mon->sent_spots, [&](const sent& e) { return e.spot.dt < horizon; });
  return mon->stopped ? -1 : 0;
}

// Appends samples to the buffer, keeping at least the longest window.
void append(nvmon* mon, const double* x, int64_t m) {
  int64_t len = static_cast<int64_t>(mon->buf.size());
  if (len + m > 2 * mon->longest + 1 && len > mon->longest) {
    const int64_t drop = len - mon->longest;
    mon->buf.erase(mon->buf.begin(), mon->buf.begin() + drop);
    mon->base += drop;
  }
  mon->buf.insert(mon->buf.end(), x, x + m);
  mon->total += m;
}

}  // namespace

extern "C" double nvmon_window_s(const nvmon_family* f) {
  return f->frame_s + f->step_s + 3.0 * f->guard_s;
}

extern "C" nvmon* nvmon_create(int rate, const nvmon_family* families, int count,
                               nvmon_emit_fn emit, void* user) {
  if (rate <= 0 || !families || count <= 0) return nullptr;
  for (int k = 0; k < count; ++k) {
    const nvmon_family& f = families[k];
    if (!f.decode || !(f.step_s > 0) || !(f.frame_s > 0) || !(f.chip_s > 0) || f.guard_s < 0)
      return nullptr;
    if (to_samples(f.step_s, rate) < 1) return nullptr;
  }
  try {
    nvmon* mon = new nvmon;
    mon->rate = rate;
    mon->emit = emit;
    mon->user = user;
    for (int k = 0; k < count; ++k) {
      family_state fs{families[k], to_samples(nvmon_window_s(&families[k]), rate), 0, 0};
      fs.next_end = to_samples(fs.f.step_s, rate);
      mon->longest = std::max(mon->longest, fs.window);
      mon->longest_frame = std::max(mon->longest_frame, fs.f.frame_s);
      mon->fams.push_back(fs);
    }
    mon->buf.reserve(static_cast<size_t>(2 * mon->longest + 1));
    mon->work.resize(kWindowSpots);
    return mon;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" int nvmon_push(nvmon* mon, const double* samples, long count) {
  if (!mon || count < 0 || (count > 0 && !samples)) return -1;
  if (mon->stopped) return -1;
  try {
    while (count > 0) {
      int64_t target = INT64_MAX;
      for (const family_state& fs : mon->fams) target = std::min(target, fs.next_end);
      const int64_t m = std::min<int64_t>({count, target - mon->total, mon->longest});
      append(mon, samples, m);
      samples += m;
      count -= static_cast<long>(m);
      if (mon->total < target) continue;
      for (family_state& fs : mon->fams) {
        if (fs.next_end != mon->total) continue;
        decode_window(mon, fs, mon->total, false);
        ++fs.k;
        fs.next_end = to_samples(static_cast<double>(fs.k + 1) * fs.f.step_s, mon->rate);
      }
      if (emit_fresh(mon) != 0) return -1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

extern "C" int nvmon_finish(nvmon* mon) {
  if (!mon || mon->stopped) return -1;
  try {
    for (family_state& fs : mon->fams) decode_window(mon, fs, mon->total, true);
    return emit_fresh(mon);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

extern "C" int64_t nvmon_samples(const nvmon* mon) {
  return mon ? mon->total : 0;
}

extern "C" long nvmon_spot_count(const nvmon* mon) {
  return mon ? mon->spots : 0;
}

extern "C" long nvmon_failed_windows(const nvmon* mon) {
  return mon ? mon->failed : 0;
}

extern "C" void nvmon_destroy(nvmon* mon) {
  delete mon;
}
