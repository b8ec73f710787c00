#include "monitor/nvmon_cli.h"

#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "common/nvclean.h"
#include "common/nvprint.h"
#include "common/wavread.h"
#include "frontend/nvcli.h"
#include "frontend/nvcli_params.h"
#include "monitor/nvmon_grab.h"
#include "nolva/nolva.h"
#include "opera/nvcdeep.h"
#include "pi4/pi4pipe.h"
#include "record/nvrecord_cli.h"
#include "record/nvtime.h"

namespace {

const char kVersion[] = "1.0.0-rc.1";
const char kReleaseTag[] = "first light";
const char kProgram[] = "nvmon";

constexpr int kAllFamilies = NV_FAMILY_OPERA_BIT | NV_FAMILY_NOLVA_S_BIT |
                             NV_FAMILY_NOLVA_L_BIT | NV_FAMILY_PI4_BIT;
constexpr int kKeyedFamilies = NV_FAMILY_OPERA_BIT | NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT;
constexpr double kOokChip = 0.128;    // Op05 chip, s (NOLVA's timing)
constexpr double kStepSeconds = 15.0; // step of NOLVA and PI4, and of OPERA Op05
constexpr double kPi4Symbol = 1.0 / 6.0;
constexpr double kPi4Guard = 0.5;     // s
constexpr int kGuardChips = 4;
constexpr int kBlock = 4096;          // sample frames read at a time
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 1000000;
constexpr char kFreqText[] = "a frequency from -1e9 to 1e9 Hz";
constexpr char kTolText[] = "a half-width from 0 to 1e9 Hz";

// Ids of nvmon's own long options.
constexpr int kOptGrab = NV_CLI_LONG_ID + 120;
constexpr int kOptKeep = NV_CLI_LONG_ID + 121;
constexpr int kOptReopen = NV_CLI_LONG_ID + 122;
constexpr int kOptStatus = NV_CLI_LONG_ID + 123;

// The -c tokens, in the order given; turned into per-family lists after the
// scan, when the families are known.
char g_tokens[NVMON_KNOWN_MAX][NVMON_KNOWN_TOKEN + 1];
int g_token_count = 0;
nvc_known g_known[NVMON_KNOWN_MAX];      // OPERA deep-search entries
char g_calls[NVMON_KNOWN_MAX][12];       // texts for -k (NOLVA, PI4)

// The options, in the order of the help.
const nv_cli_option kOptions[] = {
    {.letter = 'p',
     .kind = NV_CLI_TEXT,
     .arg = "LIST",
     .help = "Families decoded, comma-separated: opera, nvs (NOLVA\n"
             "short), nvl (NOLVA long), nolva (both), pi4, all\n"
             "(default all)"},
    {.letter = 'm',
     .kind = NV_CLI_TEXT,
     .arg = "MODE",
     .help = "OPERA sub-mode: 05 (=0.5), 1, 2, 4, 8, 16, 32 (default 05)"},
    nv_cli_param_row('f', "OPERA and NOLVA carrier frequency, Hz (default 1500)"),
    nv_cli_param_row('t',
                     "OPERA and NOLVA frequency search half-width, Hz\n"
                     "(default 200; above 1000 the whole band is scanned)"),
    {.letter = 'q',
     .kind = NV_CLI_REAL,
     .arg = "FREQ",
     .lo = -1e9,
     .hi = 1e9,
     .what = kFreqText,
     .help = "PI4 carrier frequency, Hz (default 800)"},
    {.letter = 'Q',
     .kind = NV_CLI_REAL,
     .arg = "TOL",
     .lo = 0,
     .hi = 1e9,
     .what = kTolText,
     .help = "PI4 frequency search half-width, Hz (default 150)"},
    {.letter = 'c',
     .kind = NV_CLI_TEXT,
     .arg = "CALLS",
     .help = "Known callsigns: comma-separated list, or a file (one or\n"
             "more per line, '#' comments): the OPERA deep search looks\n"
             "for each (such spots are marked ' *'), and -k keeps them"},
    nv_cli_param_row('k', "Report only callsigns of the -c list"),
    nv_cli_param_row('N', "No OPERA deep search (keep -c for -k only)"),
    nv_cli_param_row('F', "Deep search: accepted false alarms per window (default 1e-4)"),
    nv_cli_param_row('L', "OPERA list-decoder depth (default 32; 1 = most conservative)"),
    nv_cli_param_row('M', "OPERA: least lead over the CRC twins, noise units (default 15)"),
    nv_cli_param_row('G',
                     "NOLVA: least lead of an OSD frame over the next codeword\n"
                     "(default 2)"),
    nv_cli_param_row('O',
                     "OFF-chip consistency limit, noise units (default 0.6,\n"
                     "0 disables)"),
    nv_cli_param_row('P', "Keep callsigns that fail the ITU-structure plausibility check"),
    nv_cli_param_row('r',
                     "Largest frequency drift searched, Hz/min (default: about\n"
                     "+/- 1/T over a frame)"),
    nv_cli_param_row('w', "Spread mode: chip energy summed over WIDTH Hz (default 0)"),
    nv_cli_param_row('C', "SNR = carrier power while keyed ON (default: frame average)"),
    {.letter = 'R',
     .kind = NV_CLI_TEXT,
     .arg = "RATE",
     .help = "INPUT is raw 16-bit little-endian mono PCM at RATE Hz"},
    {.letter = 'T',
     .kind = NV_CLI_TEXT,
     .arg = "HHMMSS",
     .help = "UTC time of the stream's first sample, for a recording\n"
             "(default: the clock when the first sample arrives)"},
    NV_RECORD_CLI_START("UTC of the stream's first sample, ISO 8601\n"
                        "(2026-12-21T12:00:00Z), for a recording (default: the\n"
                        "clock when the first sample arrives)"),
    NV_RECORD_CLI_COMMON,
    {.name = "grab",
     .kind = NV_CLI_TEXT,
     .arg = "DIR",
     .help = "Every 10 minutes a waterfall of the last 10 minutes into\n"
             "DIR, named by its UTC start (nvmon_YYYYMMDD_HHMMSS.png)",
     .id = kOptGrab},
    {.name = "keep",
     .kind = NV_CLI_INT,
     .arg = "N",
     .lo = 0,
     .hi = 1000000,
     .what = "a count from 0 to 1000000",
     .help = "Keep the newest N grabs, remove older ones (default 0: all)",
     .id = kOptKeep},
    {.name = "reopen",
     .help = "At the end of the stream open INPUT again and go on with\n"
             "the next writer's stream (a FIFO; not -)",
     .id = kOptReopen},
    {.name = "status",
     .kind = NV_CLI_REAL,
     .arg = "SECONDS",
     .lo = 1,
     .hi = 86400,
     .what = "a period from 1 to 86400 s",
     .help = "Every SECONDS of audio a status line on stderr: audio time,\n"
             "spots, level (dBFS RMS), samples at full scale, overruns",
     .id = kOptStatus},
    nv_cli_param_row('D', "Diagnostic mode: every window and all diagnostics on stderr"),
    {.letter = 'v', .kind = NV_CLI_VERSION, .help = "Prints \"{version}\" and exits"},
    {.letter = 'V', .kind = NV_CLI_VERSION_NUMBER, .help = "Prints the version number and exits"},
    {.letter = 'h', .kind = NV_CLI_HELP, .help = "Prints this help and exits"},
    {.name = "version", .kind = NV_CLI_VERSION, .id = NV_CLI_LONG_ID + 200},
    {.name = "help", .kind = NV_CLI_HELP, .id = NV_CLI_LONG_ID + 201},
};

const nv_cli_program kCli = {
    kProgram,         kVersion,
    kReleaseTag,      "missing input (a file, a FIFO or - for standard input)",
    kOptions,         static_cast<int>(sizeof kOptions / sizeof kOptions[0]),
    nvmon_print_usage};

// -p: comma-separated family names.
int parse_families(const char* text, int* mask, const char* prog) {
  static const nv_cli_name kNames[] = {{"opera", NV_FAMILY_OPERA_BIT},
                                       {"classic", NV_FAMILY_OPERA_BIT},
                                       {"nvs", NV_FAMILY_NOLVA_S_BIT},
                                       {"nvl", NV_FAMILY_NOLVA_L_BIT},
                                       {"nolva", NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT},
                                       {"pi4", NV_FAMILY_PI4_BIT},
                                       {"all", kAllFamilies}};
  return nv_cli_name_list(prog, text, kNames, static_cast<int>(std::size(kNames)),
                          "%s: unknown family '%.*s' (opera, nvs, nvl, nolva, pi4, all)\n", mask);
}

// True when `tok`, cut as the table cuts it, is in the token table already
// (in any case): a callsign listed again counts once toward the limit.
bool listed(const char* tok) {
  char cut[sizeof g_tokens[0]];
  std::snprintf(cut, sizeof cut, "%s", tok);
  for (int k = 0; k < g_token_count; ++k) {
    const char* t = g_tokens[k];
    std::size_t i = 0;
    while (t[i] && std::toupper(static_cast<unsigned char>(t[i])) ==
                       std::toupper(static_cast<unsigned char>(cut[i])))
      ++i;
    if (t[i] == '\0' && cut[i] == '\0') return true;
  }
  return false;
}

// Appends one callsign of a -c list to the token table.
int take_token(void* user, const char* tok) {
  const char* prog = static_cast<const char*>(user);
  if (listed(tok)) return 0;
  if (g_token_count >= NVMON_KNOWN_MAX) {
    nv_cli_too_many(prog, NVMON_KNOWN_MAX);
    return -1;
  }
  std::snprintf(g_tokens[g_token_count], sizeof g_tokens[0], "%s", tok);
  ++g_token_count;
  return 0;
}

// The tokens into the OPERA entries and the -k texts. Returns the number of
// callsigns that some selected family accepted.
int build_known(nvmon_options* o, const char* prog) {
  int opera = 0, calls = 0, accepted = 0;
  const bool want_opera = o->families & NV_FAMILY_OPERA_BIT;
  const bool want_text = o->families & ~NV_FAMILY_OPERA_BIT;
  for (int k = 0; k < g_token_count; ++k) {
    const char* tok = g_tokens[k];
    bool ok = false;
    if (want_opera) {
      if (nvc_known_init(tok, &g_known[opera]) == 0) {
        ++opera;
        ok = true;
      } else {
        std::fprintf(stderr, "%s: '%s' cannot be encoded in OPERA, ignored\n", prog, tok);
      }
    }
    if (want_text && nv_cli_call_text(prog, tok, g_calls[calls]) == 0) {
      ++calls;
      ok = true;
    }
    if (ok) ++accepted;
  }
  o->params.known = opera ? g_known : nullptr;
  o->params.known_count = opera;
  o->params.known_calls = calls ? g_calls : nullptr;
  o->params.known_calls_count = calls;
  return accepted;
}

// The options that only set a flag or a number: the decoding parameters'
// and the PI4 search. Returns false for the others.
bool apply_setting(nvmon_options* o, const nv_cli_value& v) {
  if (nv_cli_param_option(&o->params, &v)) return true;
  switch (v.id) {
    case 'q': o->pi4_freq = v.number; return true;
    case 'Q': o->pi4_tol = v.number; return true;
    default: return false;
  }
}

// One option of the scan. Returns -1 to go on, or the exit status 2.
int apply_option(void* user, const nv_cli_value* value) {
  nvmon_options* o = static_cast<nvmon_options*>(user);
  const nv_cli_value& v = *value;
  if (apply_setting(o, v)) return -1;
  if (const int r = nv_record_cli_apply(value, &o->rec); r != 0) return r > 0 ? -1 : 2;
  bool ok = true;
  switch (v.id) {
    case kOptGrab:
      o->grab = v.text;
      break;
    case kOptKeep:
      o->keep = static_cast<int>(v.number);
      break;
    case kOptReopen:
      o->reopen = 1;
      break;
    case kOptStatus:
      o->status_s = v.number;
      break;
    case 'p':
      ok = parse_families(v.text, &o->families, v.prog) == 0;
      break;
    case 'm':
      ok = nv_cli_mode_arg(v.prog, v.text, 1, &o->params.mode) == 0;
      break;
    case 'c':
      ok = nv_cli_read_list(v.prog, v.text, NV_CLI_LIST_WHOLE, take_token,
                            const_cast<char*>(v.prog)) == 0;
      break;
    case 'R': {
      long r = 0;
      ok = nv_cli_whole(v.text, kMinRate, kMaxRate, &r) == 0;
      if (!ok)
        std::fprintf(stderr, "%s: -R expects a sample rate in Hz (%d to %d), got '%s'\n", v.prog,
                     kMinRate, kMaxRate, v.text);
      o->raw_rate = static_cast<int>(r);
      break;
    }
    case 'T': {
      char stamp[7];
      ok = nv_cli_stamp_arg(v.prog, v.text, 1, stamp) == 0;
      if (ok) o->start_s = nv_cli_stamp_seconds(stamp);
      o->start_given = ok;
      break;
    }
    default:
      break;
  }
  return ok ? -1 : 2;
}

// The checks after the scan: the known list for the families chosen, the
// list depth, the PI4 search. Returns -1 to go on, or the exit status 2.
int finish_options(nvmon_options* o, const char* prog) {
  nv_params& p = o->params;
  o->known_count = build_known(o, prog);
  if (p.known_only && o->known_count == 0) {
    std::fprintf(stderr, "%s: -k needs a list of known callsigns (-c)\n", prog);
    return 2;
  }
  if (p.list_depth < 1) p.list_depth = 1;
  p.pi4_freq = o->pi4_freq;
  p.pi4_tol = o->pi4_tol;
  // Standard input, once ended, cannot be opened again.
  if (o->reopen && o->path && std::strcmp(o->path, "-") == 0) {
    std::fprintf(stderr, "%s: --reopen needs a FIFO or a file, not - (standard input)\n", prog);
    return 2;
  }
  // --start gives the stamps' time of day too (over -T).
  if (o->rec.start_given) {
    o->start_s = std::fmod(o->rec.start, 86400.0);
    o->start_given = 1;
  }
  return -1;
}

// The signal (SIGINT, SIGTERM, SIGHUP) that ended the stream, 0 while none:
// the reading stops there, even while it waits for input, what was read is
// decoded and the status given as at the end of the stream. A second signal
// ends the program at once.
volatile sig_atomic_t g_stop = 0;

void on_stop(int sig) {
  g_stop = sig;
  signal(sig, SIG_DFL);
}

// Without SA_RESTART, so that a read waiting for a stalled writer returns.
void catch_stop() {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  wav_stop_on(&g_stop);
}

// A PI4 spot under -k: its callsign (or locator message) must be listed.
bool pi4_listed(const nv_spot& s, const nv_params& p) {
  for (int k = 0; k < p.known_calls_count; ++k)
    if (std::strncmp(p.known_calls[k], s.call, 12) == 0) return true;
  return false;
}

struct run_state {
  const nvmon_options* opt;
  nvmon_record* record;
  bool record_failed;       // the log or a grab could not be written
  long printed;
  nv_clean_report cleaned;  // the whole stream's, positions from its first sample
  nv_clean_report shown;    // what the first notices said
};

// Notes the repairs of `r`, found in samples that start at sample `at` of
// the stream. The first repair of each kind is reported at once (a monitor
// may never end), the totals at the end.
void note_repairs(run_state* rs, const nv_clean_report& r, int64_t at) {
  nv_clean_report& all = rs->cleaned;
  nv_clean_report first{0, -1, 0, -1, all.rate};
  // One kind of repair: counted, and noticed at once the first time.
  const auto add = [&](long found, long pos, long& total, long& first_pos, long& notice,
                       long& notice_pos, long& shown) {
    if (found <= 0) return;
    if (total == 0) {
      first_pos = static_cast<long>(at + pos);
      notice = shown = found;
      notice_pos = first_pos;
    }
    total += found;
  };
  add(r.nonfinite, r.first_nonfinite, all.nonfinite, all.first_nonfinite, first.nonfinite,
      first.first_nonfinite, rs->shown.nonfinite);
  add(r.blanked, r.first_blanked, all.blanked, all.first_blanked, first.blanked,
      first.first_blanked, rs->shown.blanked);
  nv_clean_print(stderr, kProgram, &first);
}

// The stream cleaned with the samples around each block in view: a block is
// held back by `hold` samples, and cleaned together with the `hold` samples
// passed on before it and the block after it, so that a burst at a block's
// end is judged as one within the stream. Passes on what is cleaned.
class stream_cleaner {
 public:
  stream_cleaner(run_state* rs, int rate)
      : rs_(rs), rate_(rate), hold_(std::max<long>(64, rate / 8)) {}
  // Takes `n` new samples; returns the cleaned samples ready (in out()).
  long take(const double* x, long n) { return clean(x, n, false); }
  // The end of the stream: the held samples.
  long finish() { return clean(nullptr, 0, true); }
  const double* out() const { return buf_.data() + before_; }

