#include "frontend/nolvad.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/iqread.h"
#include "common/nvclean.h"
#include "common/nvheap.h"
#include "common/nvprint.h"
#include "common/wavread.h"
#include "record/nvrecord_cli.h"
#include "record/nvtime.h"
#include "frontend/nvcli.h"
#include "frontend/nvcli_params.h"
#if NV_FAMILY_OPERA
#include "opera/nvcdeep.h"
#endif

#if NV_FAMILY_OPERA && NV_FAMILY_NOLVA
#error "the front end is built for one frame family at a time"
#elif !NV_FAMILY_OPERA && !NV_FAMILY_NOLVA
#error "the front end needs NV_FAMILY_OPERA or NV_FAMILY_NOLVA"
#endif

namespace NV_FAMILY_NS {

const char NV_VERSION[] = "1.0.0-rc.1";
const char NV_RELEASE_TAG[] = "first light";
#if NV_FAMILY_OPERA
const char NV_PROGRAM[] = "kerrad";
#else
const char NV_PROGRAM[] = "nolvad";
#endif

namespace {

#if NV_FAMILY_OPERA
// Deep-search entries of the -c callsigns.
nvc_known g_known[NV_KNOWN_MAX];
#else
char g_known[NV_KNOWN_MAX][12];
// What the parameters point to: a copy of the filled entries.
char g_known_copy[NV_KNOWN_MAX][12];
#endif

#if NV_FAMILY_OPERA
constexpr int kOpera = 1;  // the build takes every OPERA sub-mode
#else
constexpr int kOpera = 0;
#endif

// The options of this build, in the order of the help; the decoding
// parameters' rows (their arguments and ranges) are nvcli_params'. The
// letters that take an argument are the same in both builds: the other
// build's are foreign here (their argument is taken, then they are unknown
// options).
const nv_cli_option kOptions[] = {
#if NV_FAMILY_OPERA
    {.letter = 'm',
     .kind = NV_CLI_TEXT,
     .arg = "MODE",
     .help = "Sub-mode: 05 (=0.5), 1, 2, 4, 8, 16, 32 (default 05).\n"
             "One chip lasts 0.256 x MODE s, a frame 239 chips\n"
             "(Op05: 30.6 s, Op1: 61.2 s, Op2: 2.04 min...)"},
    {.letter = 'p', .kind = NV_CLI_TEXT, .arg = "LIST"},
#else
    {.letter = 'p',
     .kind = NV_CLI_TEXT,
     .arg = "LIST",
     .help = "Frames searched, comma-separated: nvs (NOLVA short,\n"
             "callsign), nvl (NOLVA long, callsign + locator), all\n"
             "(default: both). OPERA: kerrad; PI4: zintad"},
    {.letter = 'm', .kind = NV_CLI_TEXT, .arg = "MODE"},
#endif
    nv_cli_param_row('f',
                     "Expected carrier frequency, Hz (default 1500; with -i,\n"
                     "relative to the I/Q center, default 0)"),
    nv_cli_param_row('t', "Half-width of the frequency search, Hz (default 200)"),
    {.letter = 'd',
     .kind = NV_CLI_TEXT,
     .arg = "[MIN:]MAX",
     .help = "Window for the frame START, s from the file start;\n"
             "\"-d 59:\" = starting at 59 s or later\n"
#if NV_FAMILY_OPERA
             "(default: anywhere - OPERA is not time-synchronous)"},
#else
             "(default: anywhere - NOLVA is not time-synchronous)"},
#endif
    {.letter = 'e',
     .kind = NV_CLI_TEXT,
     .arg = "[MIN:]MAX",
     .help = "Window for the frame END, s from the file start:\n"
             "\"-e 42:45\" on a 45 s block = frames that ended in the\n"
             "last 3 s"},
    {.letter = 'c',
     .kind = NV_CLI_TEXT,
     .arg = "CALLS",
     .help = "Known callsigns: comma-separated list, or a file (one or\n"
#if NV_FAMILY_OPERA
             "more per line, '#' comments). Enables the deep search:\n"
             "a matched filter for each listed callsign, a few dB more\n"
             "sensitive than blind decoding. Such spots are marked\n"
             "with a trailing ' *'"},
#else
             "more per line, '#' comments), for -k"},
#endif
    nv_cli_param_row('k', "Report only callsigns of the -c list"),
#if NV_FAMILY_OPERA
    nv_cli_param_row('N', "No deep search (keep -c for -k only)"),
    nv_cli_param_row('F', "Deep search: accepted false alarms per run (default 1e-4)"),
    nv_cli_param_row('L',
                     "List-decoder depth, frames checked per candidate\n"
                     "(default 32; 1 = most conservative)"),
    nv_cli_param_row('M',
                     "Minimum lead of a decoded frame over its CRC twins,\n"
                     "in noise units (default 15; 0 disables - see README)"),
    {.letter = 'G', .kind = NV_CLI_FOREIGN},
#else
    nv_cli_param_row('G',
                     "Minimum lead of a frame found by OSD over the next\n"
                     "nearest codeword (default 2; 0 disables - see README)"),
    {.letter = 'F', .kind = NV_CLI_FOREIGN},
    {.letter = 'L', .kind = NV_CLI_FOREIGN},
    {.letter = 'M', .kind = NV_CLI_FOREIGN},
#endif
    nv_cli_param_row('O',
                     "Pattern consistency: refuse a blind decode whose OFF\n"
                     "chips hold another signal (LIMIT + 5 % of the ON/OFF\n"
                     "contrast, noise units; default 0.6, 0 disables)"),
    nv_cli_param_row('P',
                     "Keep callsigns that fail the ITU-structure plausibility\n"
                     "check (dropped by default - see README)"),
    nv_cli_param_row('r',
                     "Largest frequency drift searched, Hz/min (default: about\n"
                     "+/- 1/T over a frame, e.g. 7.7 Hz/min in Op05)"),
    nv_cli_param_row('w',
                     "Spread mode: chip energy summed over WIDTH Hz, for signals\n"
                     "smeared in frequency (rain/aircraft scatter at microwave\n"
                     "frequencies). Default 0 = clean carrier"),
    {.letter = 'C',
     .help = "SNR = carrier power while keyed ON (default: average\n"
#if NV_FAMILY_OPERA
             "power over the frame, 3 dB lower, as the official OPERA\n"
             "software reports it)"},
#else
             "power over the frame, about 3 dB lower)"},
