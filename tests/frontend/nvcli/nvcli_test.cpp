// The command-line module on a small program of its own: long options and
// their arguments, whole-number options, the help rows, timestamps. The
// programs' own option tables are checked against reference builds in
// tests/frontend/options.
#include "frontend/nvcli.h"
#include "support/capture.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Options without a letter need ids that cannot collide with a character code. The expected
// results below show the numbering starting at 256, so --log reports 256 and --json 257, while an
// option with a letter reports that letter's code, such as 106 for 'j'.
enum { kLog = NV_CLI_LONG_ID, kJson };

// Prints a fixed word to whichever stream the parser hands over, so a test can tell help on
// request (standard output) from help after a usage error (standard error).
void usage(const char*, FILE* out) {
  std::fputs("HELP\n", out);
}

// Row order matters, because the help test expects the rows in this order. Rows that leave out
// .kind get its zero value and act as plain flags. -G and -h carry no help text and so get no help
// row. The designated initialisers must keep the order in which the struct declares its fields.
const nv_cli_option kOptions[] = {
    {.letter = 'f',
     .kind = NV_CLI_REAL,
     .arg = "FREQ",
     .lo = -10,
     .hi = 10,
     .what = "a frequency from -10 to 10 Hz",
     .help = "Carrier, Hz\n(default 0)"},
    {.letter = 'j',
     .name = "threads",
     .kind = NV_CLI_INT,
     .arg = "N",
     .lo = 1,
     .hi = 16,
     .what = "a thread count from 1 to 16",
     .help = "Threads"},
    {.letter = 'G', .kind = NV_CLI_FOREIGN},
    {.kind = NV_CLI_HEADING, .help = "Output:"},
    {.name = "log", .kind = NV_CLI_TEXT, .arg = "FILE", .help = "Spot log", .id = kLog},
    {.name = "json", .help = "JSON lines", .id = kJson},
    {.letter = 'k', .help = "Known only"},
    {.letter = 'v', .name = "version", .kind = NV_CLI_VERSION, .help = "Prints \"{version}\""},
    {.letter = 'h', .name = "help", .kind = NV_CLI_HELP},
};
// The initialisers are positional. "missing input" is the message when the words end without a
// path, and the first three strings come out together as "demo 9.9 - tag".
const nv_cli_program kProgram = {
    "demo", "9.9", "tag", "missing input", kOptions, static_cast<int>(std::size(kOptions)), usage};


// What the scan did: its status, each option met (id=text or id=number),
// the path, and what it printed.
struct outcome {
  // -1 means the program should carry on with the path, 0 that help or version was printed, 2 that
  // the command line was wrong.
  int status;
  std::string seen, path, out, err;
};

// Callback the parser runs for each accepted option, with the outcome's seen string passed through
// the user pointer. Returning -1 lets the scan go on to the next word.
int record(void* user, const nv_cli_value* v) {
  std::string& seen = *static_cast<std::string*>(user);
  seen += std::to_string(v->id) + "=";
  // Text options log their argument as it stands. Others log the parsed number, so "-f1e1" gives
  // "102=10 ", and a flag, whose text is null, leaves nothing after the '=', as in "107= ".
  if (v->option->kind == NV_CLI_TEXT)
    seen += v->text;
  else if (v->text)
    seen += std::to_string(static_cast<long>(v->number));
  seen += " ";
  return -1;
}

// Runs the parser on the given words as if they came from main, and gathers its result from three
// sources: the callback fills seen, the capture helper supplies the status and both output
// streams, and the path comes back through a pointer.
outcome scan(std::vector<std::string> words) {
  // The program name goes in before any pointer is taken, since inserting later could move the
  // strings and leave argv dangling.
  words.insert(words.begin(), "demo");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // Ends the array with a null pointer as main's argv does. It is not counted in argc, which is
  // words.size().
  argv.push_back(nullptr);
  outcome r{};
  const char* path = nullptr;
  const nv_test_support::result c = nv_test_support::capture([&] {
    return nv_cli_parse(&kProgram, static_cast<int>(words.size()), argv.data(), record, &r.seen,
                        &path);
  });
  r.status = c.rc;
  r.out = c.out;
  r.err = c.err;
  // A scan that ends early may leave the pointer null, and a std::string must not be built from
  // null.
  if (path) r.path = path;
  return r;
}

struct scan_case {
  std::vector<std::string> words;
  int status;
  const char* seen;
  const char* err;
};

// GoogleTest finds this overload through the namespace of scan_case and prints the words of a
// failing row instead of its raw bytes.
void PrintTo(const scan_case& c, std::ostream* os) {
  for (const std::string& w : c.words) *os << "'" << w << "' ";
}