 private:
  long clean(const double* x, long n, bool end) {
    // buf_: context passed on already, then the held samples, then the new.
    const long ctx = static_cast<long>(done_.size());
    raw_.insert(raw_.end(), x, x + n);
    buf_.assign(done_.begin(), done_.end());
    buf_.insert(buf_.end(), raw_.begin(), raw_.end());
    const long m = static_cast<long>(buf_.size());
    const long ready = end ? m - ctx : std::max(0L, m - ctx - hold_);
    if (ready == 0) return 0;
    const int more = (ctx > 0 ? NV_CLEAN_MORE_BEFORE : 0) | (end ? 0 : NV_CLEAN_MORE_AFTER);
    nv_clean_report r{};
    if (nv_clean_real_part(buf_.data(), m, rate_, more, &r) != 0) return -1;
    // The repairs among the samples passed on now: the held ones are judged
    // again with the next block.
    nv_clean_report mine{0, -1, 0, -1, rate_};
    for (long k = 0; k < ready; ++k) {
      const double was = raw_[static_cast<std::size_t>(k)];
      if (!std::isfinite(was)) {
        if (mine.nonfinite++ == 0) mine.first_nonfinite = k;
      } else if (was != 0 && buf_[static_cast<std::size_t>(ctx + k)] == 0) {
        if (mine.blanked++ == 0) mine.first_blanked = k;
      }
    }
    note_repairs(rs_, mine, passed_);
    passed_ += ready;
    raw_.erase(raw_.begin(), raw_.begin() + ready);
    // The context of the next call: the last `hold_` samples passed on.
    const long keep = std::min<long>(hold_, ctx + ready);
    done_.assign(buf_.begin() + (ctx + ready - keep), buf_.begin() + (ctx + ready));
    before_ = ctx;
    return ready;
  }