#endif
    {.letter = 'T',
     .kind = NV_CLI_TEXT,
     .arg = "HHMMSS",
     .help = "UTC timestamp to display (default: system time)"},
    {.letter = 'i',
     .help = "I/Q mode: file.wav is a stereo I/Q capture (RIFF or RF64,\n"
             "left=I, right=Q), not SSB audio"},
    {.letter = 'Z',
     .kind = NV_CLI_REAL,
     .arg = "SIGMA",
     .lo = 0,
     .hi = 1e6,
     .what = "a threshold from 0 to 1e6 sigmas",
     .help = "Wideband scan (-t above 1000 Hz, e.g. a 100 kHz I/Q\n"
             "capture with -i -t 50000): pre-detection threshold, robust\n"
             "sigmas (default 6)"},
    {.letter = 'S',
     .kind = NV_CLI_TEXT,
     .arg = "N",
     .help = "Wideband scan: at most N frequencies decoded (default 40)"},
    NV_RECORD_CLI_START("UTC of the recording's first sample, ISO 8601\n"
                        "(2026-12-21T12:00:00Z); default: the date and time in\n"
                        "the file name (YYMMDD_HHMM, YYYYMMDD_HHMMSS or\n"
                        "YYYY-MM-DDTHHMMSSZ), if any. Spot times are then the\n"
                        "UTC of each frame's start"),
    NV_RECORD_CLI_COMMON,
    NV_RECORD_CLI_WATERFALL,
    nv_cli_param_row('D', "Diagnostic mode: all diagnostics on stderr"),
    {.letter = 'v', .kind = NV_CLI_VERSION, .help = "Prints \"{version}\" and exits"},
    {.letter = 'V', .kind = NV_CLI_VERSION_NUMBER, .help = "Prints the version number and exits"},
    {.letter = 'h', .kind = NV_CLI_HELP, .help = "Prints this help and exits"},
    {.name = "version", .kind = NV_CLI_VERSION, .id = NV_CLI_LONG_ID + 200},
    {.name = "help", .kind = NV_CLI_HELP, .id = NV_CLI_LONG_ID + 201},
};

