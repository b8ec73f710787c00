/*
 * Turns a command line into a test recording and its ground truth. The option table drives
 * nv_cli_parse, which hands values to apply_option; -x freezes the current tx_settings into an
 * nvs_tx, while the recording's options fill the run. What depends on the whole line waits for
 * finish, since -i, -R or -n may come after an -x. nvs_main then writes the recording, and the
 * truth only once that has succeeded. From apply_option to finish, -1 means go on and 0 or more is
 * an exit status, so a plain 0 ends the run.
 */
#include "synth/nvscli.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/nvcall.h"
#include "frontend/nvcli.h"
#include "pi4/pi4dec.h"
#include "synth/nvsrng.h"
#include "synth/nvsynth.h"
#include "synth/outfile.h"

namespace {

const char kVersion[] = "1.0.0-rc.1";
const char kReleaseTag[] = "first light";
const char kProgram[] = "nvsynth";

// Longest recording the readers take: 2^31 - 1 sample frames.
constexpr std::int64_t kMaxFrames = 2147483647;

// Settings that apply to the transmissions added after them.
struct tx_settings {
  int family = NVS_OPERA;
  double mode = 0.5;
  double freq = 0.0;
  // Needed beside freq because 0 Hz is a valid I/Q carrier, so the value alone cannot tell a given
  // frequency from a missing one.
  bool freq_given = false;
  double start = 1.0;
  double snr = -15.0;
  double drift = 0.0;  // Hz/s
  std::string locator;
};

// All that the command line decides. The two paths are borrowed pointers, so their text must
// outlive the run. A null truth_path selects standard output, or standard error when the recording
// itself goes to standard output.
struct run {
  const char* path = nullptr;
  const char* truth_path = nullptr;
  // In command-line order; the index of an entry selects its carrier phase in tx_phase, so
  // reordering the vector before finish would change the recording.
  std::vector<nvs_tx> tx;
  nvs_format fmt{};
  double seconds = -1.0;  // -L; negative: from the transmissions
  bool rate_given = false;
  // Kept apart from fmt.bits, which is 32 for float and for 32-bit integers alike; whether float
  // is allowed is known only after the scan, when -i is settled.
  bool float_given = false;
  bool diagnostics = false;
  char stamp[16] = "";
  bool stamp_given = false;
};

// The options, in the order of the help: the settings of the transmissions
// first, then those of the recording.
const nv_cli_option kOptions[] = {
    {.kind = NV_CLI_HEADING,
     .help = "Transmissions: each -x adds one, with the settings given before it\n"
             "(left to right; a setting holds until it is given again):"},
    {.letter = 'p',
     .kind = NV_CLI_TEXT,
     .arg = "FRAME",
     .help = "opera, nvs (NOLVA short, callsign), nvl (NOLVA long,\n"
             "callsign + locator) or pi4 (default opera)"},
    {.letter = 'm',
     .kind = NV_CLI_TEXT,
     .arg = "MODE",
     .help = "OPERA sub-mode: 05 (=0.5), 1, 2, 4, 8, 16, 32 (default 05)"},
    {.letter = 'f',
     .kind = NV_CLI_REAL,
     .arg = "FREQ",
     .lo = -1e9,
     .hi = 1e9,
     .what = "a frequency from -1e9 to 1e9 Hz",
     .help = "Carrier frequency, Hz (default 1500, PI4 800 = tone 0 +\n"
             "117.1875 Hz; with -i relative to the I/Q center, default 0,\n"
             "negative below it)"},
    {.letter = 'd',
     .kind = NV_CLI_REAL,
     .arg = "START",
     .lo = -1e9,
     .hi = 1e9,
     .what = "a start from -1e9 to 1e9 s",
     .help = "Start of the transmission, s from the file start (default 1;\n"
             "may be negative or run past the end)"},
    {.letter = 's',
     .kind = NV_CLI_REAL,
     .arg = "SNR",
     .lo = -100,
     .hi = 100,
     .what = "an SNR from -100 to 100 dB",
     .help = "SNR in dB in 2500 Hz (default -15); OPERA and NOLVA: average\n"
             "power over the frame, as the decoders report it (-C: ON power)"},
    {.letter = 'r',
     .kind = NV_CLI_REAL,
     .arg = "DRIFT",
     .lo = -1e6,
     .hi = 1e6,
     .what = "a drift from -1e6 to 1e6 Hz/min",
     .help = "Linear frequency drift, Hz/min (default 0)"},
    {.letter = 'l',
     .kind = NV_CLI_TEXT,
     .arg = "LOC",
     .help = "Locator of NOLVA-L transmissions (4 or 6 characters)"},
    {.letter = 'x',
     .kind = NV_CLI_TEXT,
     .arg = "MESSAGE",
     .help = "Adds a transmission: a callsign (OPERA, NOLVA) or a PI4\n"
             "text of at most 8 characters (0-9, A-Z, space, /)"},
    {.kind = NV_CLI_HEADING, .help = "Recording:"},
    {.letter = 'L',
     .kind = NV_CLI_REAL,
     .arg = "SECONDS",
     .lo = 0,
     .hi = 1e10,
     .what = "a length from 0 to 1e10 s",
     .help = "Length (default: 2 s after the end of the last transmission;\n"
             "60 s without any)"},
    {.letter = 'R',
     .kind = NV_CLI_TEXT,
     .arg = "RATE",
     .help = "Sample rate, Hz (default 12000; with -i 48000)"},
    {.letter = 'b',
     .kind = NV_CLI_TEXT,
     .arg = "BITS",
     .help = "8, 16, 24 or 32-bit integer PCM, or float (32-bit IEEE,\n"
             "with -i only) (default 16)"},
    {.letter = 'c',
     .kind = NV_CLI_TEXT,
     .arg = "N",
     .help = "Audio channels (default 1): the same signal in each, each\n"
             "with its own noise; the SNR holds for their mean"},
    {.letter = 'i', .help = "I/Q capture: stereo, left=I, right=Q"},
    {.letter = 'F', .help = "RF64 container (needed past 4 GB)"},
    {.letter = 'g',
     .kind = NV_CLI_REAL,
     .arg = "DBFS",
     .lo = -300,
     .hi = 20,
     .what = "a level from -300 to 20 dBFS",
     .help = "Noise sigma per sample (I/Q: per component), dB relative to\n"
             "full scale (default -30)"},
    {.letter = 'n',
     .kind = NV_CLI_TEXT,
     .arg = "SEED",
     .help = "Seed of the noise and of the carrier phases (default 1)"},
    {.letter = 'Q', .help = "No noise (signal levels as with it)"},
    {.letter = 'C', .help = "SNR = carrier power while keyed ON (the decoders' -C)"},
    {.letter = 'T',
     .kind = NV_CLI_TEXT,
     .arg = "HHMMSS",
     .help = "Timestamp of the ground-truth lines (default: system time)"},
    {.letter = 'o',
     .kind = NV_CLI_TEXT,
     .arg = "FILE",
     .help = "Ground truth into FILE (default: standard output; standard\n"
             "error when file.wav is -)"},
    {.letter = 'D', .help = "Diagnostic mode: the levels on stderr"},
    {.letter = 'v', .kind = NV_CLI_VERSION, .help = "Prints \"{version}\" and exits"},
    {.letter = 'V', .kind = NV_CLI_VERSION_NUMBER, .help = "Prints the version number and exits"},
    {.letter = 'h', .kind = NV_CLI_HELP, .help = "Prints this help and exits"},
    {.name = "version", .kind = NV_CLI_VERSION, .id = NV_CLI_LONG_ID + 200},
    {.name = "help", .kind = NV_CLI_HELP, .id = NV_CLI_LONG_ID + 201},
};

// The initializers go by position, so they must stay in the order of the fields of nv_cli_program.
// The option count is taken from the array and follows it when options are added.
const nv_cli_program kCli = {kProgram,
                             kVersion,
                             kReleaseTag,
                             "missing .wav file",
                             kOptions,
                             static_cast<int>(sizeof kOptions / sizeof kOptions[0]),
                             nvs_print_usage};

const char* family_name(int family) {
  switch (family) {
    case NVS_OPERA: return "OPERA";
    case NVS_NOLVA_S: return "NOLVA-S";
    case NVS_NOLVA_L: return "NOLVA-L";
    default: return "PI4";
  }
}

// -p: one frame name, case ignored; 0 for any other text.
int parse_frame(const char* text) {
  // "classic" is a second name for OPERA that the help does not list.
  static const nv_cli_name kFrames[] = {{"opera", NVS_OPERA},
                                        {"classic", NVS_OPERA},
                                        {"nvs", NVS_NOLVA_S},
                                        {"nvl", NVS_NOLVA_L},
                                        {"pi4", NVS_PI4}};
  return nv_cli_name_bits(text, static_cast<int>(std::strlen(text)), kFrames,
                          static_cast<int>(std::size(kFrames)));
}

// Carrier phase of transmission k, from the seed: unrelated transmissions
// do not start in phase.
double tx_phase(std::uint64_t seed, std::size_t k) {
  // The index enters as k + 1, so the first transmission also gets a term of its own beside the
  // seed. The same seed and index give the same phase, whatever the other transmissions are.
  nvs_rng::splitmix r{seed * 0x2545F4914F6CDD1Dull + 0x632BE59BD9B4E019ull * (k + 1)};
  return nvs_rng::kTwoPi * r.uniform();
}

// -x: a transmission with the current settings. Returns 0 or the exit status.
int add_transmission(run& r, const tx_settings& s, const char* message, const char* prog) {
  nvs_tx t{};
  t.family = s.family;
  // Only OPERA has sub-modes here. The other families get a fixed 0.5, so that an -m given for an
  // earlier OPERA transmission does not leak into them.
  t.mode = s.family == NVS_OPERA ? s.mode : 0.5;
  t.start = s.start;
  t.snr = s.snr;
  t.drift = s.drift;
  t.freq = s.freq_given ? s.freq : NAN;  // the family's default, fixed once -i is known
  const std::size_t longest = s.family == NVS_PI4 ? 8 : 11;
  // Tested before the copy below, because snprintf would shorten a long message without a word and
  // a different text would be sent.
  if (std::strlen(message) > longest) {
    std::fprintf(stderr, "%s: '%s' is too long for %s (at most %zu characters)\n", prog, message,
                 family_name(s.family), longest);
    return 2;
  }
  std::snprintf(t.message, sizeof t.message, "%s", message);
  std::snprintf(t.locator, sizeof t.locator, "%.11s", s.locator.c_str());
  if (s.family == NVS_PI4) {
    // Capitals are made in place before the test, so "g4xyz" is accepted and stored as "G4XYZ".
    // The error message quotes the text as the user typed it.
    for (char* c = t.message; *c; ++c) {
      *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
      if (!std::strchr(PI4_ALPHABET, *c)) {
        std::fprintf(stderr, "%s: '%s': PI4 messages take 0-9, A-Z, space and '/'\n", prog,
                     message);
        return 2;
      }
    }
  } else {
    unsigned char chips[321];
    if (s.family == NVS_NOLVA_L && s.locator.empty()) {
      std::fprintf(stderr, "%s: a NOLVA-L transmission needs a locator (-l)\n", prog);
      return 2;
    }
    // A trial encoding: the chips are thrown away and only the sign of the result counts. A
    // message that does not fit its frame is thus refused during the scan, before any output is
    // opened.
    if (nvs_chips(&t, chips) <= 0) {
      if (s.family == NVS_NOLVA_L)
        std::fprintf(stderr, "%s: '%s' with locator '%s' cannot be encoded in NOLVA-L\n", prog,
                     message, s.locator.c_str());
      else
        std::fprintf(stderr, "%s: '%s' cannot be encoded in %s\n", prog, message,
                     family_name(s.family));
      return 2;
    }
    char norm[7];
    // Only a warning: the transmission is still added, as a test may want a call that the decoders
    // turn down. The structure test runs only when the call could be normalized, since norm is
    // filled by that step.
    if (nv_normalize_call(message, norm) == 0 && !nv_call_plausible(norm))
      std::fprintf(stderr,
                   "%s: warning - '%s' fails the callsign structure test; the decoders report "
                   "it only with -P\n", prog, message);
  }
  // The seed may still change, as -n can follow -x, so finish overwrites this phase for every
  // transmission.
  t.phase = tx_phase(0, r.tx.size());  // set again from the final seed
  r.tx.push_back(t);
  return 0;
}

// One option. Returns -1 to go on, or the exit status.
int apply_option(run& r, tx_settings& s, char x, const char* arg, const char* prog) {
  long v = 0;
  switch (x) {
    case 'p':
      // 0 marks an unknown name, so no family constant may be 0. The 0 is stored in s.family as
      // well, but the run ends here.
      if (!(s.family = parse_frame(arg))) {
        std::fprintf(stderr, "%s: unknown frame '%s' (opera, nvs, nvl, pi4)\n", prog, arg);
        return 2;
      }
      return -1;
    case 'm':
      return nv_cli_mode_arg(prog, arg, 1, &s.mode) == 0 ? -1 : 2;
    case 'f': s.freq = std::atof(arg); s.freq_given = true; return -1;
    case 'd': s.start = std::atof(arg); return -1;
    case 's': s.snr = std::atof(arg); return -1;
    // Given in Hz per minute and kept in Hz per second: -r 30 becomes 0.5.
    case 'r': s.drift = std::atof(arg) / 60.0; return -1;
    case 'l': s.locator = arg; return -1;
    // add_transmission reports success as 0, which would end the scan with exit status 0; it is
    // turned into -1 here.
    case 'x': { const int st = add_transmission(r, s, arg, prog); return st ? st : -1; }
    case 'L': r.seconds = std::atof(arg); return -1;
    case 'R':
      if (nv_cli_whole(arg, 1, 100000000, &v) != 0) {
        std::fprintf(stderr, "%s: -R: the sample rate must be a whole number of Hz, got '%s'\n",
                     prog, arg);
        return 2;
      }
      r.fmt.rate = static_cast<int>(v);
      r.rate_given = true;
      return -1;
    case 'b':
      // Bits and flag are set together in both branches, so a later -b replaces an earlier one
      // completely: "-b float -b 16" gives integer PCM.
      if (std::strcmp(arg, "float") == 0 || std::strcmp(arg, "f32") == 0) {
        r.fmt.bits = 32;
        r.float_given = true;
      } else if (nv_cli_whole(arg, 8, 32, &v) == 0 && v % 8 == 0) {
        r.fmt.bits = static_cast<int>(v);
        r.float_given = false;
      } else {
        std::fprintf(stderr, "%s: -b: sample format 8, 16, 24, 32 or float, got '%s'\n", prog, arg);
        return 2;
      }
      return -1;
    case 'c':
      if (nv_cli_whole(arg, 1, 65535, &v) != 0) {
        std::fprintf(stderr, "%s: -c: channel count 1 ... 65535, got '%s'\n", prog, arg);
        return 2;
      }
      r.fmt.channels = static_cast<int>(v);
      return -1;
    case 'g': r.fmt.noise_dbfs = std::atof(arg); return -1;
    case 'n': r.fmt.seed = std::strtoull(arg, nullptr, 10); return -1;
    case 'T':
      if (nv_cli_stamp_arg(prog, arg, 0, r.stamp) != 0) return 2;
      r.stamp_given = true;
      return -1;
    case 'o': r.truth_path = arg; return -1;
    case 'i': r.fmt.iq = 1; return -1;
    case 'F': r.fmt.rf64 = 1; return -1;
    case 'Q': r.fmt.noise = 0; return -1;
    case 'C': r.fmt.snr_on = 1; return -1;
    case 'D': r.diagnostics = true; return -1;
    default: return -1;
  }
}

// The format as the whole command line gives it: checks that -b float, -c
// and the outputs fit together, then fixes the channels and the rate.
// Returns -1 to go on, or the exit status.
int fix_format(run& r, const char* prog) {
  nvs_format& f = r.fmt;
  if (!f.iq && r.float_given) {
    std::fprintf(stderr, "%s: -b float is for I/Q captures (-i); audio is integer PCM\n", prog);
    return 2;
  }
  if (std::strcmp(r.path, "-") == 0 && r.truth_path && std::strcmp(r.truth_path, "-") == 0) {
    std::fprintf(stderr, "%s: the recording and the ground truth (-o) cannot both go to "
                 "standard output\n", prog);
    return 2;
  }
  // With -i, even -c 2 is refused. A -c 1 passes, since it looks the same as the default, and the
  // count then becomes 2.
  if (f.iq && f.channels != 1) {
    std::fprintf(stderr, "%s: -c: an I/Q capture has two channels, I and Q\n", prog);
    return 2;
  }
  if (f.iq) f.channels = 2;
  f.is_float = r.float_given ? 1 : 0;
  // Left until now because the default depends on -i, which may stand anywhere on the line.
  if (!r.rate_given) f.rate = f.iq ? 48000 : 12000;
  return -1;
}

// Gives each transmission its family's carrier when -f was not given and
// checks that it lies within the band of the recording. Sets *end to the
// end of the last transmission. Returns -1 to go on, or the exit status.
int place_transmissions(run& r, const char* prog, double* end) {
  const nvs_format& f = r.fmt;
  *end = 0.0;
  for (std::size_t k = 0; k < r.tx.size(); ++k) {
    nvs_tx& t = r.tx[k];
    // NaN stands for "no -f". It must be replaced before nvs_band, as comparisons with NaN are
    // false and the band test would let it through.
    if (std::isnan(t.freq)) t.freq = f.iq ? 0.0 : t.family == NVS_PI4 ? 800.0 : 1500.0;
    double lo, hi;
    nvs_band(&t, &lo, &hi);
    const double nyq = 0.5 * f.rate;
    // I/Q frequencies run to both sides of the centre, audio only upwards from 0. At 48000 Hz an
    // I/Q signal must lie strictly within -24000 ... 24000 Hz; at 12000 Hz audio must lie within 0
    // ... 6000 Hz. The limits themselves are refused.
    if (f.iq ? (lo <= -nyq || hi >= nyq) : (lo <= 0.0 || hi >= nyq)) {
      std::fprintf(stderr,
                   "%s: transmission %zu (%s at %.1f Hz) spans %.1f ... %.1f Hz, outside the band "
                   "of a %d Hz %s\n",
                   prog, k + 1, family_name(t.family), t.freq, lo, hi, f.rate,
                   f.iq ? "I/Q capture" : "recording");
      return 2;
    }
    *end = std::max(*end, t.start + nvs_duration(&t));
  }
  return -1;
}

// The length: -L, or 2 s after the last transmission (60 s without any), in
// sample frames the readers take and a container that holds them. Returns
// -1 to go on, or the exit status.
int fix_length(run& r, const char* prog, double end) {
  nvs_format& f = r.fmt;
  // The end passed in starts from 0 and only grows, so a transmission that is over before the file
  // begins still gives a recording of 2 s. The next line is then reached with a negative length
  // only when there is no transmission.
  if (r.seconds < 0 && !r.tx.empty()) r.seconds = end + 2.0;
  if (r.seconds < 0) r.seconds = 60.0;
  const double frames = std::floor(r.seconds * f.rate + 0.5);
  // Checked as a double, before the conversion to an integer that a huge value would overflow; the
  // negated form catches NaN too. At 12000 Hz the upper limit is about 49.7 hours.
  if (!(frames >= 1) || frames > static_cast<double>(kMaxFrames)) {
    std::fprintf(stderr, "%s: -L: the recording must hold 1 ... %" PRId64 " samples, got %.0f\n",
                 prog, kMaxFrames, frames);
    return 2;
  }
  f.frames = static_cast<std::int64_t>(frames);
  // The RIFF size field has 32 bits and counts the bytes after itself, hence the 8 bytes taken off
  // for the tag and the field.
  if (!f.rf64 && nvs_file_bytes(&f) - 8 > 0xFFFFFFFFull) {
    std::fprintf(stderr, "%s: the recording needs more than 4 GB: write it as RF64 (-F)\n", prog);
    return 2;
  }
  return -1;
}

// The steps after the scan that need the whole command line: format,
// transmissions, length, then the carrier phases and the timestamp.
// Returns -1 to go on, or the exit status.
int finish(run& r, const char* prog) {
  double end = 0.0;
  // The order matters: the band test needs the rate that fix_format settles, and the length needs
  // the end that place_transmissions finds. The first step that returns 0 or more stops the chain.
  int st = fix_format(r, prog);
  if (st < 0) st = place_transmissions(r, prog, &end);
  if (st < 0) st = fix_length(r, prog, end);
  if (st >= 0) return st;
  // The seed is final only now, so the provisional phases from the scan are replaced here.
  for (std::size_t k = 0; k < r.tx.size(); ++k) r.tx[k].phase = tx_phase(r.fmt.seed, k);
  if (!r.stamp_given) nv_cli_stamp_now(r.stamp);
  return -1;
}

// What the scan fills: the run, and the settings of the next transmission.
struct scan_state {
  run* r;
  tx_settings s;
};

int apply_scanned(void* user, const nv_cli_value* v) {
  scan_state& st = *static_cast<scan_state*>(user);
  // Both parts of the state are passed by reference, so settings made by one call are still there
  // for the next. The result goes back to the scanner unchanged.
  return apply_option(*st.r, st.s, static_cast<char>(v->id), v->text, v->prog);
}

// Scans the command line into `r`. Returns -1 to go on, or the exit status.
int parse(int argc, char** argv, run& r) {
  // Only defaults other than zero are set here. fmt starts zeroed, which already means audio
  // rather than I/Q and no RF64, and the rate stays 0 until fix_format.
  r.fmt.channels = 1;
  r.fmt.bits = 16;
  r.fmt.noise = 1;
  r.fmt.noise_dbfs = -30.0;
  r.fmt.seed = 1;
  scan_state st{&r, tx_settings{}};
  const int rc = nv_cli_parse(&kCli, argc, argv, apply_scanned, &st, &r.path);
  if (rc >= 0) return rc;
  return finish(r, nv_cli_prog(&kCli, argc, argv));
}

// The ground truth: one spot line per transmission, in DT order, into the
// file of -o, or standard output (standard error when the recording goes
// there). Returns 0, or the exit status after the message.
int write_truth(const run& r) {
  std::vector<const nvs_tx*> order;
  for (const nvs_tx& t : r.tx) order.push_back(&t);
  // Pointers are sorted, so the transmissions keep their places. The sort is stable: those with
  // equal starts stay in command-line order.
  std::stable_sort(order.begin(), order.end(),
                   [](const nvs_tx* a, const nvs_tx* b) { return a->start < b->start; });
  // All lines are collected before any output is opened, so a line that cannot be formatted leaves
  // no half-written truth behind.
  std::string text;
  for (const nvs_tx* t : order) {
    char line[512];
    if (nvs_spot_line(t, r.fmt.iq, r.stamp, line, sizeof line) < 0) {
      std::fprintf(stderr, "%s: the ground-truth line of '%s' cannot be formatted\n", kProgram,
                   t->message);
      return 2;
    }
    text += line;
  }
  // Standard output already carries the recording in this case, and text in between would spoil
  // the WAV data. With -o the truth goes to its file even then.
  const bool to_stderr = !r.truth_path && std::strcmp(r.path, "-") == 0;
  nvs_out::file out;
  const char* name = r.truth_path ? r.truth_path : "-";
  int err = 0;
  if (to_stderr) {
    if (std::fputs(text.c_str(), stderr) < 0) err = errno ? errno : EIO;
  } else if (out.open(name) != 0) {
    err = out.error();
  } else {
    // Cleared so that a failed write does not report an error left over from an earlier call; if
    // the write sets none, EIO is used.
    errno = 0;
    const bool put = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    if (!put) err = errno ? errno : EIO;
    // commit runs even after a failed write, but its error is taken only when the write went well,
    // so the first cause is the one reported.
    if (out.commit() != 0 && put) err = out.error();
  }
  if (err == 0) return 0;
  std::fprintf(stderr, "%s: failed to write the ground truth to '%s': %s\n", kProgram,
               std::strcmp(name, "-") == 0 ? (to_stderr ? "standard error" : "standard output")
                                           : name,
               std::strerror(err));
  return 1;
}

// Diagnostic output for -D. It needs the format and carriers that finish has settled, and it goes
// to standard error, which keeps it out of a recording on standard output.
void describe(const run& r) {
  const nvs_format& f = r.fmt;
  std::fprintf(stderr, "Recording: %s (%d Hz, %d channel(s), %d-bit%s%s, %" PRId64
               " samples = %.1f s)\n", r.path, f.rate, f.channels, f.bits,
               f.is_float ? " float" : "", f.iq ? (f.rf64 ? ", I/Q, RF64" : ", I/Q") : "",
               f.frames, static_cast<double>(f.frames) / f.rate);
  // With -Q the sigma is still shown, because the signal amplitudes are worked out against it; -30
  // dBFS gives 0.031623.
  if (f.noise)
    std::fprintf(stderr, "Noise: sigma %.6f per sample%s (%.1f dBFS), seed %" PRIu64 "\n",
                 std::pow(10.0, f.noise_dbfs / 20.0), f.iq ? " and component" : "",
                 f.noise_dbfs, f.seed);
  else
    std::fprintf(stderr, "Noise: none (amplitudes as for sigma %.6f)\n",
                 std::pow(10.0, f.noise_dbfs / 20.0));
  for (std::size_t k = 0; k < r.tx.size(); ++k) {
    const nvs_tx& t = r.tx[k];
    std::fprintf(stderr, "Transmission %zu: %s '%s'%s%s start %.3f s, %.3f s long, %.2f Hz, "
                 "drift %.4f Hz/s, SNR %.2f dB, amplitude %.6f\n", k + 1, family_name(t.family),
                 t.message, t.family == NVS_NOLVA_L ? " " : "",
                 t.family == NVS_NOLVA_L ? t.locator : "", t.start, nvs_duration(&t), t.freq,
                 t.drift, t.snr, nvs_amplitude(&t, &f));
  }
}

}  // namespace