  run_state* rs_;
  int rate_;
  long hold_;
  int64_t passed_ = 0;
  std::vector<double> raw_;   // held samples, as read
  std::vector<double> done_;  // the last samples passed on, cleaned
  std::vector<double> buf_;   // the last call's samples, cleaned
  long before_ = 0;           // context samples at the start of buf_
};

int emit_line(void* user, const nv_spot* s) {
  run_state* rs = static_cast<run_state*>(user);
  const nvmon_options& o = *rs->opt;
  if (s->family == NV_FAMILY_PI4_BIT && o.params.known_only && !pi4_listed(*s, o.params)) return 0;
  // The stamp is the second of the frame's start as the line prints its DT
  // (19.97 s is "20.0" and stamped in second 20, not 19).
  char dt[32];
  std::snprintf(dt, sizeof dt, "%.1f", s->dt);
  char stamp[7];
  nv_cli_stamp_at(o.start_s + std::strtod(dt, nullptr), stamp);
  if (!rs->record->spot(*s, o.params.mode, stamp)) {
    rs->record_failed = true;
    return -1;
  }
  ++rs->printed;
  // A signal may interrupt a write to a full pipe; the rest is written on.
  while (std::fflush(stdout) != 0) {
    if (errno != EINTR) return -1;
    std::clearerr(stdout);
  }
  return 0;
}

// The input: a WAV stream through the sequential reader, or raw PCM.
struct input {
  FILE* raw = nullptr;
  bool raw_owned = false;
  wav_stream* wav = nullptr;
  int64_t pos = 0;
  int rate = 0;
  std::vector<unsigned char> bytes;