const nv_cli_program kProgram = {
    NV_PROGRAM,          NV_VERSION, NV_RELEASE_TAG,
    "missing .wav file", kOptions,   static_cast<int>(sizeof kOptions / sizeof kOptions[0]),
    print_usage};

// Stores one callsign token (at most 15 characters) in the next entry.
void store_known(const char* tok, int* count, const char* prog) {
#if NV_FAMILY_OPERA
  if (nvc_known_init(tok, &g_known[*count]) != 0) {
    std::fprintf(stderr, "%s: '%s' cannot be encoded in OPERA, ignored\n", prog, tok);
    return;
  }
  ++*count;
#else
  if (nv_cli_call_text(prog, tok, g_known[*count]) == 0) ++*count;
#endif
}

// The table being filled by one callsign list.
struct known_fill {
  int* count;
  const char* prog;
};

// True when `tok`, in any case, is one of the first `count` entries already:
// a callsign listed twice takes one entry and counts once toward the limit.
bool listed(const char* tok, int count) {
  char up[NV_CLI_TOKEN + 1];
  std::size_t n = 0;
  for (; tok[n] && n < NV_CLI_TOKEN; ++n)
    up[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(tok[n])));
  up[n] = '\0';
  for (int k = 0; k < count; ++k) {
#if NV_FAMILY_OPERA
    if (std::strcmp(g_known[k].call, up) == 0) return true;
#else
    if (std::strcmp(g_known[k], up) == 0) return true;
#endif
  }
  return false;
}

int take_known(void* user, const char* tok) {
  const known_fill& k = *static_cast<known_fill*>(user);
  if (listed(tok, *k.count)) return 0;
  if (*k.count >= NV_KNOWN_MAX) {
    nv_cli_too_many(k.prog, NV_KNOWN_MAX);
    return -1;
  }
  store_known(tok, k.count, k.prog);
  return 0;
}

// -c: the list file the argument names, or the argument itself.
bool load_known(const char* arg, int* count, const char* prog) {
  known_fill k{count, prog};
  return nv_cli_read_list(prog, arg, NV_CLI_LIST_CUT, take_known, &k) == 0;
}

// -d and -e: both bounds finite and within +/- 1e9 s.
bool window_in(const nv_cli_value& v, double* min, double* max) {
  double lo = *min, hi = *max;
  nv_parse_window(v.text, &lo, &hi);
  if (std::isfinite(lo) && std::isfinite(hi) && std::fabs(lo) <= 1e9 && std::fabs(hi) <= 1e9) {
    *min = lo;
    *max = hi;
    return true;
  }
  std::fprintf(stderr, "%s: %s expects [MIN:]MAX, s from -1e9 to 1e9, got '%s'\n", v.prog, v.shown,
               v.text);
  return false;
}

// -S: a count of at least 0 (text that is no number gives 0); counts beyond
// an int are taken as the largest, which the wideband decoder caps anyway.
bool count_in(const nv_cli_value& v, int* out) {
  const long n = std::strtol(v.text, nullptr, 10);
  if (n < 0) {
    std::fprintf(stderr, "%s: %s expects a count of at least 0, got '%s'\n", v.prog, v.shown,
                 v.text);
    return false;
  }
  *out = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  return true;
}

// A recording slower than the narrowest baseband is refused before any
// memory is sized by it.
// A header's rate of 2^31 Hz or more (negative as an int) is above any.
bool rate_accepted(int rate, const char* path) {
  if (rate >= NV_MIN_RATE) return true;
  if (rate < 0)
    std::fprintf(stderr, "%s: '%s' is sampled at %lu Hz, above the highest rate accepted (%d Hz)\n",
                 NV_PROGRAM, path, nv_rate_hz(rate), INT_MAX);
  else
    std::fprintf(stderr, "%s: '%s' is sampled at %d Hz, below the lowest rate accepted (%d Hz)\n",
                 NV_PROGRAM, path, rate, NV_MIN_RATE);
  return false;
}

// The defaults of one run, before the options.
void front_defaults(nv_front* f) {
  *f = nv_front{};
  nv_params_default(&f->params);
#if NV_FAMILY_OPERA
  f->params.protocols = NV_FAMILY_OPERA_BIT;
#else
  f->params.protocols = NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT;
#endif
  f->wide_sigma = 6;
  f->wide_max_freqs = 40;
  f->decode = nv_front_decoders{nv_decode_real, nv_decode_iq, nv_decode_wide};
}