// The option list is printed from kOptions, the same table the scanner uses, so only the text
// around it has to be kept in step by hand. kCli holds a pointer to this function for the
// scanner's own use.
extern "C" void nvs_print_usage(const char* prog, FILE* o) {
  std::fprintf(o, "%s %s - %s - beacon test-recording writer (NOLVA Console)\n\n", kProgram,
               kVersion, kReleaseTag);
  std::fprintf(o, "Usage: %s [options] [-x MESSAGE ...] file.wav\n\n", prog);
  nv_cli_print_options(&kCli, o);
  std::fputs(
      "\n"
      "Output: file.wav (- for standard output), and the ground truth: one line\n"
      "per transmission, sorted by DT, as its decoder prints the spot (kerrad,\n"
      "nolvad: HHMMSS SNR DT DF MODE SUB : CALLSIGN [LOCATOR]; zintad: HHMMSS\n"
      "SNR DT DF : MESSAGE).\n\n"
      "Examples:\n",
      o);
  std::fprintf(o, "  %s -T 120000 -s -20 -x DL1ABC op05.wav\n", prog);
  std::fprintf(o, "  %s -p nvl -l JO65AB -x G4XYZ -p nvs -d 45 -x DL1ABC nolva.wav\n", prog);
  std::fprintf(o, "  %s -p pi4 -s -20 -x G4XYZ -R 11025 -b 24 pi4.wav\n", prog);
  std::fprintf(o, "  %s -i -b float -f -12000 -x DL1ABC -p pi4 -f 9000 -x G4XYZ iq.wav\n", prog);
}

