#include "frontend/nolvad.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/iqread.h"
#include "common/nvclean.h"
#include "common/nvheap.h"
#include "common/nvopt.h"
#include "common/wavread.h"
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

// Option ranges: what a search can use. A spread sum wider than the widest
// narrow-band search (1000 Hz) would only widen the baseband.
constexpr double kMaxSpread = 1000;
constexpr char kMarginText[] = "a margin from 0 to 1e6 noise units";

// Letters that take an argument, the same in both builds.
bool takes_argument(char x) {
  return x != '\0' && std::strchr("mftdecFLMGOrTwZSp", x) != nullptr;
}

bool known_letter(char x) {
  if (x == '\0') return false;
#if NV_FAMILY_OPERA
  return std::strchr("mftdeckNFLMOPrwCTiZSpDvVh", x) != nullptr;
#else
  return std::strchr("mftdeckGOPrwCTiZSpDvVh", x) != nullptr;
#endif
}

// Stores one callsign token (at most 15 characters) in the next entry.
void store_known(const char* tok, int* count, const char* prog) {
#if NV_FAMILY_OPERA
  if (nvc_known_init(tok, &g_known[*count]) != 0) {
    std::fprintf(stderr, "%s: '%s' cannot be encoded in OPERA, ignored\n", prog, tok);
    return;
  }
  ++*count;
#else
  if (std::strlen(tok) > 11) {
    std::fprintf(stderr, "%s: '%s' is not a callsign, ignored\n", prog, tok);
    return;
  }
  char* e = g_known[*count];
  std::size_t k = 0;
  for (; tok[k]; ++k) e[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(tok[k])));
  std::memset(e + k, 0, sizeof g_known[0] - k);
  ++*count;
#endif
}

struct file_closer {
  void operator()(FILE* f) const noexcept { std::fclose(f); }
};
struct heap_free {
  void operator()(void* p) const noexcept { std::free(p); }
};

// Most bytes of a -c list file that are read: far more than 256 callsigns
// with comments need, and a bound on what an endless source (/dev/zero, a
// pipe that never ends) can take.
constexpr std::size_t kListMaxBytes = 1u << 20;

// An argument that looks like a file name rather than a list.
bool looks_like_path(const char* arg) {
  const std::size_t n = std::strlen(arg);
  return std::strchr(arg, '/') != nullptr || (n >= 4 && ieq(arg + n - 4, ".txt", 4));
}

// -c: a list file when the argument names one that can be opened and read,
// otherwise the argument itself is the list. Returns 0, or 2 (the exit
// status) after a list error or when the file's text cannot be held in
// memory. The file is read to its end rather than by its seek length, so a
// list from a pipe (a shell's process substitution) arrives whole; a path
// that opens but cannot be read (a directory) counts as no file. At most
// kListMaxBytes are read, cut behind the last separator so that no callsign
// is split; a NUL byte ends the list. Both are said on standard error.
int load_known(const char* arg, int* count, const char* prog) {
  std::unique_ptr<FILE, file_closer> f(std::fopen(arg, "r"));
  if (!f) {
    if (looks_like_path(arg))
      std::fprintf(stderr, "%s: warning - cannot open '%s' as a list file; taking it as a list\n",
                   prog, arg);
    return add_known_text(arg, count, prog) < 0 ? 2 : 0;
  }
  std::unique_ptr<char, heap_free> text;
  std::size_t size = 0, room = 0;
  for (;;) {
    if (room - size < 4096 && room <= kListMaxBytes) {
      const std::size_t grown = room ? 2 * room : 8192;
      char* p = static_cast<char*>(std::realloc(text.get(), grown + 1));
      if (!p) {
        std::fprintf(stderr, "%s: memory allocation failed reading '%s'\n", prog, arg);
        return 2;
      }
      (void)text.release();
      text.reset(p);
      room = grown;
    }
    // One byte beyond the bound tells a larger source from one of exactly
    // that size.
    const std::size_t want = std::min(room, kListMaxBytes + 1) - size;
    const std::size_t got = want ? std::fread(text.get() + size, 1, want, f.get()) : 0;
    size += got;
    if (got == 0 || size > kListMaxBytes) break;
  }
  if (std::ferror(f.get())) return add_known_text(arg, count, prog) < 0 ? 2 : 0;
  f.reset();
  char* t = text.get();
  if (size > kListMaxBytes) {
    std::fprintf(stderr,
                 "%s: warning - '%s' is larger than 1 MB; only its first %zu bytes are read\n",
                 prog, arg, kListMaxBytes);
    size = kListMaxBytes;
    while (size > 0 && t[size - 1] != ',' && t[size - 1] != '#' &&
           !std::isspace(static_cast<unsigned char>(t[size - 1])) && t[size - 1] != '\0')
      --size;
  }
  t[size] = '\0';
  const char* nul = static_cast<const char*>(std::memchr(t, '\0', size));
  if (nul)
    std::fprintf(stderr, "%s: warning - '%s' holds a NUL byte at offset %zu; the list ends there\n",
                 prog, arg, static_cast<std::size_t>(nul - t));
  return add_known_text(t, count, prog) < 0 ? 2 : 0;
}

