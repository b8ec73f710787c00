// nvdec: the decoder for host programs, in the family being built. Each call
// converts the block into the handle's buffer, builds the parameters from the
// settings and decodes through nv_decode_real, the command line's entry point.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/nvclean.h"
#include "pipeline/nvdec_handle.h"
#include "pipeline/nvfamily.h"
#if NV_FAMILY_NOLVA
#include "nolva/nolva.h"
#endif

namespace NV_FAMILY_NS {

namespace {

constexpr int kSpots = 64;           // spots one short block can yield
constexpr int kToken = 15;           // characters of a callsign token that are used
constexpr double kChip = 0.128;      // chip of the sub-mode decoded here (Op05), s
constexpr double kFrame = 239 * kChip;  // OPERA and NOLVA-S frame, s

// Room for the spots of a block: the caller's capacity, but no more than
// the block's decoding windows can yield (as many as the windowed decoder
// gives one window), and at least the 64 of a short block.
long spot_room(const nv_params& p, int count, int rate, int capacity) {
  nv_window_plan plan;
  long windows = 1;
  if (NV_FAMILY_NS::nv_window_geometry(&p, rate, &plan) == 0 && count > plan.length)
    windows += (count - plan.length + plan.step - 1) / plan.step;
  const long per_window = 64L + 100L * (p.max_candidates > 1 ? p.max_candidates : 1);
  const long room = capacity < windows * per_window ? capacity : windows * per_window;
  return room > kSpots ? room : kSpots;
}

void set_error(nvdec* dec, const char* text) {
  std::snprintf(dec->error, sizeof dec->error, "%s", text);
}

bool separator(char c) {
  return c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c));
}

// Stores one upper-case callsign of at most 15 characters, or skips it
// silently when the build cannot use it.
void store_call(nvdec* dec, const char* call) {
#if NV_FAMILY_OPERA
  nvc_known& entry = dec->known[dec->known_count];
  if (nvc_known_init(call, &entry) != 0) return;
  static_assert(sizeof entry.call <= sizeof dec->calls[0]);
  std::memcpy(dec->calls[dec->call_count], entry.call, sizeof entry.call);
  ++dec->known_count;
#else
  if (std::strlen(call) > 11) return;
  std::snprintf(dec->calls[dec->call_count], sizeof dec->calls[0], "%s", call);
#endif
  ++dec->call_count;
}

// True when the upper-case callsign `call` is on the handle's list already.
bool listed(const nvdec* dec, const char* call) {
  for (int k = 0; k < dec->call_count; ++k)
    if (std::strcmp(dec->calls[k], call) == 0) return true;
  return false;
}

// Frame duration behind the end time of a spot of `family`.
double frame_seconds(int family) {
#if NV_FAMILY_NOLVA
  if (family == NV_FAMILY_NOLVA_L_BIT) return (2 * nv_ncoded(NV_NOLVA_L) + 1) * kChip;
#endif
  (void)family;
  return kFrame;
}

// The decoding parameters of one call: the defaults, then the settings.
nv_params params_of(const nvdec* dec, const nvdec_settings* s, int families) {
  nv_params p;
  nv_params_default(&p);
  p.protocols = families;
  if (s->pi4_freq > 0) p.pi4_freq = s->pi4_freq;
  if (s->pi4_tol > 0) p.pi4_tol = s->pi4_tol;
  p.freq = s->freq;
  p.tol = s->tol;
  p.spread_hz = s->spread_hz > 0 ? s->spread_hz : 0;
  p.deep_search = s->deep_search != 0 ? 1 : 0;
  p.known_only = s->known_only != 0 ? 1 : 0;
  p.end_min = s->end_min;
  p.end_max = s->end_max;
#if NV_FAMILY_OPERA
  p.known = dec->known_count > 0 ? dec->known : nullptr;
  p.known_count = dec->known_count;
#else
  p.known_calls = dec->call_count > 0 ? dec->calls : nullptr;
  p.known_calls_count = dec->call_count;
#endif
  return p;
}

// The block as doubles in the handle's buffer, which grows to `count` when
// it is smaller (the old one stays when it cannot). False when it cannot.
bool convert(nvdec* dec, const float* samples, int count) {
  if (dec->capacity < count) {
    void* grown = std::malloc(static_cast<size_t>(count) * sizeof(double));
    if (!grown) return false;
    std::free(dec->samples);
    dec->samples = static_cast<double*>(grown);
    dec->capacity = count;
  }
  for (int i = 0; i < count; ++i) dec->samples[i] = samples[i];
  return true;
}

