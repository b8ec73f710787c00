// zintad's command line: its option table, the help text and the scan.
#include <cstdio>

#include "frontend/nvcli.h"
#include "pi4/zintad.h"
#include "pi4/zintad_app.h"
#include "record/nvrecord_cli.h"

namespace {

// The options, in the order of the help.
const nv_cli_option kOptions[] = {
    {.letter = 'f',
     .kind = NV_CLI_REAL,
     .arg = "FREQ",
     .lo = -1e9,
     .hi = 1e9,
     .what = "a frequency from -1e9 to 1e9 Hz",
     .help = "Nominal CW carrier frequency, in Hz (default 800)"},
    {.letter = 't',
     .kind = NV_CLI_REAL,
     .arg = "TOL",
     .lo = 0,
     .hi = 1e9,
     .what = "a half-width from 0 to 1e9 Hz",
     .help = "Half-width of the search range, in Hz (default 150)"},
    {.letter = 'd',
     .kind = NV_CLI_REAL,
     .arg = "DTMAX",
     .lo = 0,
     .hi = 1e9,
     .what = "a time bound from 0 to 1e9 s",
     .help = "Upper bound of the time-offset search, in seconds, for\n"
             "the first spot (default 2.0) - further spots later in the\n"
             "file are found automatically, see below"},
    {.letter = 'T',
     .kind = NV_CLI_TEXT,
     .arg = "HHMMSS",
     .help = "UTC timestamp to display (default: system time)"},
    {.letter = 'D',
     .help = "Diagnostic mode: prints all diagnostics on stderr\n"
             "(without -D, minimal Q7XZ-style output: just the\n"
             "result line(s), or one error line on failure)"},
    {.letter = 'i',
     .help = "I/Q mode: file.wav is a wideband stereo I/Q capture\n"
             "(RIFF or RF64, left=I, right=Q), not SSB audio - use\n"
             "-t to cover the captured bandwidth (e.g. -t 27000 for\n"
             "a +/-27 kHz capture). -f is the baseband carrier\n"
             "frequency to center the search on (0 = I/Q center)."},
    {.letter = 's',
     .help = "Scan mode (with -i): report every PI4 candidate found\n"
             "across the search band, not just the strongest -\n"
             "for a capture that may hold more than one station"},
    NV_RECORD_CLI_START("UTC of the recording's first sample, ISO 8601\n"
                        "(2026-12-21T12:00:00Z); default: the date and time in\n"
                        "the file name (YYMMDD_HHMM, YYYYMMDD_HHMMSS or\n"
                        "YYYY-MM-DDTHHMMSSZ), if any. Spot times are then the\n"
                        "UTC of each transmission's start"),
    NV_RECORD_CLI_COMMON,
    NV_RECORD_CLI_WATERFALL,
    {.letter = 'v',
     .kind = NV_CLI_VERSION,
     .help = "Prints \"{version}\" and exits (no file needed)"},
    {.letter = 'V', .kind = NV_CLI_VERSION_NUMBER, .help = "Prints the version number and exits"},
    {.letter = 'h', .kind = NV_CLI_HELP, .help = "Prints this help and exits"},
    {.name = "version", .kind = NV_CLI_VERSION, .id = NV_CLI_LONG_ID + 200},
    {.name = "help", .kind = NV_CLI_HELP, .id = NV_CLI_LONG_ID + 201},
};

// The fields are filled by position, so their order must follow nv_cli_program. The option count
// comes from the array's size, so a new entry in kOptions is counted without an edit here.
// print_usage is named here and itself reads this table; its declaration in zintad.h makes that
// circle possible.
const nv_cli_program kProgram = {
    "zintad",           ZINTAD_VERSION,
    ZINTAD_RELEASE_TAG, "missing .wav file",
    kOptions,           static_cast<int>(sizeof kOptions / sizeof kOptions[0]),
    print_usage};

// One option of the scan. Returns -1 to go on, or the exit status 2.
int apply_option(void* user, const nv_cli_value* v) {
  // `user` is the settings pointer that parse hands to nv_cli_parse; the cast holds only while
  // both agree on the type.
  zintad::settings& s = *static_cast<zintad::settings*>(user);
  // The shared recording options get the first look at each value: a positive result means taken,
  // so the scan goes on; a negative one ends it with status 2; 0 leaves the option to the switch
  // below.
  if (const int r = nv_record_cli_apply(v, &s.rec); r != 0) return r > 0 ? -1 : 2;
  // Each case matches a letter in kOptions. An option added there without a case here would reach
  // the default and be ignored without a message.
  switch (v->id) {
    case 'f':
      s.freq = v->number;
      break;
    case 't':
      // A half-width around the carrier, not tone 0: with 800 and 150 the carrier may lie from 650
      // to 950 Hz, and run_audio centres its tone-0 search on 800 - 117.1875 = 682.8125 Hz.
      s.tol = v->number;
      break;
    case 'd':
      // Bounds the first search only: 2.0 s allows start samples 0 to 24000 at 12000 Hz.
      s.dt_max = v->number;
      break;
    case 'T':
      // The flag is set only once the stamp is accepted, and it keeps parse from overwriting the
      // stamp with the current time.
      if (nv_cli_stamp_arg(v->prog, v->text, 0, s.stamp) != 0) return 2;
      s.have_stamp = true;
      break;
    case 'D':
      s.diag = true;
      break;
    case 'i':
      s.iq = true;
      break;
    case 's':
      // Read only by run_iq, where it raises the candidate limit from 1 to ZINTAD_MAX_SPOTS.
      s.scan = true;
      break;
    default:
      break;
  }
  return -1;
}

}  // namespace

extern "C" void print_usage(const char* prog, FILE* out) {
  std::fprintf(out, "zintad %s - %s - PI4 (PharusIgnis4) decoder command-line tool\n",
               ZINTAD_VERSION, ZINTAD_RELEASE_TAG);
  std::fprintf(out, "\nUsage: %s [options] file.wav\n\nOptions:\n", prog);
  // The option list is printed from the table the parser uses, so the two stay in step; the output
  // description below is plain text and must be changed by hand along with the spot line.
  nv_cli_print_options(&kProgram, out);
  std::fputs("\n", out);
  std::fputs("Output (stdout): HHMMSS SNR   DT   DF : MESSAGE, one line per spot.\n", out);
  std::fputs("DT is always the offset from the very start of the file. After a\n", out);
  std::fputs("spot is decoded, the rest of the file is searched automatically for\n", out);
  std::fputs("another one (e.g. the beacon's next cycle); each gets its own line.\n", out);
  std::fputs("\n", out);
  std::fputs("Example:\n", out);
  std::fprintf(out, "  %s beacon.wav\n", prog);
  std::fprintf(out, "  %s -D -f 800 -t 150 -d 2.0 -T 190500 beacon.wav\n", prog);
}

namespace zintad {

int parse(int argc, char** argv, settings* s) {
  const int st = nv_cli_parse(&kProgram, argc, argv, apply_option, s, &s->path);
  // On help, version or an error the run ends here, before the clock is read.
  if (st >= 0) return st;
  // Read once per run, so every spot line is passed the same default stamp.
  if (!s->have_stamp) nv_cli_stamp_now(s->stamp);
  return -1;
}

}  // namespace zintad