  ~input() {
    if (raw && raw_owned) std::fclose(raw);
    if (wav) wav_close(wav);
  }

  // Up to `n` sample frames into x; the number read, 0 at the end, -1 on error.
  long read(double* x, long n) {
    if (wav) {
      const int64_t got = wav_read_range(wav, pos, n, x);
      if (got > 0) pos += got;
      return static_cast<long>(got);
    }
    bytes.resize(static_cast<size_t>(2 * n));
    size_t got = 0;
    for (;;) {
      got += std::fread(bytes.data() + 2 * got, 2, static_cast<size_t>(n) - got, raw);
      if (got == static_cast<size_t>(n) || !std::ferror(raw) || errno != EINTR) break;
      // Interrupted while waiting: the stop signal ends the reading here.
      std::clearerr(raw);
      if (g_stop) break;
    }
    for (size_t k = 0; k < got; ++k) {
      const int16_t v =
          static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
      x[k] = v / 32768.0;
    }
    if (got == 0 && std::ferror(raw)) return -1;
    return static_cast<long>(got);
  }
};

// Opens the input: 0, or -1 after the message (none when the stop signal
// ended the wait for a FIFO's writer).
int open_input(const nvmon_options& o, input* in, int* bits, int* channels) {
  const bool std_in = std::strcmp(o.path, "-") == 0;
  if (o.raw_rate > 0) {
    // Opening a FIFO waits for its writer; the stop signal ends the wait.
    in->raw = std_in ? stdin : std::fopen(o.path, "rb");
    in->raw_owned = !std_in;
    if (!in->raw) {
      if (g_stop) return -1;
      std::fprintf(stderr, "%s: failed to open '%s': %s\n", kProgram, o.path, std::strerror(errno));
      return -1;
    }
    in->rate = o.raw_rate;
    *bits = 16;
    *channels = 1;
    return 0;
  }
  wav_info info{};
  if (wav_open(o.path, 0, &info, &in->wav) != 0) {
    in->wav = nullptr;
    if (g_stop) return -1;
    std::fprintf(stderr, "%s: failed to read '%s'\n", kProgram, o.path);
    return -1;
  }
  if (info.rate < kMinRate || info.rate > kMaxRate) {
    std::fprintf(stderr, "%s: '%s': %lu Hz is outside the rates nvmon decodes (%d to %d Hz)\n",
                 kProgram, o.path, nv_rate_hz(info.rate), kMinRate, kMaxRate);
    return -1;
  }
  in->rate = info.rate;
  *bits = info.bits;
  *channels = info.channels;
  return 0;
}

void describe_families(const nvmon_options& o, FILE* f) {
  const char* sep = "";
  if (o.families & NV_FAMILY_OPERA_BIT) {
    std::fprintf(f, "OPERA Op%g %.0f +/- %.0f Hz", o.params.mode, o.params.freq, o.params.tol);
    sep = ", ";
  }
  if (o.families & (NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT)) {
    const int nv = o.families & (NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT);
    std::fprintf(f, "%sNOLVA%s %.0f +/- %.0f Hz", sep,
                 nv == NV_FAMILY_NOLVA_S_BIT ? "-S" : (nv == NV_FAMILY_NOLVA_L_BIT ? "-L" : ""),
                 o.params.freq, o.params.tol);
    sep = ", ";
  }
  if (o.families & NV_FAMILY_PI4_BIT)
    std::fprintf(f, "%sPI4 %.0f +/- %.0f Hz", sep, o.pi4_freq, o.pi4_tol);
}

// The help text around the option rows.
const char kHelpInput[] = R"(
INPUT is a WAV stream as arecord or sox write it into a pipe (any
integer PCM), a WAV file or a FIFO; - reads standard input. With -R it
is raw 16-bit little-endian mono PCM (arecord -t raw, rtl_fm).

Options:
)";