namespace {

// The signal that ended the run (SIGINT, SIGTERM, SIGHUP), 0 while none.
volatile sig_atomic_t g_signal = 0;

// Does no more than store the number, since little else is allowed inside a signal handler. The
// run looks at it later, at points where it can stop in good order.
void on_signal(int sig) { g_signal = sig; }

void catch_signals() {
  struct sigaction sa {};
  // The flags stay zero, so SA_RESTART is not set and a blocking system call may return with EINTR
  // instead of carrying on after the signal.
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// After an interrupted write (its temporary file is gone): ends the process
// by the signal that stopped it, as if it had not been caught.
int end_by_signal() {
  const int sig = g_signal;
  // Without the default action, raise would only call on_signal again and the process would live
  // on.
  signal(sig, SIG_DFL);
  raise(sig);
  // Reached only if the signal did not end the process, for instance because it is blocked. The
  // value follows the shell's convention: SIGINT, number 2, gives 130.
  return 128 + sig;
}

// The message of a failed recording; returns the exit status.
int report_failure(const run& r, const nvs_report& rep) {
  const bool out = std::strcmp(r.path, "-") == 0;
  // Lack of memory and failed writes give status 1; the remaining causes are blamed on the
  // transmission settings and give 2, like the usage errors.
  switch (rep.cause) {
    case NVS_NO_MEMORY:
      std::fprintf(stderr, "%s: not enough memory to render '%s' (%" PRId64 " samples)\n",
                   kProgram, r.path, r.fmt.frames);
      return 1;
    case NVS_WRITE_FAILED:
      if (out)
        std::fprintf(stderr, "%s: failed to write the recording to standard output: %s\n",
                     kProgram, std::strerror(rep.os_error));
      else
        std::fprintf(stderr, "%s: failed to write '%s': %s\n", kProgram, r.path,
                     std::strerror(rep.os_error));
      return 1;
    default:
      std::fprintf(stderr, "%s: a transmission cannot be rendered (start, frequency, drift or "
                   "SNR out of range)\n", kProgram);
      return 2;
  }
}

}  // namespace

extern "C" int nvs_main(int argc, char** argv) {
  run r;
  const int st = parse(argc, argv, r);
  if (st >= 0) return st;
  if (r.diagnostics) describe(r);
  // Installed only after the scan, so until then a signal ends the process in the ordinary way.
  catch_signals();
  nvs_report rep{};
  // Hands the writer the address of the flag, not its value, so a signal that arrives during the
  // write can be seen there.
  rep.stop = &g_signal;
  const int rc = nvs_write(r.path, &r.fmt, r.tx.data(), static_cast<int>(r.tx.size()), &rep);
  // Tested before rc, so an interrupted write ends by its signal and is not reported as a failed
  // one.
  if (g_signal) return end_by_signal();
  if (rc != 0) return report_failure(r, rep);
  if (rep.clipped > 0)
    std::fprintf(stderr,
                 "%s: warning - %" PRId64 " samples clipped at full scale (raise -g or lower -s)\n",
                 kProgram, rep.clipped);
  // Comes after the recording, so no truth is written for a file that failed. Clipping is only
  // warned about and does not change the status.
  const int truth = write_truth(r);
  if (g_signal) return end_by_signal();
  return truth;
}