// The options that only set a flag or a number: the decoding parameters'
// and -i, -Z. Returns false for the others.
bool apply_setting(nv_front* f, const nv_cli_value& v) {
  if (nv_cli_param_option(&f->params, &v)) {
    if (v.id == 'f') f->freq_given = 1;
    return true;
  }
  switch (v.id) {
    case 'i':
      f->iq = 1;
      return true;
    case 'Z':
      f->wide_sigma = v.number;
      return true;
    default:
      return false;
  }
}

// One option of the scan. Returns -1 to go on, or the exit status 2.
int apply_option(void* user, const nv_cli_value* value) {
  nv_front* f = static_cast<nv_front*>(user);
  const nv_cli_value& v = *value;
  nv_params& p = f->params;
  if (apply_setting(f, v)) return -1;
  if (const int r = nv_record_cli_apply(value, &f->rec); r != 0) return r > 0 ? -1 : 2;
  bool ok = true;
  switch (v.id) {
    case 'm':
      ok = nv_cli_mode_arg(v.prog, v.text, kOpera, &p.mode) == 0;
      break;
    case 'd':
      ok = window_in(v, &p.start_min, &p.start_max);
      break;
    case 'e':
      ok = window_in(v, &p.end_min, &p.end_max);
      break;
    case 'c':
      ok = load_known(v.text, &f->known_count, v.prog);
      break;
    case 'T':
      ok = nv_cli_stamp_arg(v.prog, v.text, 0, f->stamp) == 0;
      f->stamp_given = ok;
      break;
    case 'S':
      ok = count_in(v, &f->wide_max_freqs);
      break;
    case 'p':
      ok = nv_parse_protocols(v.text, &p.protocols, v.prog) == 0;
      break;
    default:
      break;
  }
  return ok ? -1 : 2;
}

// The checks after the scan that need no input, and what follows from the
// whole command line: the I/Q centre, the list depth, the known list, the
// timestamp. Returns -1 to go on, or the exit status 2.
int finish_front(nv_front* f, const char* prog) {
  nv_params& p = f->params;
  if (p.known_only && f->known_count == 0) {
    std::fprintf(stderr, "%s: -k needs a list of known callsigns (-c)\n", prog);
    return 2;
  }
  if (f->iq && !f->freq_given) p.freq = 0;
  if (p.list_depth < 1) p.list_depth = 1;
#if NV_FAMILY_OPERA
  p.known = f->known_count ? g_known : nullptr;
  p.known_count = f->known_count;
#else
  std::memcpy(g_known_copy, g_known, sizeof g_known);
  p.known_calls = f->known_count ? g_known_copy : nullptr;
  p.known_calls_count = f->known_count;
#endif
  if (!f->stamp_given) nv_cli_stamp_now(f->stamp);
  return -1;
}

}  // namespace

void print_usage(const char* prog, FILE* o) {
#if NV_FAMILY_OPERA
  std::fprintf(o, "kerrad %s - %s - OPERA decoder command-line tool (NOLVA Console)\n", NV_VERSION,
               NV_RELEASE_TAG);
#else
  std::fprintf(o, "nolvad %s - %s - NOLVA decoder command-line tool (NOLVA Console)\n", NV_VERSION,
               NV_RELEASE_TAG);
#endif
  std::fprintf(o, "\nUsage: %s [options] file.wav\n\nOptions:\n", prog);
  nv_cli_print_options(&kProgram, o);
  std::fputs("\n", o);
  std::fputs("Output (stdout): HHMMSS SNR   DT   DF MODE SUB : CALLSIGN [LOCATOR] [*],\n", o);
  std::fputs("one line per spot, sorted by DT (start of the frame, s from the start\n", o);
#if NV_FAMILY_OPERA
  std::fputs("of the file). MODE SUB: OPERA 05 (sub-mode OpN). SNR in dB in\n", o);
  std::fputs("2500 Hz, average power over the frame (-C: carrier-on power).\n", o);
#else
  std::fputs("of the file). MODE SUB: NOLVA S (short, callsign) or NOLVA L (long,\n", o);
  std::fputs("callsign + LOCATOR). SNR in dB in 2500 Hz, average power over the\n", o);
  std::fputs("frame (-C: carrier-on power).\n", o);
#endif
  std::fputs("\n", o);
  std::fputs("Examples:\n", o);
  std::fprintf(o, "  %s beacon.wav\n", prog);
#if NV_FAMILY_OPERA
  std::fprintf(o, "  %s -c G4XYZ,DL1ABC -f 1500 -t 20 -d 1:3 beacon.wav\n", prog);
#else
  std::fprintf(o, "  %s -p nvl beacon.wav\n", prog);
#endif
  std::fprintf(o, "  %s -i -t 50000 band_100kHz_iq.wav\n", prog);
}