void copy_spot(const nv_spot& s, nvdec_spot* out) {
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->call, sizeof out->call, "%.11s", s.call);
  std::snprintf(out->locator, sizeof out->locator, "%.7s", s.locator);
  out->family = s.family;
  out->deep = s.deep;
  out->dt = s.dt;
  out->t_end = s.dt + frame_seconds(s.family);
  out->freq = s.freq;
  out->snr = s.snr;
  out->drift = s.drift;
  out->contrast = s.family == NV_FAMILY_PI4_BIT ? 0 : s.contrast;
}

}  // namespace

nvdec* nvdec_create(int protocols) {
  nvdec* dec = new (std::nothrow) nvdec();
  if (dec) dec->protocols = protocols;
  return dec;
}

void nvdec_destroy(nvdec* dec) {
  if (!dec) return;
  std::free(dec->samples);
  delete dec;
}

int nvdec_set_known(nvdec* dec, const char* text) {
  if (!dec) return -1;
  dec->call_count = 0;
#if NV_FAMILY_OPERA
  dec->known_count = 0;
#endif
  dec->error[0] = '\0';
  if (!text) return 0;
  const char* t = text;
  while (*t) {
    if (separator(*t)) {
      ++t;
      continue;
    }
    char call[kToken + 1];
    int n = 0;
    for (; *t && !separator(*t); ++t)
      if (n < kToken) call[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*t)));
    call[n] = '\0';
    if (listed(dec, call)) continue;  // a repeated callsign counts once
    if (dec->call_count >= NVDEC_MAX_KNOWN) {
      set_error(dec, "too many known callsigns (max 256)");
      return -1;
    }
    store_call(dec, call);
  }
  return dec->call_count;
}

int nvdec_decode(nvdec* dec, const float* samples, int count, int rate,
                 const nvdec_settings* settings, nvdec_spot* spots, int capacity) {
  if (!dec) return -1;
  dec->error[0] = '\0';
  if (!samples || !settings || count <= 0 || rate <= 0 || capacity < 0 ||
      (capacity > 0 && !spots)) {
    set_error(dec, "invalid argument");
    return -1;
  }
  if ((settings->protocols & 15) == 0) {
    set_error(dec, "no protocol selected");
    return -1;
  }
  if (!std::isfinite(settings->freq)) {
    set_error(dec, "freq is not a finite frequency");
    return -1;
  }
  if (!(settings->tol >= 0) || !std::isfinite(settings->tol)) {
    set_error(dec, "tol is not a half-width of 0 Hz or more");
    return -1;
  }
  const int families = settings->protocols & dec->protocols;
  if (families == 0) return 0;
  if (!convert(dec, samples, count)) {
    set_error(dec, "out of memory");
    return -1;
  }
  // As the command line does after reading: non-finite samples become 0 and
  // impulses are blanked, so that one click does not hide every frame.
  nv_clean_real(dec->samples, count, rate, nullptr);

  const nv_params p = params_of(dec, settings, families);
  if (p.known_only && dec->call_count == 0) {
    set_error(dec, "known_only needs a list of known callsigns (set_known)");
    return -1;
  }
  // A long block is decoded window by window and may hold any number of
  // frames: the caller's capacity is what bounds them.
  std::vector<nv_spot> found;
  try {
    found.resize(static_cast<std::size_t>(spot_room(p, count, rate, capacity)));
  } catch (const std::bad_alloc&) {
    set_error(dec, "out of memory");
    return -1;
  }
  const int n = NV_FAMILY_NS::nv_decode_real(dec->samples, count, rate, &p, found.data(),
                                             static_cast<int>(found.size()));
  if (n < 0) {
    set_error(dec, "block too short or invalid for decoding");
    return -1;
  }
  const int out = n < capacity ? n : capacity;
  for (int k = 0; k < out; ++k) copy_spot(found[static_cast<std::size_t>(k)], &spots[k]);
  return out;
}

int nvdec_decode_recent(nvdec* dec, const float* samples, int count, int rate,
                        const nvdec_settings* settings, double recent, nvdec_spot* spots,
                        int capacity) {
  if (!dec) return -1;
  if (!settings || rate <= 0 || !(recent > 0)) {
    set_error(dec, "invalid argument");
    return -1;
  }
  nvdec_settings s = *settings;
  const double seconds = static_cast<double>(count) / rate;
  s.end_min = seconds - recent;
  s.end_max = seconds;
  return nvdec_decode(dec, samples, count, rate, &s, spots, capacity);
}

const char* nvdec_error(const nvdec* dec) {
  return dec ? dec->error : "no decoder";
}

}  // namespace NV_FAMILY_NS