// -d and -e: both bounds finite and within +/- 1e9 s.
bool window_in(const char* prog, char x, const char* arg, double* min, double* max) {
  double lo = *min, hi = *max;
  nv_parse_window(arg, &lo, &hi);
  if (std::isfinite(lo) && std::isfinite(hi) && std::fabs(lo) <= 1e9 && std::fabs(hi) <= 1e9) {
    *min = lo;
    *max = hi;
    return true;
  }
  std::fprintf(stderr, "%s: -%c expects [MIN:]MAX, s from -1e9 to 1e9, got '%s'\n", prog, x, arg);
  return false;
}

// -S: a count of at least 0 (text that is no number gives 0); counts beyond
// an int are taken as the largest, which the wideband decoder caps anyway.
bool count_in(const char* prog, char x, const char* arg, int* out) {
  const long v = std::strtol(arg, nullptr, 10);
  if (v < 0) {
    std::fprintf(stderr, "%s: -%c expects a count of at least 0, got '%s'\n", prog, x, arg);
    return false;
  }
  *out = v > INT_MAX ? INT_MAX : static_cast<int>(v);
  return true;
}

// A recording slower than the narrowest baseband is refused before any
// memory is sized by it.
bool rate_accepted(int rate, const char* path) {
  if (rate >= NV_MIN_RATE) return true;
  std::fprintf(stderr, "%s: '%s' is sampled at %d Hz, below the lowest rate accepted (%d Hz)\n",
               NV_PROGRAM, path, rate, NV_MIN_RATE);
  return false;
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
  std::fputs("\n", o);
  std::fprintf(o, "Usage: %s [options] file.wav\n", prog);
  std::fputs("\n", o);
  std::fputs("Options:\n", o);
#if NV_FAMILY_OPERA
  std::fputs("  -m MODE    Sub-mode: 05 (=0.5), 1, 2, 4, 8, 16, 32 (default 05).\n", o);
  std::fputs("             One chip lasts 0.256 x MODE s, a frame 239 chips\n", o);
  std::fputs("             (Op05: 30.6 s, Op1: 61.2 s, Op2: 2.04 min...)\n", o);
#else
  std::fputs("  -p LIST    Frames searched, comma-separated: nvs (NOLVA short,\n", o);
  std::fputs("             callsign), nvl (NOLVA long, callsign + locator), all\n", o);
  std::fputs("             (default: both). OPERA: kerrad; PI4: zintad\n", o);
#endif
  std::fputs("  -f FREQ    Expected carrier frequency, Hz (default 1500; with -i,\n", o);
  std::fputs("             relative to the I/Q center, default 0)\n", o);
  std::fputs("  -t TOL     Half-width of the frequency search, Hz (default 200)\n", o);
  std::fputs("  -d [MIN:]MAX  Window for the frame START, s from the file start;\n", o);
  std::fputs("             \"-d 59:\" = starting at 59 s or later\n", o);
#if NV_FAMILY_OPERA
  std::fputs("             (default: anywhere - OPERA is not time-synchronous)\n", o);
#else
  std::fputs("             (default: anywhere - NOLVA is not time-synchronous)\n", o);
#endif
  std::fputs("  -e [MIN:]MAX  Window for the frame END, s from the file start:\n", o);
  std::fputs("             \"-e 42:45\" on a 45 s block = frames that ended in the\n", o);
  std::fputs("             last 3 s\n", o);
  std::fputs("  -c CALLS   Known callsigns: comma-separated list, or a file (one or\n", o);
#if NV_FAMILY_OPERA
  std::fputs("             more per line, '#' comments). Enables the deep search:\n", o);
  std::fputs("             a matched filter for each listed callsign, a few dB more\n", o);
  std::fputs("             sensitive than blind decoding. Such spots are marked\n", o);
  std::fputs("             with a trailing ' *'\n", o);
#else
  std::fputs("             more per line, '#' comments), for -k\n", o);
#endif
  std::fputs("  -k         Report only callsigns of the -c list\n", o);
#if NV_FAMILY_OPERA
  std::fputs("  -N         No deep search (keep -c for -k only)\n", o);
  std::fputs("  -F FA      Deep search: accepted false alarms per run (default 1e-4)\n", o);
  std::fputs("  -L N       List-decoder depth, frames checked per candidate\n", o);
  std::fputs("             (default 32; 1 = most conservative)\n", o);
  std::fputs("  -M MARGIN  Minimum lead of a decoded frame over its CRC twins,\n", o);
  std::fputs("             in noise units (default 10; 0 disables - see README)\n", o);
#else
  std::fputs("  -G MARGIN  Minimum lead of a frame found by OSD over the next\n", o);
  std::fputs("             nearest codeword (default 2; 0 disables - see README)\n", o);
#endif
  std::fputs("  -O LIMIT   Pattern consistency: refuse a blind decode whose OFF\n", o);
  std::fputs("             chips hold another signal (LIMIT + 5 % of the ON/OFF\n", o);
  std::fputs("             contrast, noise units; default 0.6, 0 disables)\n", o);
  std::fputs("  -P         Keep callsigns that fail the ITU-structure plausibility\n", o);
  std::fputs("             check (dropped by default - see README)\n", o);
  std::fputs("  -r DRIFT   Largest frequency drift searched, Hz/min (default: about\n", o);
  std::fputs("             +/- 1/T over a frame, e.g. 7.7 Hz/min in Op05)\n", o);
  std::fputs("  -w WIDTH   Spread mode: chip energy summed over WIDTH Hz, for signals\n", o);
  std::fputs("             smeared in frequency (rain/aircraft scatter at microwave\n", o);
  std::fputs("             frequencies). Default 0 = clean carrier\n", o);
  std::fputs("  -C         SNR = carrier power while keyed ON (default: average\n", o);
#if NV_FAMILY_OPERA
  std::fputs("             power over the frame, 3 dB lower, as the official OPERA\n", o);
  std::fputs("             software reports it)\n", o);
#else
  std::fputs("             power over the frame, about 3 dB lower)\n", o);
#endif
  std::fputs("  -T HHMMSS  UTC timestamp to display (default: system time)\n", o);
  std::fputs("  -i         I/Q mode: file.wav is a stereo I/Q capture (RIFF or RF64,\n", o);
  std::fputs("             left=I, right=Q), not SSB audio\n", o);
  std::fputs("  -Z SIGMA   Wideband scan (-t above 1000 Hz, e.g. a 100 kHz I/Q\n", o);
  std::fputs("             capture with -i -t 50000): pre-detection threshold, robust\n", o);
  std::fputs("             sigmas (default 6)\n", o);
  std::fputs("  -S N       Wideband scan: at most N frequencies decoded (default 40)\n", o);
  std::fputs("  -D         Diagnostic mode: all diagnostics on stderr\n", o);
#if NV_FAMILY_OPERA
  std::fprintf(o, "  -v         Prints \"kerrad %s - %s\" and exits\n", NV_VERSION, NV_RELEASE_TAG);
#else
  std::fprintf(o, "  -v         Prints \"nolvad %s - %s\" and exits\n", NV_VERSION, NV_RELEASE_TAG);
#endif
  std::fputs("  -V         Prints the version number and exits\n", o);
  std::fputs("  -h         Prints this help and exits\n", o);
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
  std::fprintf(o, "  %s -c Q8YYX,Q9ZZW -f 1500 -t 20 -d 1:3 beacon.wav\n", prog);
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
  const char* p = text ? text : "";
  while (*p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ',' || std::isspace(c)) {
      ++p;
      continue;
    }
    if (c == '#') {
      while (*p && *p != '\n') ++p;
      continue;
    }
    const char* start = p;
    while (*p && *p != ',' && *p != '#' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    std::size_t len = static_cast<std::size_t>(p - start);
    if (len > NV_KNOWN_TOKEN) len = NV_KNOWN_TOKEN;
    char tok[NV_KNOWN_TOKEN + 1];
    std::memcpy(tok, start, len);
    tok[len] = '\0';
    if (*count >= NV_KNOWN_MAX) {
      std::fprintf(stderr, "%s: too many known callsigns (max %d)\n", prog, NV_KNOWN_MAX);
      return -1;
    }
    store_known(tok, count, prog);
  }
  return 0;
}