int ieq(const char* a, const char* b, int n) {
  for (int k = 0; k < n; ++k) {
    const int ca = std::tolower(static_cast<unsigned char>(a[k]));
    const int cb = std::tolower(static_cast<unsigned char>(b[k]));
    if (ca != cb) return 0;
    if (ca == 0) return 1;
  }
  return 1;
}

int add_known_text(const char* text, int* count, const char* prog) {
  known_fill k{count, prog};
  return nv_cli_list_tokens(text, take_known, &k);
}

const void* nv_known_table(void) {
  return g_known;
}

int nv_parse_mode(const char* text, double* mode) {
  return nv_cli_mode(text, kOpera, mode);
}

void nv_parse_window(const char* text, double* min, double* max) {
  const char* colon = std::strchr(text, ':');
  if (!colon) {
    *max = std::atof(text);
    return;
  }
  *min = std::atof(text);  // stops at the colon; an empty MIN gives 0
  *max = colon[1] ? std::atof(colon + 1) : -1;
}

int nv_parse_protocols(const char* text, int* mask, const char* prog) {
#if NV_FAMILY_OPERA
  static const nv_cli_name kFrames[] = {{"classic", NV_FAMILY_OPERA_BIT},
                                        {"all", NV_FAMILY_OPERA_BIT},
                                        {"OPERA", NV_FAMILY_OPERA_BIT}};
  const char* unknown =
      "%s: '%.*s': kerrad decodes the OPERA frame only (NOLVA: nolvad, PI4: zintad)\n";
#else
  static const nv_cli_name kFrames[] = {{"nvs", NV_FAMILY_NOLVA_S_BIT},
                                        {"nvl", NV_FAMILY_NOLVA_L_BIT},
                                        {"nolva", NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT},
                                        {"all", NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT}};
  const char* unknown =
      "%s: unknown frame '%.*s' (nvs, nvl, nolva, all; OPERA: kerrad, PI4: zintad)\n";
#endif
  return nv_cli_name_list(prog, text, kFrames, static_cast<int>(std::size(kFrames)), unknown, mask);
}

int nv_front_parse(int argc, char** argv, nv_front* f) {
  front_defaults(f);
  const int st = nv_cli_parse(&kProgram, argc, argv, apply_option, f, &f->path);
  if (st >= 0) return st;
  return finish_front(f, nv_cli_prog(&kProgram, argc, argv));
}

void nv_print_spot(FILE* out, const char* stamp, const nv_spot* s, double mode, int iq) {
  const char* name = s->family == NV_FAMILY_OPERA_BIT ? "OPERA" : "NOLVA";
  char sub[32];
  if (s->family == NV_FAMILY_NOLVA_S_BIT)
    std::snprintf(sub, sizeof sub, "S");
  else if (s->family == NV_FAMILY_NOLVA_L_BIT)
    std::snprintf(sub, sizeof sub, "L");
  else if (mode == 0.5)
    std::snprintf(sub, sizeof sub, "05");
  else
    std::snprintf(sub, sizeof sub, "%g", mode);
  // The texts are bounded by their arrays even if a record lacks its NUL.
  char call[sizeof s->call + 1];
  std::snprintf(call, sizeof call, "%.*s", static_cast<int>(sizeof s->call), s->call);
  char loc[sizeof s->locator + 1];
  std::snprintf(loc, sizeof loc, "%.*s", static_cast<int>(sizeof s->locator), s->locator);
  const char* sep = loc[0] ? " " : "";
  const char* mark = s->deep ? " *" : "";
  if (iq)
    std::fprintf(out, "%s %3.0f %5.1f %+8.1f %s %s : %s%s%s%s\n", stamp, nv_snr_shown(s->snr),
                 s->dt, s->freq, name, sub, call, sep, loc, mark);
  else
    std::fprintf(out, "%s %3.0f %4.1f %4.0f %s %s : %s%s%s%s\n", stamp, nv_snr_shown(s->snr), s->dt,
                 s->freq, name, sub, call, sep, loc, mark);
}