const char kHelpOutput[] = R"(
Output (stdout): one flushed line per transmission, printed once, as soon
as it has been received:
  OPERA, NOLVA: HHMMSS SNR   DT   DF MODE SUB : CALLSIGN [LOCATOR] [*]
  PI4:          HHMMSS SNR   DT   DF : MESSAGE
as kerrad, nolvad and zintad print them, except that HHMMSS is the UTC
time of the frame's start and DT counts seconds from the first sample.

Windows: every 15 s (OPERA: every 30 x MODE s) each family decodes the
latest stretch of audio: one frame + the step + 12 chips (PI4: + 1.5 s),
47.1 s for OPERA Op05, 57.6 s for NOLVA, 40.8 s for PI4. A frame is
printed at most one step and 1 s after its end; a NOLVA-S frame up to
11 s later still (it waits for a window that would also hold a NOLVA-L
frame starting with it). At the end of the stream the rest is decoded,
frames cut off by the end included. A first SIGINT (Ctrl-C), SIGTERM or
SIGHUP ends the stream there in the same way, even while the input waits.

Examples:
)";

}  // namespace

void nvmon_print_usage(const char* prog, FILE* o) {
  std::fprintf(o, "nvmon %s - %s - live monitor: OPERA, NOLVA and PI4 (NOLVA Console)\n", kVersion,
               kReleaseTag);
  std::fprintf(o, "\nUsage: %s [options] INPUT\n", prog);
  std::fputs(kHelpInput, o);
  nv_cli_print_options(&kCli, o);
  std::fputs(kHelpOutput, o);
  std::fprintf(o, "  arecord -q -f S16_LE -r 12000 -c 1 -t wav | %s -\n", prog);
  std::fprintf(o, "  rtl_fm -M usb -f 144.49M -s 12000 | %s -R 12000 -p pi4 -\n", prog);
  std::fprintf(o, "  %s -T 190500 -c G4XYZ,DL1ABC recording.wav\n", prog);
  std::fputs("\nExit status: 0 at the end of the stream (spots or none), 1 read or write error,\n"
             "2 usage error.\n", o);
}