const void* nv_known_table(void) {
  return g_known;
}

int nv_parse_mode(const char* text, double* mode) {
  const char* t = text;
  if ((t[0] == 'O' || t[0] == 'o') && (t[1] == 'P' || t[1] == 'p')) t += 2;
  if (std::strcmp(t, "05") == 0 || std::strcmp(t, "0.5") == 0) {
    *mode = 0.5;
    return 0;
  }
#if NV_FAMILY_OPERA
  const double v = std::atof(t);
  if (v == 1 || v == 2 || v == 4 || v == 8 || v == 16 || v == 32) {
    *mode = v;
    return 0;
  }
#endif
  return -1;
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
  *mask = 0;
  const char* p = text;
  while (*p) {
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    const int len = static_cast<int>(end - p);
    auto is = [&](const char* name) {
      return static_cast<int>(std::strlen(name)) == len && ieq(p, name, len);
    };
    if (len > 0) {
#if NV_FAMILY_OPERA
      if (is("classic") || is("all") || is("OPERA")) {
        *mask |= NV_FAMILY_OPERA_BIT;
      } else {
        std::fprintf(stderr,
                     "%s: '%.*s': kerrad decodes the OPERA frame only (NOLVA: nolvad, PI4: "
                     "zintad)\n",
                     prog, len, p);
        return -1;
      }
#else
      if (is("nvs")) {
        *mask |= NV_FAMILY_NOLVA_S_BIT;
      } else if (is("nvl")) {
        *mask |= NV_FAMILY_NOLVA_L_BIT;
      } else if (is("nolva") || is("all")) {
        *mask |= NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT;
      } else {
        std::fprintf(stderr,
                     "%s: unknown frame '%.*s' (nvs, nvl, nolva, all; OPERA: kerrad, PI4: "
                     "zintad)\n",
                     prog, len, p);
        return -1;
      }
#endif
    }
    p = *end ? end + 1 : end;
  }
  if (*mask == 0) {
    std::fprintf(stderr, "%s: -p: no protocol\n", prog);
    return -1;
  }
  return 0;
}