// Options are recorded as they are met, so "-k" alone still logs "107= " before the missing path
// is reported. A value out of range is refused before the callback, which leaves seen empty for
// "-j 0". In "-G -k" the second word is swallowed as the argument of -G, so no 107 appears.
const scan_case kScans[] = {
    // Long options: argument behind '=' or in the next word, whatever it is.
    {{"--log=a.db", "x.wav"}, -1, "256=a.db ", ""},
    {{"--log", "-k", "x.wav"}, -1, "256=-k ", ""},
    {{"--log=", "x.wav"}, -1, "256= ", ""},
    {{"x.wav", "--log"}, 2, "", "demo: option --log requires an argument\n"},
    {{"--json", "x.wav"}, -1, "257= ", ""},
    {{"--json=1", "x.wav"}, 2, "", "demo: option --json takes no argument\n"},
    {{"--jso", "x.wav"}, 2, "", "demo: unknown option '--jso'\n\nHELP\n"},
    {{"--", "x.wav"}, 2, "", "demo: unknown option '--'\n\nHELP\n"},
    // A letter and a long name are one option; the message names it as written.
    {{"-j4", "--threads", "16", "--threads=1", "x.wav"}, -1, "106=4 106=16 106=1 ", ""},
    {{"-j", "0", "x.wav"}, 2, "", "demo: -j expects a thread count from 1 to 16, got '0'\n"},
    {{"--threads=2x", "x.wav"},
     2,
     "",
     "demo: --threads expects a thread count from 1 to 16, got '2x'\n"},
    {{"-j", "99999999999999999999", "x.wav"},
     2,
     "",
     "demo: -j expects a thread count from 1 to 16, got '99999999999999999999'\n"},
    {{"-f", "-10", "-f1e1", "x.wav"}, -1, "102=-10 102=10 ", ""},
    {{"-f", "nan", "x.wav"}, 2, "", "demo: -f expects a frequency from -10 to 10 Hz, got 'nan'\n"},
    // Flags ignore the rest of their word; a foreign letter takes its argument.
    {{"-kxyz", "x.wav"}, -1, "107= ", ""},
    {{"-G", "-k", "x.wav"}, 2, "", "demo: unknown option '-G'\n\nHELP\n"},
    {{"-G"}, 2, "", "demo: option -G requires an argument\n"},
    // The path: "-" is one; a second path and none at all are errors.
    {{"-"}, -1, "", ""},
    {{"a", "b"}, 2, "", "demo: unexpected extra argument 'b'\n\nHELP\n"},
    {{"-k"}, 2, "107= ", "demo: missing input\n\nHELP\n"},
    {{}, 2, "", "demo: missing input\n\nHELP\n"},
    // Help and version end the scan where they are met.
    {{"--help", "--nonsense"}, 0, "", ""},
    {{"-k", "--version", "-x"}, 0, "107= ", ""},
};

class Scan : public ::testing::TestWithParam<scan_case> {};

// Checks one row of the table. Standard output is left to the separate help and version test.
TEST_P(Scan, StatusOptionsAndMessages) {
  const scan_case& c = GetParam();
  const outcome r = scan(c.words);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.seen, c.seen);
  EXPECT_EQ(r.err, c.err);
  // A path is required only when the program is told to carry on; after 0 or 2 it is not looked
  // at.
  if (c.status == -1) {
    EXPECT_FALSE(r.path.empty());
  }
}

// A new row in kScans becomes a test without further registration. The prefix makes the suite
// "Table/Scan", distinct from the plain "Scan" suite of the next test.
INSTANTIATE_TEST_SUITE_P(Table, Scan, ::testing::ValuesIn(kScans));

TEST(Scan, HelpAndVersionGoToStandardOutput) {
  EXPECT_EQ(scan({"-h"}).out, "HELP\n");
  EXPECT_EQ(scan({"--version"}).out, "demo 9.9 - tag\n");
}

// Help text starts at column 13 and continuation lines are indented to match. "--log FILE" just
// fits with one blank left, while a longer head such as "-j, --threads N" is followed by two
// blanks and its text.
TEST(Help, RowsFollowTheTable) {
  EXPECT_EQ(nv_test_support::capture([] {
              nv_cli_print_options(&kProgram, stdout);
              return 0;
            }).out,
            "  -f FREQ    Carrier, Hz\n"
            "             (default 0)\n"
            "  -j, --threads N  Threads\n"
            "Output:\n"
            "  --log FILE Spot log\n"
            "  --json     JSON lines\n"
            "  -k         Known only\n"
            "  -v, --version  Prints \"demo 9.9 - tag\"\n");
}

// Times wrap to one day and are rounded down: 86399.9 stays at 235959, and -0.5 becomes the last
// second of the previous day, where cutting towards zero would give 000000. For 3 * 86400 + 61 the
// whole days drop out and 61 s remain, 000101.
TEST(Stamp, SecondOfDay) {
  struct {
    double t;
    const char* text;
  } const cases[] = {
      {0, "000000"},    {86399.9, "235959"}, {86400, "000000"},         {-1, "235959"},
      {-0.5, "235959"}, {45296, "123456"},   {3 * 86400 + 61, "000101"}};
  for (const auto& c : cases) {
    // Six digits and the terminating null.
    char out[7];
    nv_cli_stamp_at(c.t, out);
    EXPECT_STREQ(out, c.text) << c.t;
  }
}

// With time_of_day 0 only the length of six counts, so "ABCDEF" passes. With 1 the text must also
// be digits forming a real time: "240000" fails on the hour, "126000" on the minutes, and "-12345"
// on its sign although it has six characters.
TEST(Stamp, TimeOfDayArguments) {
  struct {
    const char* text;
    int time_of_day;
    int rc;
  } const cases[] = {{"ABCDEF", 0, 0},  {"12345", 0, -1},  {"1234567", 0, -1}, {"235959", 1, 0},
                     {"240000", 1, -1}, {"126000", 1, -1}, {"12a456", 1, -1},  {"-12345", 1, -1}};
  for (const auto& c : cases) {
    char out[7] = "";
    const nv_test_support::result r = nv_test_support::capture(
        [&] { return nv_cli_stamp_arg("demo", c.text, c.time_of_day, out); });
    EXPECT_EQ(r.rc, c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_STREQ(out, c.text);
      EXPECT_EQ(r.err, "");
    } else {
      // The message is the same whichever check failed, and it quotes the argument as given.
      EXPECT_EQ(r.err, std::string("demo: -T expects 6 digits (HHMMSS), got '") + c.text + "'\n");
    }
  }
  // The reverse direction, from stamp to seconds of the day: 43200 + 2040 + 56 = 45296, the value
  // that gave "123456" above.
  EXPECT_EQ(nv_cli_stamp_seconds("123456"), 12 * 3600 + 34 * 60 + 56);
}

}  // namespace