void nvmon_print_spot(FILE* out, const char* stamp, const nv_spot* s, double mode) {
  char call[sizeof s->call + 1];
  std::snprintf(call, sizeof call, "%.*s", static_cast<int>(sizeof s->call), s->call);
  char loc[sizeof s->locator + 1];
  std::snprintf(loc, sizeof loc, "%.*s", static_cast<int>(sizeof s->locator), s->locator);
  if (s->family == NV_FAMILY_PI4_BIT) {
    std::fprintf(out, "%s %3.0f %4.1f %4.0f : %s%s%s\n", stamp, nv_snr_shown(s->snr), s->dt, s->freq, call,
                 call[0] ? "" : "/", call[0] ? "" : loc);
    return;
  }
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
  std::fprintf(out, "%s %3.0f %4.1f %4.0f %s %s : %s%s%s%s\n", stamp, nv_snr_shown(s->snr), s->dt, s->freq,
               name, sub, call, loc[0] ? " " : "", loc, s->deep ? " *" : "");
}

int nvmon_parse(int argc, char** argv, const nvmon_decoders* dec, nvmon_options* o) {
  *o = nvmon_options{};
  dec->params_default(&o->params);
  o->families = kAllFamilies;
  o->pi4_freq = 800;
  o->pi4_tol = 150;
  g_token_count = 0;
  const int st = nv_cli_parse(&kCli, argc, argv, apply_option, o, &o->path);
  if (st >= 0) return st;
  return finish_options(o, nv_cli_prog(&kCli, argc, argv));
}

// Candidates a keyed-frame window refines: the command line's budget (30 by
// default) per frame length of start times searched. The file decoders
// spend that budget on a whole recording; a window searches only S + G s of
// starts, and the full budget there would be spent on the chip-shifted
// sidelobes of the strongest frames near it, at a cost that leaves no room
// for real time.
int window_candidates(const nv_params& p, double start_range, double frame) {
  return std::max(1, static_cast<int>(std::lround(p.max_candidates * start_range / frame)));
}

int nvmon_families(const nvmon_options* o, const nvmon_decoders* dec, nvmon_family* out) {
  int n = 0;
  const double guard = kGuardChips * kOokChip;
  if (o->families & NV_FAMILY_OPERA_BIT) {
    nvmon_family& f = out[n++];
    f = nvmon_family{};
    f.name = "OPERA";
    f.decode = dec->opera;
    f.params = o->params;
    f.params.protocols = NV_FAMILY_OPERA_BIT;
    f.chip_s = 0.256 * o->params.mode;
    f.frame_s = 239 * f.chip_s;
    f.short_frame_s = f.frame_s;
    f.step_s = kStepSeconds * 2.0 * o->params.mode;
    f.guard_s = kGuardChips * f.chip_s;
    f.params.max_candidates = window_candidates(o->params, f.step_s + f.guard_s, f.frame_s);
  }
  const int nolva = o->families & (NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT);
  if (nolva) {
    const double t_s = (2 * nv_ncoded(NV_NOLVA_S) + 1) * kOokChip;
    const double t_l = (2 * nv_ncoded(NV_NOLVA_L) + 1) * kOokChip;
    nvmon_family& f = out[n++];
    f = nvmon_family{};
    f.name = "NOLVA";
    f.decode = dec->nolva;
    f.params = o->params;
    f.params.mode = 0.5;
    f.params.protocols = nolva;
    f.chip_s = kOokChip;
    f.frame_s = (nolva & NV_FAMILY_NOLVA_L_BIT) ? t_l : t_s;
    f.short_frame_s = (nolva & NV_FAMILY_NOLVA_S_BIT) ? t_s : t_l;
    f.step_s = kStepSeconds;
    f.guard_s = guard;
    f.params.max_candidates = window_candidates(o->params, f.step_s + f.guard_s, f.frame_s);
    if (nolva == (NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT)) {
      f.hold_short_s = t_l;
      f.short_bit = NV_FAMILY_NOLVA_S_BIT;
    }
  }
  if (o->families & NV_FAMILY_PI4_BIT) {
    nvmon_family& f = out[n++];
    f = nvmon_family{};
    f.name = "PI4";
    f.decode = dec->pi4;
    f.params = o->params;
    f.params.protocols = NV_FAMILY_PI4_BIT;
    f.chip_s = kPi4Symbol;
    f.frame_s = nv_pi4_duration();
    f.short_frame_s = f.frame_s / 0.8;  // PI4 decodes whole transmissions only
    f.step_s = kStepSeconds;
    f.guard_s = kPi4Guard;
  }
  return n;
}