int nv_front_parse(int argc, char** argv, nv_front* f) {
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
  // A program started without even its own name still gets a prefix.
  const char* prog = (argc > 0 && argv[0]) ? argv[0] : NV_PROGRAM;
  nv_params& p = f->params;

  if (argc < 2) {
    std::fprintf(stderr, "%s: missing .wav file\n\n", prog);
    print_usage(prog, stderr);
    return 2;
  }
  for (int a = 1; a < argc; ++a) {
    const char* w = argv[a];
    if (w[0] != '-' || w[1] == '\0') {
      if (f->path) {
        std::fprintf(stderr, "%s: unexpected extra argument '%s'\n\n", prog, w);
        print_usage(prog, stderr);
        return 2;
      }
      f->path = w;
      continue;
    }
    const char x = w[1];
    const char* arg = nullptr;
    if (takes_argument(x)) {
      if (w[2]) {
        arg = w + 2;
      } else if (a + 1 < argc) {
        arg = argv[++a];
      } else {
        std::fprintf(stderr, "%s: option -%c requires an argument\n", prog, x);
        return 2;
      }
    }
    if (!known_letter(x)) {
      std::fprintf(stderr, "%s: unknown option '%s'\n\n", prog, w);
      print_usage(prog, stderr);
      return 2;
    }
    switch (x) {
      case 'm':
        if (nv_parse_mode(arg, &p.mode) != 0) {
#if NV_FAMILY_OPERA
          std::fprintf(stderr, "%s: unknown mode '%s' (05, 1, 2, 4, 8, 16, 32)\n", prog, arg);
#else
          std::fprintf(stderr, "%s: unknown mode '%s' (NOLVA: 05 only)\n", prog, arg);
#endif
          return 2;
        }
        break;
      case 'f':
        if (nv_option_number(prog, x, arg, -1e9, 1e9, "a frequency from -1e9 to 1e9 Hz", &p.freq) !=
            0)
          return 2;
        f->freq_given = 1;
        break;
      case 't':
        if (nv_option_number(prog, x, arg, 0, 1e9, "a half-width from 0 to 1e9 Hz", &p.tol) != 0)
          return 2;
        break;
      case 'd':
        if (!window_in(prog, x, arg, &p.start_min, &p.start_max)) return 2;
        break;
      case 'e':
        if (!window_in(prog, x, arg, &p.end_min, &p.end_max)) return 2;
        break;
      case 'c':
        if (load_known(arg, &f->known_count, prog) != 0) return 2;
        break;
      case 'k':
        p.known_only = 1;
        break;
      case 'N':
        p.deep_search = 0;
        break;
      case 'F':
        if (nv_option_number(prog, x, arg, 0, 1e6, "a false-alarm rate from 0 to 1e6",
                             &p.false_alarms) != 0)
          return 2;
        break;
      case 'L':
        p.list_depth = std::atoi(arg);
        break;
      case 'M':
        if (nv_option_number(prog, x, arg, 0, 1e6, kMarginText, &p.twin_margin) != 0) return 2;
        break;
      case 'G':
        if (nv_option_number(prog, x, arg, 0, 1e6, kMarginText, &p.osd_margin) != 0) return 2;
        break;
      case 'O':
        if (nv_option_number(prog, x, arg, 0, 1e6, "a limit from 0 to 1e6 noise units",
                             &p.off_limit) != 0)
          return 2;
        break;
      case 'P':
        p.plausible_only = 0;
        break;
      case 'r':
        if (nv_option_number(prog, x, arg, 0, 1e6, "a drift from 0 to 1e6 Hz/min", &p.drift_max) !=
            0)
          return 2;
        p.drift_max /= 60.0;
        break;
      case 'w':
        if (nv_option_number(prog, x, arg, 0, kMaxSpread, "a width from 0 to 1000 Hz",
                             &p.spread_hz) != 0)
          return 2;
        break;
      case 'C':
        p.snr_average = 0;
        break;
      case 'T':
        if (std::strlen(arg) != 6) {
          std::fprintf(stderr, "%s: -T expects 6 digits (HHMMSS), got '%s'\n", prog, arg);
          return 2;
        }
        std::memcpy(f->stamp, arg, 7);
        f->stamp_given = 1;
        break;
      case 'i':
        f->iq = 1;
        break;
      case 'Z':
        if (nv_option_number(prog, x, arg, 0, 1e6, "a threshold from 0 to 1e6 sigmas",
                             &f->wide_sigma) != 0)
          return 2;
        break;
      case 'S':
        if (!count_in(prog, x, arg, &f->wide_max_freqs)) return 2;
        break;
      case 'p':
        if (nv_parse_protocols(arg, &p.protocols, prog) != 0) return 2;
        break;
      case 'D':
        p.diagnostics = 1;
        break;
      case 'v':
        std::printf("%s %s - %s\n", NV_PROGRAM, NV_VERSION, NV_RELEASE_TAG);
        return 0;
      case 'V':
        std::printf("%s %s\n", NV_PROGRAM, NV_VERSION);
        return 0;
      case 'h':
        print_usage(prog, stdout);
        return 0;
      default:
        break;
    }
  }

  if (!f->path) {
    std::fprintf(stderr, "%s: missing .wav file\n\n", prog);
    print_usage(prog, stderr);
    return 2;
  }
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
  if (!f->stamp_given) {
    // The clock read once as UTC; a clock that cannot be converted shows zeros.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[40] = "000000";
    if (gmtime_r(&now, &utc))
      std::snprintf(text, sizeof text, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::memcpy(f->stamp, text, 6);
    f->stamp[6] = '\0';
  }
  return -1;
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
    std::fprintf(out, "%s %3.0f %5.1f %+8.1f %s %s : %s%s%s%s\n", stamp, s->snr, s->dt, s->freq,
                 name, sub, call, sep, loc, mark);
  else
    std::fprintf(out, "%s %3.0f %4.1f %4.0f %s %s : %s%s%s%s\n", stamp, s->snr, s->dt, s->freq,
                 name, sub, call, sep, loc, mark);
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
  nv_clean_report cr;
  if (q)
    nv_clean_iq(i, q, got, s.rate, &cr);
  else
    nv_clean_real(i, got, s.rate, &cr);
  add_report(&s.total, cr, first);
  if (got < n || (s.count >= 0 && first + got >= s.count))
    nv_clean_print(stderr, NV_PROGRAM, &s.total);
  return got;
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
  front_source src;
  src.f = f;
  iq_data iq{};
  wav_data wav{};
  // Streams are read window by window; one whose header gives no length is
  // read whole first.
  if (f->iq) {
    iq_info info{};
    if (iq_open(f->path, 0, &info, &src.iq) != 0) {
      std::fprintf(stderr, "%s: failed to read '%s' as I/Q\n", NV_PROGRAM, f->path);
      return 1;
    }
    if (info.frames < 0) {
      const int rc = iq_read_all(src.iq, &iq);
      iq_close(src.iq);
      src.iq = nullptr;
      if (rc != 0) {
        std::fprintf(stderr, "%s: failed to read '%s' as I/Q\n", NV_PROGRAM, f->path);
        return 1;
      }
      info.frames = iq.count;
      src.i = iq.i;
      src.q = iq.q;
    }
    if (p.diagnostics)
      std::fprintf(stderr, "I/Q file: %s (%d Hz, %d-bit, %ld samples = %.1f s)\n", f->path,
                   static_cast<int>(info.rate), static_cast<int>(info.bits),
                   static_cast<long>(info.frames),
                   static_cast<double>(info.frames) / static_cast<double>(info.rate));
    if (!rate_accepted(info.rate, f->path)) {
      iq_free(&iq);
      return 1;
    }
    src.count = static_cast<long>(info.frames);
    src.rate = info.rate;
  } else {
    wav_info info{};
    if (wav_open(f->path, 0, &info, &src.wav) != 0) {
      std::fprintf(stderr, "%s: failed to read '%s'\n", NV_PROGRAM, f->path);
      return 1;
    }
    if (info.frames < 0) {
      const int rc = wav_read_all(src.wav, &wav);
      wav_close(src.wav);
      src.wav = nullptr;
      if (rc != 0) {
        std::fprintf(stderr, "%s: failed to read '%s'\n", NV_PROGRAM, f->path);
        return 1;
      }
      info.frames = wav.count;
      src.i = wav.samples;
    }
    if (p.diagnostics)
      std::fprintf(stderr, "File: %s (%d Hz, %d channel(s), %d-bit, %ld samples = %.1f s)\n",
                   f->path, static_cast<int>(info.rate), static_cast<int>(info.channels),
                   static_cast<int>(info.bits), static_cast<long>(info.frames),
                   static_cast<double>(info.frames) / static_cast<double>(info.rate));
    if (!rate_accepted(info.rate, f->path)) {
      wav_free(&wav);
      return 1;
    }
    src.count = static_cast<long>(info.frames);
    src.rate = info.rate;
  }
  // A wideband window allocates and frees a whole-window spectrum and the
  // scan's rows, hundreds of MB each; they are kept for the next window.
  if (p.tol > 1000) nv_keep_freed_memory();
  const nv_window_io io{source_read, source_decode, &src};
  nv_spot_list list{};
  const int n = NV_FAMILY_NS::nv_decode_windows(
      src.count, src.rate, f->iq, &p, &io,
      nv_window_spots(&p, nv_wide_max_freqs(&p, src.count, src.rate, f->wide_max_freqs)), &list);
  iq_free(&iq);
  wav_free(&wav);
  if (n == -2) {
    nv_spot_list_free(&list);
    std::fprintf(stderr, f->iq ? "%s: failed to read '%s' as I/Q\n" : "%s: failed to read '%s'\n",
                 NV_PROGRAM, f->path);
    return 1;
  }
  if (n < 0) {
    nv_spot_list_free(&list);
    std::fprintf(stderr,
                 "%s: '%s' could not be processed (shorter than one Op%g chip, or out of memory)\n",
                 NV_PROGRAM, f->path, p.mode);
    return 1;
  }
  if (n == 0) {
    nv_spot_list_free(&list);
#if NV_FAMILY_OPERA
    std::fprintf(stderr, "%s: no OPERA spot found (Op%g, carrier %.0f +/- %.0f Hz)\n", NV_PROGRAM,
                 p.mode, p.freq, p.tol);
#else
    std::fprintf(stderr, "%s: no NOLVA spot found (Op%g, carrier %.0f +/- %.0f Hz)\n", NV_PROGRAM,
                 p.mode, p.freq, p.tol);
#endif
    return 1;
  }
  for (int k = 0; k < list.count; ++k)
    nv_print_spot(stdout, f->stamp, &list.spots[k], p.mode, f->iq);
  nv_spot_list_free(&list);
  return 0;
}

int nv_front_main(int argc, char** argv) {
  nv_front f;
  const int rc = nv_front_parse(argc, argv, &f);
  if (rc >= 0) return rc;
  return nv_front_decode(&f);
}

}  // namespace NV_FAMILY_NS