namespace {

// The recording as the windowed decoder reads it: ranges of an open stream
// (or, for a stream of unknown length, of the whole-file arrays), cleaned as
// they are taken in. The cleaning notices are printed once, when the last
// samples have been read.
struct front_source {
  nv_front* f;
  wav_stream* wav = nullptr;
  iq_stream* iq = nullptr;
  const double* i = nullptr;  // whole-file arrays when there is no stream
  const double* q = nullptr;
  long count = 0;
  int rate = 0;
  nv_clean_report total{0, -1, 0, -1, 0};
  nv_record* rec = nullptr;  // takes the samples for the waterfall
  ~front_source() {
    wav_close(wav);
    iq_close(iq);
  }
};

void add_report(nv_clean_report* total, const nv_clean_report& r, long first) {
  total->rate = r.rate;
  if (r.nonfinite > 0 && total->first_nonfinite < 0)
    total->first_nonfinite = first + r.first_nonfinite;
  if (r.blanked > 0 && total->first_blanked < 0) total->first_blanked = first + r.first_blanked;
  total->nonfinite += r.nonfinite;
  total->blanked += r.blanked;
}

long source_read(void* ctx, long first, long n, double* i, double* q) {
  front_source& s = *static_cast<front_source*>(ctx);
  if (first < 0 || n < 0) return -1;
  long got;
  if (s.wav) {
    got = static_cast<long>(wav_read_range(s.wav, first, n, i));
  } else if (s.iq) {
    got = static_cast<long>(iq_read_range(s.iq, first, n, i, q));
  } else {
    if (first > s.count) return -1;
    got = std::min(n, s.count - first);
    std::copy(s.i + first, s.i + first + got, i);
    if (q) std::copy(s.q + first, s.q + first + got, q);
  }
  if (got < 0) return -1;
  // A range inside the recording is judged as a piece of it.
  const int more = (first > 0 ? NV_CLEAN_MORE_BEFORE : 0) |
                   (got == n && (s.count < 0 || first + got < s.count) ? NV_CLEAN_MORE_AFTER : 0);
  nv_clean_report cr;
  if (q)
    nv_clean_iq_part(i, q, got, s.rate, more, &cr);
  else
    nv_clean_real_part(i, got, s.rate, more, &cr);
  add_report(&s.total, cr, first);
  if (s.rec && nv_record_picture_samples(s.rec, first, i, q, got) != 0) return -1;
  if (got < n || (s.count >= 0 && first + got >= s.count))
    nv_clean_print(stderr, NV_PROGRAM, &s.total);
  return got;
}

// The band a waterfall shows: the search and a little around it (a chip's
// main lobe and a tenth of the half-width); a wideband search as it is.
void picture_band(const nv_params& p, double* lo, double* hi) {
  const double margin = p.tol > 1000 ? 0 : 0.1 * p.tol + 3 / (0.256 * p.mode);
  *lo = p.freq - p.tol - margin;
  *hi = p.freq + p.tol + margin;
}

// Keeps the spots in the log (committed before anything is printed), prints
// them (spot lines, or JSON), and draws the waterfall. Returns 0, or 1 when
// the log or the picture could not be written.
int report_spots(nv_front* f, nv_record* rec, const nv_spot_list& list, long count, int rate) {
  const nv_params& p = f->params;
  const nv_report_run* run = nv_record_run(rec);
  std::vector<nv_report_spot> reports;
  try {
    reports.resize(static_cast<std::size_t>(list.count));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", NV_PROGRAM);
    return 1;
  }
  for (int k = 0; k < list.count; ++k)
    nv_report_from_spot(run, &list.spots[k], p.mode, &reports[static_cast<std::size_t>(k)]);
  int rc = nv_record_spots(rec, reports.data(), list.count, p.mode) == 0 ? 0 : 1;
  for (int k = 0; k < list.count; ++k) {
    const nv_report_spot& r = reports[static_cast<std::size_t>(k)];
    if (nv_record_json(rec)) {
      nv_record_print_json(rec, stdout, &r);
      continue;
    }
    char stamp[7];
    std::memcpy(stamp, f->stamp, sizeof stamp);
    if (!f->stamp_given && r.utc_known) nv_time_hhmmss(r.utc, stamp);
    nv_print_spot(stdout, stamp, &list.spots[k], p.mode, f->iq);
  }
  if (nv_record_picture_wanted(rec)) {
    char title[512];
#if NV_FAMILY_OPERA
    char sub[16];
    std::snprintf(sub, sizeof sub, p.mode == 0.5 ? "05" : "%g", p.mode);
    std::snprintf(title, sizeof title, "%s %s   %s   OPERA Op%s   %.0f +/- %.0f Hz", NV_PROGRAM,
                  NV_VERSION, f->path, sub, p.freq, p.tol);
#else
    std::snprintf(title, sizeof title, "%s %s   %s   NOLVA   %.0f +/- %.0f Hz", NV_PROGRAM,
                  NV_VERSION, f->path, p.freq, p.tol);
#endif
    if (nv_record_picture_complete(rec, f->path, f->iq, count) != 0 ||
        nv_record_picture_write(rec, nullptr, 0, static_cast<double>(count) / rate, title) != 0)
      rc = 1;
  }
  return rc;
}

int source_decode(void* ctx, const double* i, const double* q, long count, const nv_params* p,
                  nv_spot* spots, int capacity) {
  const front_source& s = *static_cast<const front_source*>(ctx);
  const nv_front* f = s.f;
  if (p->tol > 1000)
    return f->decode.wide(i, q, count, s.rate, p, f->wide_sigma, f->wide_max_freqs, spots,
                          capacity);
  if (q) return f->decode.iq(i, q, count, s.rate, p, spots, capacity);
  return f->decode.real(i, count, s.rate, p, spots, capacity);
}

// Opens the I/Q capture for window-by-window reading; one whose header gives
// no length is read whole into *whole first. Describes it with -D. Returns
// 0, or the exit status 1 after the message.
int open_iq(nv_front* f, front_source* src, iq_data* whole) {
  iq_info info{};
  if (iq_open(f->path, 0, &info, &src->iq) != 0) {
    std::fprintf(stderr, "%s: failed to read '%s' as I/Q\n", NV_PROGRAM, f->path);
    return 1;
  }
  if (info.frames < 0) {
    const int rc = iq_read_all(src->iq, whole);
    iq_close(src->iq);
    src->iq = nullptr;
    if (rc != 0) {
      std::fprintf(stderr, "%s: failed to read '%s' as I/Q\n", NV_PROGRAM, f->path);
      return 1;
    }
    info.frames = whole->count;
    src->i = whole->i;
    src->q = whole->q;
  }
  if (f->params.diagnostics)
    std::fprintf(stderr, "I/Q file: %s (%lu Hz, %d-bit, %ld samples = %.1f s)\n", f->path,
                 nv_rate_hz(info.rate), static_cast<int>(info.bits), static_cast<long>(info.frames),
                 static_cast<double>(info.frames) / static_cast<double>(nv_rate_hz(info.rate)));
  if (!rate_accepted(info.rate, f->path)) {
    iq_free(whole);
    return 1;
  }
  src->count = static_cast<long>(info.frames);
  src->rate = info.rate;
  return 0;
}

// The same for receiver audio.
int open_wav(nv_front* f, front_source* src, wav_data* whole) {
  wav_info info{};
  if (wav_open(f->path, 0, &info, &src->wav) != 0) {
    std::fprintf(stderr, "%s: failed to read '%s'\n", NV_PROGRAM, f->path);
    return 1;
  }
  if (info.frames < 0) {
    const int rc = wav_read_all(src->wav, whole);
    wav_close(src->wav);
    src->wav = nullptr;
    if (rc != 0) {
      std::fprintf(stderr, "%s: failed to read '%s'\n", NV_PROGRAM, f->path);
      return 1;
    }
    info.frames = whole->count;
    src->i = whole->samples;
  }
  if (f->params.diagnostics)
    std::fprintf(stderr, "File: %s (%lu Hz, %d channel(s), %d-bit, %ld samples = %.1f s)\n",
                 f->path, nv_rate_hz(info.rate), static_cast<int>(info.channels),
                 static_cast<int>(info.bits), static_cast<long>(info.frames),
                 static_cast<double>(info.frames) / static_cast<double>(nv_rate_hz(info.rate)));
  if (!rate_accepted(info.rate, f->path)) {
    wav_free(whole);
    return 1;
  }
  src->count = static_cast<long>(info.frames);
  src->rate = info.rate;
  return 0;
}

// The end of a run: the spots of `n` decoded (logged, printed, drawn), or
// the line saying why there are none. Returns the exit status.
int report(nv_front* f, nv_record* rec, int n, const nv_spot_list& list, long count, int rate) {
  const nv_params& p = f->params;
  if (n == -2) {
    std::fprintf(stderr, f->iq ? "%s: failed to read '%s' as I/Q\n" : "%s: failed to read '%s'\n",
                 NV_PROGRAM, f->path);
    return 1;
  }
  if (n < 0) {
    std::fprintf(stderr,
                 "%s: '%s' could not be processed (shorter than one Op%g chip, or out of memory)\n",
                 NV_PROGRAM, f->path, p.mode);
    return 1;
  }
  const int written = report_spots(f, rec, list, count, rate);
  if (n == 0) {
#if NV_FAMILY_OPERA
    std::fprintf(stderr, "%s: no OPERA spot found (Op%g, carrier %.0f +/- %.0f Hz)\n", NV_PROGRAM,
                 p.mode, p.freq, p.tol);
#else
    std::fprintf(stderr, "%s: no NOLVA spot found (carrier %.0f +/- %.0f Hz)\n", NV_PROGRAM, p.freq,
                 p.tol);
#endif
    return 1;
  }
  return written;
}

}  // namespace