// With --grab: the picture of the band every family searches (PI4: its
// tones), drawn a step, two guards and a NOLVA-S spot's wait after each
// grab's end, when the spots of its last frames are out.
bool start_grabs(const nvmon_options& o, const nvmon_family* fams, int nf, int rate,
                 nvmon_record* record) {
  if (!o.grab) return true;
  double lo = 1e300, hi = -1e300, lag = 0;
  for (int k = 0; k < nf; ++k) {
    const nvmon_family& f = fams[k];
    double a, b;
    if (f.params.protocols & NV_FAMILY_PI4_BIT) {
      a = o.pi4_freq - o.pi4_tol - 117.1875 - 30;
      b = o.pi4_freq + o.pi4_tol + 585.9375 + 30;
    } else {
      const double margin = f.params.tol > 1000 ? 0 : 0.1 * f.params.tol + 3 / f.chip_s;
      a = f.params.freq - f.params.tol - margin;
      b = f.params.freq + f.params.tol + margin;
    }
    lo = std::min(lo, a);
    hi = std::max(hi, b);
    lag = std::max(lag, f.step_s + 2 * f.guard_s + std::max(0.0, f.hold_short_s - f.short_frame_s) + 1);
  }
  return record->picture(rate, lo, hi, std::min(lag, 120.0));
}

namespace {

// The --status line's figures over one period of audio.
struct status_period {
  double sum2 = 0;
  long samples = 0;
  long clipped = 0;  // at full scale, either sign