int nv_window_spots(const nv_params* p, int wide_max_freqs) {
  // One pass decodes at most its candidates (50 per unit of the budget, for
  // each frame type) and 64 deep-search hits; a wideband tile yields 16.
  const long narrow = 64L + 100L * std::max(p->max_candidates, 1);
  const long wide = 16L * std::max(wide_max_freqs, 1);
  return static_cast<int>(std::min<long>(std::max(narrow, p->tol > 1000 ? wide : 0), 1L << 24));
}

int nv_front_decode(nv_front* f) {
  const nv_params& p = f->params;
  std::unique_ptr<nv_record, void (*)(nv_record*)> rec(
      nv_record_begin(&f->rec, NV_PROGRAM, NV_VERSION, f->path, 1), nv_record_end);
  if (!rec) return 1;
  front_source src;
  src.f = f;
  src.rec = rec.get();
  iq_data iq{};
  wav_data wav{};
  const int rc = f->iq ? open_iq(f, &src, &iq) : open_wav(f, &src, &wav);
  if (rc != 0) return rc;
  // A half-width narrower than the search resolves is widened, once, with
  // the note under -D.
  f->params.tol = nv_search_tol(&f->params);
  // A wideband window allocates and frees a whole-window spectrum and the
  // scan's rows, hundreds of MB each; they are kept for the next window.
  if (p.tol > 1000) nv_keep_freed_memory();
  double lo, hi;
  picture_band(p, &lo, &hi);
  if (nv_record_picture_begin(rec.get(), src.rate, f->iq, lo, hi,
                              static_cast<double>(src.count) / src.rate) != 0) {
    iq_free(&iq);
    wav_free(&wav);
    return 1;
  }
  const nv_window_io io{source_read, source_decode, &src};
  nv_spot_list list{};
  const int n = NV_FAMILY_NS::nv_decode_windows(
      src.count, src.rate, f->iq, &p, &io,
      nv_window_spots(&p, nv_wide_max_freqs(&p, src.count, src.rate, f->wide_max_freqs)), &list);
  iq_free(&iq);
  wav_free(&wav);
  const int status = report(f, rec.get(), n, list, src.count, src.rate);
  nv_spot_list_free(&list);
  return status;
}

int nv_front_main(int argc, char** argv) {
  nv_front f;
  const int rc = nv_front_parse(argc, argv, &f);
  if (rc >= 0) return rc;
  return nv_front_decode(&f);
}

}  // namespace NV_FAMILY_NS