  void take(const double* x, long n) {
    for (long k = 0; k < n; ++k) {
      sum2 += x[k] * x[k];
      if (std::fabs(x[k]) >= 32767.0 / 32768.0) ++clipped;
    }
    samples += n;
  }
  // One line on stderr, then the next period. Counted in audio time: the
  // same input gives the same lines, and a live input is real time anyway.
  void print(double audio_s, long spots) {
    const double rms = samples > 0 ? std::sqrt(sum2 / samples) : 0;
    const double db = rms > 0 ? 20 * std::log10(rms) : -999.0;
    std::fprintf(stderr, "%s: status %.1f s of audio, %ld spot(s), level %.1f dBFS RMS, %ld at full scale, 0 overruns\n",
                 kProgram, audio_s, spots, db, clipped);
    *this = status_period{};
  }
};

// Reads the stream to its end (or to the stop signal) through the monitor
// and the record. Returns 0; 1 after a read error (what was read before it
// is decoded all the same); -1 when the monitor stopped (memory, standard
// output) or the record failed (rs.record_failed set).
int feed(nvmon_options& o, input& in, nvmon* mon, nvmon_record& record, run_state& rs) {
  std::vector<double> block(kBlock);
  stream_cleaner cleaner(&rs, in.rate);
  // Records and decodes the `ready` samples the cleaner passes on: 0, or -1
  // when that fails.
  const auto pass = [&](long ready) {
    if (ready < 0) return -1;
    const int64_t at = nvmon_samples(mon);
    if (ready > 0 && !record.samples(static_cast<long>(at), cleaner.out(), ready)) {
      std::fprintf(stderr, "%s: out of memory\n", kProgram);
      rs.record_failed = true;
      return -1;
    }
    if (ready > 0 && nvmon_push(mon, cleaner.out(), ready) != 0) return -1;
    if (!record.due(static_cast<double>(at + ready) / in.rate)) {
      rs.record_failed = true;
      return -1;
    }
    return 0;
  };
  bool first = true;
  int status = 0;
  int64_t read = 0;  // samples read (the cleaner holds the last ones back)
  status_period period;
  const int64_t every = o.status_s > 0 ? std::llround(o.status_s * in.rate) : 0;
  while (!g_stop) {
    // The first read asks for one frame, so the clock is read as soon as the
    // stream's first sample is there.
    const long got = in.read(block.data(), first ? 1 : kBlock);
    if (got < 0) {
      std::fprintf(stderr, "%s: '%s': read error after %.1f s\n", kProgram, o.path,
                   static_cast<double>(read) / in.rate);
      status = 1;
      break;
    }
    if (got == 0) break;
    read += got;
    if (first && !o.start_given) {
      const double now = nv_time_now();
      o.start_s = std::fmod(now, 86400.0);
      record.set_start(now);
    }
    first = false;
    if (pass(cleaner.take(block.data(), got)) != 0) return -1;
    if (every > 0) {
      period.take(block.data(), got);
      if (read / every != (read - got) / every)
        period.print(static_cast<double>(read) / in.rate, rs.printed);
    }
  }
  // The samples the cleaner still holds.
  if (pass(cleaner.finish()) != 0) return -1;
  return status;
}

// One stream from its open input to its end: 0 at the end of the stream,
// spots or none; 1 after a read or write error or when memory ran out.
int run_stream(nvmon_options& o, const nvmon_decoders* dec, input& in) {
  nvmon_family fams[3];
  const int nf = nvmon_families(&o, dec, fams);
  nvmon_record record;
  if (!record.begin(o.rec, o.path, o.grab, o.keep) || !start_grabs(o, fams, nf, in.rate, &record))
    return 1;
  run_state rs{&o, &record, false, 0, nv_clean_report{0, -1, 0, -1, in.rate},
               nv_clean_report{0, -1, 0, -1, in.rate}};
  std::unique_ptr<nvmon, void (*)(nvmon*)> mon(nvmon_create(in.rate, fams, nf, emit_line, &rs),
                                               nvmon_destroy);
  if (!mon) {
    std::fprintf(stderr, "%s: out of memory\n", kProgram);
    return 1;
  }
  if (o.params.diagnostics) {
    for (int k = 0; k < nf; ++k)
      std::fprintf(stderr, "%s: window %.1f s every %.1f s\n", fams[k].name,
                   nvmon_window_s(&fams[k]), fams[k].step_s);
  }
  const int fed = feed(o, in, mon.get(), record, rs);
  const double seconds = static_cast<double>(nvmon_samples(mon.get())) / in.rate;
  if (g_stop) std::fprintf(stderr, "%s: stopped after %.1f s of audio\n", kProgram, seconds);
  // What was read is decoded after a read error too.
  const bool failed = (fed < 0 && !rs.record_failed) ||
                      (!rs.record_failed && fed >= 0 && nvmon_finish(mon.get()) != 0);
  if (!rs.record_failed && !record.finish(seconds)) rs.record_failed = true;
  if (rs.record_failed) return 1;
  // Totals, when more was repaired than the first notices said.
  if (rs.cleaned.nonfinite != rs.shown.nonfinite || rs.cleaned.blanked != rs.shown.blanked)
    nv_clean_print(stderr, kProgram, &rs.cleaned);
  if (failed && std::ferror(stdout)) return 1;  // said by the caller
  if (failed) std::fprintf(stderr, "%s: out of memory\n", kProgram);
  const long lost = nvmon_failed_windows(mon.get());
  if (lost > 0)
    std::fprintf(stderr, "%s: %ld window(s) could not be decoded (out of memory)\n", kProgram,
                 lost);
  const int status = failed || lost > 0 || fed != 0 ? 1 : 0;
  if (rs.printed > 0) return status;
  if (nvmon_samples(mon.get()) == 0) {
    std::fprintf(stderr, "%s: '%s' holds no audio\n", kProgram, o.path);
    return status;
  }
  std::fprintf(stderr, "%s: no spot found in %.1f s (", kProgram, seconds);
  describe_families(o, stderr);
  std::fputs(")\n", stderr);
  return status;
}

// Opens the input and runs its stream: the exit status of the stream, or
// -1 when the input could not be opened (the run ends with status 1).
int run_input(nvmon_options& o, const nvmon_decoders* dec, bool first) {
  input in;
  int bits = 0, channels = 0;
  if (open_input(o, &in, &bits, &channels) != 0) {
    if (!g_stop) return -1;
    std::fprintf(stderr, "%s: stopped before any audio\n", kProgram);
    return 0;
  }
  if (o.params.diagnostics)
    std::fprintf(stderr, "Stream: %s (%d Hz, %d channel(s), %d-bit%s)\n", o.path, in.rate,
                 channels, bits, o.raw_rate ? ", raw" : "");
  // A keyed-frame half-width narrower than the search resolves is widened
  // once, with the note under -D.
  if (first && (o.families & kKeyedFamilies)) o.params.tol = nv_search_tol(&o.params);
  if (o.params.diagnostics) {
    std::fputs("Decoding: ", stderr);
    describe_families(o, stderr);
    std::fputs("\n", stderr);
  }
  return run_stream(o, dec, in);
}

}  // namespace

int nvmon_main(int argc, char** argv, const nvmon_decoders* dec) {
  nvmon_options o;
  const int rc = nvmon_parse(argc, argv, dec, &o);
  if (rc >= 0) return rc;

  // Before the input is opened: a FIFO waits there for its writer.
  catch_stop();
  int status = 0;
  for (bool first = true;; first = false) {
    const int st = run_input(o, dec, first);
    if (st > status) status = st;
    if (st < 0) return 1;
    if (!o.reopen || g_stop) return status;
    // The next writer's stream is timed by the clock when it starts.
    o.start_given = 0;
    o.rec.start_given = 0;
  }
}
