// The command line of kerrad and nolvad, built into one test program per
// frame family: option scan, messages, exit codes, help texts, parsing of
// modes, windows, frame lists, callsign lists and timestamps, the input
// description, the decoding dispatch, spot lines and the endings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frontend/cli/help_texts.h"
#include "support/capture.h"
#include "frontend/nolvad.h"
#if NV_FAMILY_OPERA
#include "opera/nvcdeep.h"
#endif
#include "synth/wavwrite.h"

namespace fs = std::filesystem;

namespace {

#if NV_FAMILY_OPERA
// A constant rather than a macro, so that most tests can choose their expectations with a plain
// condition compiled in both builds. The preprocessor is still needed where the types or the
// fields of the records differ between the families.
constexpr bool kOpera = true;
constexpr const char* kHelp = kKerradHelp;
#else
constexpr bool kOpera = false;
constexpr const char* kHelp = kNolvadHelp;
#endif
const std::string kProg = kOpera ? "kerrad" : "nolvad";

// Builds the expected help by putting the program's name in place of each @PROG@ marker. The
// search goes on behind the marker in the source text, never in the inserted name, so a name of
// any form is copied once and not scanned again.
std::string help_for(const std::string& prog) {
  const std::string_view t = kHelp;
  std::string out;
  std::size_t from = 0;
  // The marker is 6 characters long. For "a @PROG@ b" the loop finds it at 2, appends "a " and the
  // name, and goes on from 8; the tail " b" is added after the loop.
  for (std::size_t at; (at = t.find("@PROG@", from)) != std::string_view::npos; from = at + 6) {
    out += t.substr(from, at - from);
    out += prog;
  }
  out += t.substr(from);
  return out;
}

using nv_test_support::capture;
using nv_test_support::result;

// Gives main-style functions a writable argv. The pointers lead into the strings of `words`, so
// that vector must stay unchanged once the constructor has run, and a copied holder would still
// point into the strings of the first one.
struct argv_holder {
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  explicit argv_holder(std::vector<std::string> w) : words(std::move(w)) {
    for (auto& s : words) ptrs.push_back(s.data());
    // C promises that argv[argc] is null. The null is left out of argc(), which counts the words
    // alone.
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
};

// The whole run with argv[0] = the program's name.
result run(std::vector<std::string> args) {
  args.insert(args.begin(), kProg);
  argv_holder a(std::move(args));
  return capture([&] { return nv_front_main(a.argc(), a.argv()); });
}

// Only the scan and its checks; the record is kept for inspection.
struct parsed {
  // After a scan, rc is -1 when the run should go on to decoding. A value of 0 or more is the exit
  // status of a run that ends there, which is how Decode::go() reads it too.
  result r;
  nv_front front;
};
parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), kProg);
  // Shared ownership lets the holder outlive this function without its strings moving, so the
  // pointers taken during the scan stay good after the holder is put in the list below.
  auto a = std::make_shared<argv_holder>(std::move(args));
  parsed p{};
  p.r = capture([&] { return nv_front_parse(a->argc(), a->argv(), &p.front); });
  // Keep the words alive: `path` points into them.
  static std::vector<std::shared_ptr<argv_holder>> keep;
  // The list is static and is not emptied, so a test can hold several parsed records at once and
  // still read the path of each one.
  keep.push_back(a);
  return p;
}

// A scratch folder per test.
class Scratch : public ::testing::Test {
 protected:
  // The folder name joins the program, the process id and the test name, so the two builds and
  // parallel runs do not meet in one folder. A folder left behind by an earlier process with the
  // same id is removed before the new one is made.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("nvfront_" + kProg + "_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode keeps "\r\n" and other bytes as given. The stream is a temporary that closes at
  // the end of its statement, so the file is complete before its path is returned.
  std::string write_text(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  fs::path dir_;
};

// ---------------------------------------------------------------------------
// Help and version

TEST(Help, DashHPrintsTheHelpTextOnStdoutAndExits0) {
  // The scan ends at -h: the unknown option and the two paths behind it would each be refused with
  // status 2 if they were reached.
  const result r = run({"-h", "--no-such-option", "also-ignored.wav", "x.wav"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, help_for(kProg));
  EXPECT_EQ(r.err, "");
}

TEST(Help, ProgramNameAppearsInUsageAndExamplesOnly) {
  const result r = capture([&] {
    print_usage("./some/dir/prog", stdout);
    return 0;
  });
  // The name is put in as given, folders included, without being cut to its last part.
  EXPECT_EQ(r.out, help_for("./some/dir/prog"));
  // The banner names the build, whatever argv[0] says.
  EXPECT_EQ(r.out.rfind(kProg + " 1.0.0-rc.1 - ", 0), 0u);
}

TEST(Help, VersionLines) {
  // -v adds the release tag and -V leaves it out. Both end the scan at once, so neither the
  // unknown -Q nor the seven-digit -T below is ever complained about.
  result r = run({"-v", "-Q"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, kProg + " 1.0.0-rc.1 - " + NV_RELEASE_TAG + "\n");
  EXPECT_EQ(r.err, "");
  r = run({"-V", "-T", "1234567"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, kProg + " 1.0.0-rc.1\n");
  // Letters without an argument ignore the rest of their word.
  EXPECT_EQ(run({"-Vxyz"}).out, kProg + " 1.0.0-rc.1\n");
  EXPECT_STREQ(NV_VERSION, "1.0.0-rc.1");
  EXPECT_STREQ(NV_PROGRAM, kProg.c_str());
}

// ---------------------------------------------------------------------------
// Scan errors: message, help or not, exit status

struct scan_error {
  // The words after argv[0], which run() puts in front.
  std::vector<std::string> args;
  std::string message;  // the first line(s) of standard error
  bool help;            // followed by the help text on standard error
};

// googletest finds this overload through the namespace of the type and uses it to show the
// parameter of a failed case. Without it the case would be dumped as raw bytes.
void PrintTo(const scan_error& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << "'" << a << "' ";
}

class ScanErrors : public ::testing::TestWithParam<scan_error> {};

TEST_P(ScanErrors, MessageAndExit2) {
  const scan_error& c = GetParam();
  const result r = run(c.args);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.out, "");
  // The whole of standard error is compared, so a second message or help text printed where none
  // is due fails the case.
  EXPECT_EQ(r.err, c.message + (c.help ? help_for(kProg) : ""));
}

const std::string P = kOpera ? "kerrad" : "nolvad";

std::vector<scan_error> scan_errors() {
  // Where the help follows, the message ends with an empty line, hence the two line ends; other
  // messages have one. Cases such as {"-T", "1", "-q"} name no path either, yet report the option,
  // because the check for a path comes after the scan.
  std::vector<scan_error> v = {
      {{}, P + ": missing .wav file\n\n", true},
      {{"-D"}, P + ": missing .wav file\n\n", true},
      {{"-k", "-D"}, P + ": missing .wav file\n\n", true},  // no path is checked first
      {{"a.wav", "b.wav"}, P + ": unexpected extra argument 'b.wav'\n\n", true},
      {{"-", "a.wav"}, P + ": unexpected extra argument 'a.wav'\n\n", true},
      {{"a.wav", "-x"}, P + ": unknown option '-x'\n\n", true},
      {{"--helpme", "a.wav"}, P + ": unknown option '--helpme'\n\n", true},
      {{"-1", "a.wav"}, P + ": unknown option '-1'\n\n", true},
      {{"a.wav", "-t"}, P + ": option -t requires an argument\n", false},
      {{"a.wav", "-c"}, P + ": option -c requires an argument\n", false},
      {{"a.wav", "-T"}, P + ": option -T requires an argument\n", false},
      {{"a.wav", "-k"}, P + ": -k needs a list of known callsigns (-c)\n", false},
      {{"-T", "1234567", "a.wav"}, P + ": -T expects 6 digits (HHMMSS), got '1234567'\n", false},
      {{"-T", "12345", "a.wav"}, P + ": -T expects 6 digits (HHMMSS), got '12345'\n", false},
      {{"-T", "", "a.wav"}, P + ": -T expects 6 digits (HHMMSS), got ''\n", false},
      {{"-p", ",", "a.wav"}, P + ": -p: no protocol\n", false},
      {{"-p", "", "a.wav"}, P + ": -p: no protocol\n", false},
      // The scan stops at the first error: the second one is never seen.
      {{"-t", "5", "-q", "-T", "1"}, P + ": unknown option '-q'\n\n", true},
      {{"-T", "1", "-q"}, P + ": -T expects 6 digits (HHMMSS), got '1'\n", false},
  };
  if (kOpera) {
    v.push_back({{"-G", "3", "a.wav"}, P + ": unknown option '-G'\n\n", true});
    v.push_back({{"-G3", "a.wav"}, P + ": unknown option '-G3'\n\n", true});
    // The letter takes an argument in both builds, so it needs one first.
    v.push_back({{"a.wav", "-G"}, P + ": option -G requires an argument\n", false});
    // A mode prefix is "Op" as a whole or nothing: "O16" is refused and quoted with its prefix.
    v.push_back(
        {{"-m", "O16", "a.wav"}, P + ": unknown mode 'O16' (05, 1, 2, 4, 8, 16, 32)\n", false});
    v.push_back({{"-m", "3", "a.wav"}, P + ": unknown mode '3' (05, 1, 2, 4, 8, 16, 32)\n", false});
    v.push_back(
        {{"-mOp64", "a.wav"}, P + ": unknown mode 'Op64' (05, 1, 2, 4, 8, 16, 32)\n", false});
    v.push_back({{"-p", "nvs", "a.wav"},
                 P + ": 'nvs': kerrad decodes the OPERA frame only (NOLVA: nolvad, PI4: zintad)\n",
                 false});
    // Empty items in the list are passed over and "classic" is accepted, so the message names
    // "pi4", the first item that is refused; "all" behind it is not reached.
    v.push_back({{"-p", "classic,,pi4,all", "a.wav"},
                 P + ": 'pi4': kerrad decodes the OPERA frame only (NOLVA: nolvad, PI4: zintad)\n",
                 false});
    // Frame names must match in full: "class" is only the beginning of "classic" and is refused.
    v.push_back(
        {{"-p", "class", "a.wav"},
         P + ": 'class': kerrad decodes the OPERA frame only (NOLVA: nolvad, PI4: zintad)\n",
         false});
  } else {
    // These letters belong to kerrad, but the scan knows that they take an argument. With one they
    // are unknown options, and as the last word they fail earlier, for want of the argument.
    for (const char* l : {"-L", "-F", "-M"}) {
      v.push_back({{l, "8", "a.wav"}, P + ": unknown option '" + l + "'\n\n", true});
      v.push_back({{"a.wav", l}, P + ": option " + l + " requires an argument\n", false});
    }
    // -N takes no argument, so it can be refused directly and has no second form to test.
    v.push_back({{"-N", "a.wav"}, P + ": unknown option '-N'\n\n", true});
    v.push_back({{"-m", "1", "a.wav"}, P + ": unknown mode '1' (NOLVA: 05 only)\n", false});
    v.push_back({{"-m", "Op16", "a.wav"}, P + ": unknown mode 'Op16' (NOLVA: 05 only)\n", false});
    v.push_back({{"-p", "opera", "a.wav"},
                 P + ": unknown frame 'opera' (nvs, nvl, nolva, all; OPERA: kerrad, PI4: zintad)\n",
                 false});
    // The beginning of a valid name is not enough here either: "nv" is refused although "nvs"
    // before it was accepted.
    v.push_back({{"-p", "nvs,,nv", "a.wav"},
                 P + ": unknown frame 'nv' (nvs, nvl, nolva, all; OPERA: kerrad, PI4: zintad)\n",
                 false});
  }
  return v;
}
INSTANTIATE_TEST_SUITE_P(Table, ScanErrors, ::testing::ValuesIn(scan_errors()));

TEST(Scan, WithoutAnyWordsTheBuildNameIsThePrefix) {
  // With argc 0 the first pointer is null, so there is no argv[0] to print and the messages need
  // another source for the name.
  char* argv[] = {nullptr};
  const result r = capture([&] { return nv_front_main(0, argv); });
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, kProg + ": missing .wav file\n\n" + help_for(kProg));
}

TEST(Scan, MessagesNameArgv0) {
  // argv[0] is used in full, with its folders, both in front of the message and inside the help
  // text.
  argv_holder a({"/opt/bin/x", "-q"});
  const result r = capture([&] { return nv_front_main(a.argc(), a.argv()); });
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, "/opt/bin/x: unknown option '-q'\n\n" + help_for("/opt/bin/x"));
}

// ---------------------------------------------------------------------------
// The option table

TEST(Options, DefaultsOfTheBuild) {
  const parsed p = parse({"a.wav"});
  // -1 tells that the scan succeeded and left the run to go on. The rest of the record is worth
  // checking only then, hence the ASSERT.
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  const nv_params& q = p.front.params;
  // The frames are bits: 1 is OPERA, 2 is nvs and 4 is nvl. The default of nolvad is therefore 2 +
  // 4 = 6.
  EXPECT_EQ(q.protocols, kOpera ? 1 : 6);
  EXPECT_EQ(q.mode, 0.5);
  EXPECT_EQ(q.freq, 1500);
  EXPECT_EQ(q.tol, 200);
  // -1e9 and -1 are what an end of the window holds when it is not given; "-d 45" leaves the same
  // start_min and "-d 59:" the same start_max.
  EXPECT_EQ(q.start_min, -1e9);
  EXPECT_EQ(q.start_max, -1);
  EXPECT_EQ(q.list_depth, 32);
  EXPECT_EQ(p.front.wide_sigma, 6);
  EXPECT_EQ(p.front.wide_max_freqs, 40);
  EXPECT_STREQ(p.front.path, "a.wav");
  EXPECT_EQ(p.front.iq, 0);
  EXPECT_EQ(p.front.known_count, 0);
  EXPECT_EQ(p.r.err, "");
}

// One accepted command line: the words without a path, a check on the filled record, and the label
// shown when the check fails.
struct option_case {
  std::vector<std::string> args;
  std::function<bool(const nv_front&)> ok;
  const char* what;
};

std::vector<option_case> option_cases() {
  using F = const nv_front&;
  // -r takes Hz per minute and stores Hz per second, so 6 becomes 6 / 60 = 0.1, compared with a
  // small tolerance. -i moves the carrier to 0 unless -f was given, in either order, and
  // freq_given tells a chosen 0 from that default. "-d 45" and ":45" differ: the first leaves the
  // lower end at -1e9, the second sets it to 0.
  std::vector<option_case> v = {
      {{"-f", "1234.5"}, [](F f) { return f.params.freq == 1234.5 && f.freq_given; }, "-f"},
      {{"-f-300"}, [](F f) { return f.params.freq == -300; }, "same word"},
      {{"-f", "-300"}, [](F f) { return f.params.freq == -300; }, "next word, minus sign"},
      {{"-t50"}, [](F f) { return f.params.tol == 50; }, "-t same word"},
      {{"-t", "abc"}, [](F f) { return f.params.tol == 0; }, "not a number gives 0"},
      {{"-r", "6"}, [](F f) { return std::fabs(f.params.drift_max - 0.1) < 1e-15; }, "Hz/min"},
      {{"-w", "5"}, [](F f) { return f.params.spread_hz == 5; }, "-w"},
      {{"-O", "0.3"}, [](F f) { return f.params.off_limit == 0.3; }, "-O"},
      {{"-P"}, [](F f) { return f.params.plausible_only == 0; }, "-P"},
      {{"-C"}, [](F f) { return f.params.snr_average == 0; }, "-C"},
      {{"-Z", "4.5"}, [](F f) { return f.wide_sigma == 4.5; }, "-Z"},
      {{"-S", "7"}, [](F f) { return f.wide_max_freqs == 7; }, "-S"},
      {{"-Dfoo"}, [](F f) { return f.params.diagnostics == 1; }, "rest of word ignored"},
      {{"-i"}, [](F f) { return f.iq && f.params.freq == 0; }, "-i centres on 0"},
      {{"-i", "-f", "0"}, [](F f) { return f.iq && f.params.freq == 0 && f.freq_given; }, "-f 0"},
      {{"-f", "250", "-i"}, [](F f) { return f.params.freq == 250; }, "-i keeps -f"},
      {{"-T", "-abcd-"}, [](F f) { return std::string(f.stamp) == "-abcd-"; }, "-T anything"},
      {{"-m", "Op05"}, [](F f) { return f.params.mode == 0.5; }, "Op05"},
      {{"-m", "oP0.5"}, [](F f) { return f.params.mode == 0.5; }, "oP0.5"},
      {{"-m05"}, [](F f) { return f.params.mode == 0.5; }, "05"},
      {{"-d", "59:"},
       [](F f) { return f.params.start_min == 59 && f.params.start_max == -1; },
       "-d 59:"},
      {{"-d", "45"},
       [](F f) { return f.params.start_min == -1e9 && f.params.start_max == 45; },
       "-d 45"},
      {{"-d", ":45"},
       [](F f) { return f.params.start_min == 0 && f.params.start_max == 45; },
       "-d :45"},
      {{"-d", "1:3"},
       [](F f) { return f.params.start_min == 1 && f.params.start_max == 3; },
       "-d 1:3"},
      {{"-e", "42:45"},
       [](F f) { return f.params.end_min == 42 && f.params.end_max == 45; },
       "-e 42:45"},
      {{"-d", "10", "-d", "20:"},
       [](F f) { return f.params.start_min == 20 && f.params.start_max == -1; },
       "later -d wins"},
  };
  if (kOpera) {
    v.push_back({{"-N"}, [](F f) { return f.params.deep_search == 0; }, "-N"});
    v.push_back({{"-F", "1e-3"}, [](F f) { return f.params.false_alarms == 1e-3; }, "-F"});
    v.push_back({{"-L", "8"}, [](F f) { return f.params.list_depth == 8; }, "-L"});
    // A list depth below 1 is raised to 1 instead of being refused, for zero and for negative
    // numbers alike.
    v.push_back({{"-L", "0"}, [](F f) { return f.params.list_depth == 1; }, "-L 0 raised"});
    v.push_back({{"-L", "-5"}, [](F f) { return f.params.list_depth == 1; }, "-L -5 raised"});
    v.push_back({{"-M", "4"}, [](F f) { return f.params.twin_margin == 4; }, "-M"});
    // The text serves both as the argument and as the label. The label keeps only the pointer,
    // which is fine for string literals because they live as long as the program.
    for (const char* m : {"Op16", "op16", "16", "16.0"})
      v.push_back({{"-m", m}, [](F f) { return f.params.mode == 16; }, m});
    v.push_back({{"-m", "1.0"}, [](F f) { return f.params.mode == 1; }, "1.0"});
    v.push_back({{"-mOP32"}, [](F f) { return f.params.mode == 32; }, "OP32"});
    // Empty items at either end of the list are ignored, and the accepted names of this build all
    // lead to the single bit 1.
    v.push_back({{"-p", ",classic,"}, [](F f) { return f.params.protocols == 1; }, ",classic,"});
    v.push_back({{"-p", "ALL"}, [](F f) { return f.params.protocols == 1; }, "ALL"});
    v.push_back({{"-p", "opera"}, [](F f) { return f.params.protocols == 1; }, "opera"});
  } else {
    v.push_back({{"-G", "3"}, [](F f) { return f.params.osd_margin == 3; }, "-G"});
    // Names within one list are added up in any order and case: 4 for NVL and 2 for nvs give 6.
    v.push_back({{"-p", "NVL,nvs"}, [](F f) { return f.params.protocols == 6; }, "NVL,nvs"});
    v.push_back({{"-p", "nvl"}, [](F f) { return f.params.protocols == 4; }, "nvl"});
    v.push_back({{"-p", "nvs,"}, [](F f) { return f.params.protocols == 2; }, "nvs,"});
    v.push_back({{"-p", "Nolva"}, [](F f) { return f.params.protocols == 6; }, "Nolva"});
    v.push_back({{"-p", "all"}, [](F f) { return f.params.protocols == 6; }, "all"});
    // A second -p starts afresh instead of adding to the first: nvl and then nvs gives 2, not 6.
    v.push_back(
        {{"-p", "nvl", "-p", "nvs"}, [](F f) { return f.params.protocols == 2; }, "-p replaces"});
  }
  return v;
}

void PrintTo(const option_case& c, std::ostream* os) {
  *os << c.what;
}

class Options : public ::testing::TestWithParam<option_case> {};
TEST_P(Options, SetTheirField) {
  // The parameter is const, so a copy is taken to append the path, without which the scan would
  // end with status 2.
  option_case c = GetParam();
  c.args.push_back("a.wav");
  const parsed p = parse(c.args);
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  EXPECT_EQ(p.r.err, "");
  EXPECT_TRUE(c.ok(p.front)) << c.what;
}
INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(option_cases()));

TEST(Options, AnArgumentIsTakenWhateverItLooksLike) {
  // "-c" eats "-k" as its list; the path is still the last word.
  const parsed p = parse({"-c", "-k", "a.wav"});
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  // The 0 shows that "-k" was used up as the argument of -c and was not read as an option of its
  // own.
  EXPECT_EQ(p.front.params.known_only, 0);
  EXPECT_STREQ(p.front.path, "a.wav");
  // "-t" eats "a.wav": there is no path left.
  const parsed q = parse({"-t", "a.wav"});
  // "a.wav" is no number, but that is not the complaint: a text that is not a number gives 0, so
  // the error that remains is the absent path.
  EXPECT_EQ(q.r.rc, 2);
  EXPECT_EQ(q.r.err, kProg + ": missing .wav file\n\n" + help_for(kProg));
}

TEST(Options, LoneMinusIsThePath) {
  const parsed p = parse({"-D", "-"});
  ASSERT_EQ(p.r.rc, -1);
  // A word that is just "-" has no option letter and fills the place of the path. Another path
  // after it is refused as an extra argument, as the table of scan errors shows.
  EXPECT_STREQ(p.front.path, "-");
}

TEST(Modes, TableOfTexts) {
  struct m {
    const char* text;
    double opera, nolva;  // 0 = refused
  };
  // Texts are matched as spelled, not by their value: "0.50" equals 0.5 as a number and is still
  // refused. A bare "Op" and the empty text are refused as well.
  const m cases[] = {{"05", 0.5, 0.5},   {"0.5", 0.5, 0.5}, {"Op05", 0.5, 0.5}, {"op0.5", 0.5, 0.5},
                     {"OP05", 0.5, 0.5}, {"1", 1, 0},       {"2", 2, 0},        {"4", 4, 0},
                     {"8", 8, 0},        {"Op16", 16, 0},   {"op16", 16, 0},    {"32", 32, 0},
                     {"O16", 0, 0},      {"p16", 0, 0},     {"Op", 0, 0},       {"", 0, 0},
                     {"0.50", 0, 0},     {"64", 0, 0},      {"0", 0, 0},        {"-1", 0, 0}};
  for (const m& c : cases) {
    // -7 is no valid mode. Finding it again after a refusal proves that nv_parse_mode leaves the
    // output alone when it returns -1.
    double mode = -7;
    const double want = kOpera ? c.opera : c.nolva;
    const int rc = nv_parse_mode(c.text, &mode);
    if (want == 0) {
      EXPECT_EQ(rc, -1) << c.text;
      EXPECT_EQ(mode, -7) << c.text;
    } else {
      EXPECT_EQ(rc, 0) << c.text;
      EXPECT_EQ(mode, want) << c.text;
    }
  }
}

TEST(Ieq, ComparesLowerCasePrefixes) {
  EXPECT_EQ(ieq("OPERA", "opera", 5), 1);
  EXPECT_EQ(ieq("NVLx", "nvly", 3), 1);
  EXPECT_EQ(ieq("nvl", "nvs", 3), 0);
  // The length of 10 goes past both texts; the comparison has to stop at their common terminator
  // instead of reading on behind it.
  EXPECT_EQ(ieq("ab", "ab", 10), 1);  // both end together
  // Here the terminator of "ab" meets the "c" of "abc" within the three characters, so the shorter
  // text is not taken as equal.
  EXPECT_EQ(ieq("ab", "abc", 3), 0);
  EXPECT_EQ(ieq("x", "y", 0), 1);
}

// ---------------------------------------------------------------------------
// Callsign lists

// The text of entry k of the static table, whichever build.
std::string known_text(int k) {
#if NV_FAMILY_OPERA
  // nv_known_table() gives an untyped pointer, so the cast must name the element type of this
  // build. With the other type the index would step by the wrong size and land in the middle of an
  // entry.
  return static_cast<const nvc_known*>(nv_known_table())[k].call;
#else
  return static_cast<const char(*)[12]>(nv_known_table())[k];
#endif
}

// Copies the first `count` entries. The table is static and shared by the scans, so a test has to
// read it before its next parse or add_known_text call fills it again.
std::vector<std::string> known_texts(int count) {
  std::vector<std::string> v;
  for (int k = 0; k < count; ++k) v.push_back(known_text(k));
  return v;
}

class Calls : public Scratch {};

TEST_F(Calls, InlineListWhenNoSuchFile) {
  const parsed p = parse({"-c", "Q9ZZW", "-c", "q8yyx, Q7AB\tQ6CD#QX1X", "a.wav"});
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  EXPECT_EQ(p.r.err, "");
  // Comma, blank and tab all separate callsigns, lower case is raised, and "#" ends the inline
  // list, so QX1X is dropped. The second -c adds to the first.
  const std::vector<std::string> want = {"Q9ZZW", "Q8YYX", "Q7AB", "Q6CD"};
  EXPECT_EQ(known_texts(p.front.known_count), want);
}

TEST_F(Calls, FileWithCommentsAndCrLfLineEnds) {
  // A "#" hides the rest of its own line only, so Q7AB on the line after the comment is still
  // read. The last line has no line end and must still give Q6CD, and ",,\r\n" gives no token at
  // all.
  const std::string list =
      write_text("calls.txt",
                 "# known stations\r\nQ9ZZW, Q8YYX\r\n  #Q1XXX commented out\r\nq7ab # portable\r\n"
                 "ABCDEFGHIJKLMNOPQRST\r\n,,\r\n\tQ6CD");
  const parsed p = parse({"-c", list, "a.wav"});
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  // The 20-character token is cut to its first 15 characters and then refused.
  EXPECT_EQ(p.r.err, kProg + (kOpera ? ": 'ABCDEFGHIJKLMNO' cannot be encoded in OPERA, ignored\n"
                                     : ": 'ABCDEFGHIJKLMNO' is not a callsign, ignored\n"));
  const std::vector<std::string> want = {"Q9ZZW", "Q8YYX", "Q7AB", "Q6CD"};
  EXPECT_EQ(known_texts(p.front.known_count), want);
}

TEST_F(Calls, ListsAccumulateOverFilesAndInlineTexts) {
  const std::string f1 = write_text("a.txt", "Q1AA\nQ2BB\n");
  const std::string f2 = write_text("b.txt", "");
  // The inline text stands between two files, and the stored order follows the command line. The
  // second file is empty, which is accepted and adds nothing.
  const parsed p = parse({"-c", f1, "-c", "Q3CC", "-c", f2, "-c", f1, "a.wav"});
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  // The file given again adds nothing: its callsigns are listed already.
  EXPECT_EQ(known_texts(p.front.known_count), (std::vector<std::string>{"Q1AA", "Q2BB", "Q3CC"}));
}

TEST_F(Calls, ListFromAPipeArrivesWhole) {
  const std::string fifo = path("calls.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a named pipe for writing waits until somebody opens it for reading, so the writer
  // needs a thread of its own while parse() reads on this one. A pipe has no size to ask for and
  // cannot be rewound, unlike the regular files above.
  std::thread writer(
      [&] { std::ofstream(fifo, std::ios::binary) << "K1ABC # first\nDL1ABC, Q9ZZW\n"; });
  const parsed p = parse({"-c", fifo, "a.wav"});
  writer.join();
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  EXPECT_EQ(known_texts(p.front.known_count),
            (std::vector<std::string>{"K1ABC", "DL1ABC", "Q9ZZW"}));
}

TEST_F(Calls, AFolderIsNoListFile) {
  // The path holds no separator, so it is one token, and the message shows its first 15
  // characters: below /tmp that is "/tmp/nvfront_ke" for kerrad.
  const std::string folder = dir_.string();
  const parsed p = parse({"-c", folder, "a.wav"});
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  EXPECT_EQ(p.front.known_count, 0);
  // The path itself is taken as the list, and its one token is refused.
  EXPECT_EQ(p.r.err, kProg + ": '" + folder.substr(0, 15) +
                         (kOpera ? "' cannot be encoded in OPERA, ignored\n"
                                 : "' is not a callsign, ignored\n"));
}

TEST_F(Calls, AtMost256) {
  std::string text;
  for (int k = 0; k < 256; ++k) {
    char call[16];
    // k % 10 and k / 10 together fix k, so the 256 callsigns all differ, and 'A' + k / 10 ends at
    // 'Z' for k = 255. That last one is 5, 'Z' and 'A' + 255 % 7 = 'D', which gives K5ZD.
    std::snprintf(call, sizeof call, "K%d%c%c\n", k % 10, 'A' + k / 10, 'A' + k % 7);
    text += call;
  }
  const std::string full = write_text("256.txt", text);
  const parsed p = parse({"-c", full, "a.wav"});
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  EXPECT_EQ(p.front.known_count, 256);
  EXPECT_EQ(known_text(255), "K5ZD");

  // The 257th callsign ends the run during the scan: no message about a.wav follows, although that
  // file does not exist.
  const std::string more = write_text("257.txt", text + "Q999ZZ\n");
  const result r = run({"-c", more, "a.wav"});
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, kProg + ": too many known callsigns (max 256)\n");
  // The same over two lists.
  const result r2 = run({"-c", full, "-c", "Q1X", "a.wav"});
  // The limit counts over all lists of the command line: the first fills the table and the single
  // callsign of the second is one too many.
  EXPECT_EQ(r2.rc, 2);
  EXPECT_EQ(r2.err, kProg + ": too many known callsigns (max 256)\n");
  // A callsign listed again, in any case and in another list, counts once.
  std::string lower = text;
  // tolower is undefined for negative values other than EOF, so the character is made unsigned
  // first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string twice = write_text("twice.txt", text + lower);
  // The file holds 512 lines but 256 different callsigns, and the inline list repeats the first
  // and the last of them. A repeated callsign must be recognised before the table is checked for
  // room, or the full table would refuse it.
  const parsed t = parse({"-c", twice, "-c", "k0aa,K5ZD", "a.wav"});
  ASSERT_EQ(t.r.rc, -1) << t.r.err;
  EXPECT_EQ(t.front.known_count, 256);
  EXPECT_EQ(t.r.err, "");
}

TEST(AddKnownText, ReturnsMinusOneWhenFullAndNamesTheProgram) {
  // One place is left: Q1AB takes it and brings the count to the maximum, then Q2AB finds the
  // table full. What was stored before the failure stays counted.
  int count = NV_KNOWN_MAX - 1;
  result r = capture([&] { return add_known_text("Q1AB, Q2AB", &count, "prog"); });
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(count, NV_KNOWN_MAX);
  EXPECT_EQ(r.err, "prog: too many known callsigns (max 256)\n");
  count = 0;
  r = capture([&] { return add_known_text("  # only a comment\n\n,", &count, "prog"); });
  // A text without any callsign is no error: the return value is 0 and the count does not move.
  // Refusing an empty list is left to the check for -k.
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(r.err, "");
}

TEST(KnownOnly, NeedsAtLeastOneStoredCallsign) {
  // -k may come before -c: the check runs after the scan.
  const parsed p = parse({"-k", "a.wav", "-c", "Q9ZZW"});
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  EXPECT_EQ(p.front.params.known_only, 1);
  // Every callsign ignored: the list is empty.
  const result r = run({"-k", "-c", "ABCDEFGHIJKL,MNOPQRSTUVWXYZ", "a.wav"});
  // The tokens have 12 and 14 letters, too long to be accepted but below the cut at 15, so the
  // messages quote them whole. -k is judged by what was stored, not by whether -c was given.
  EXPECT_EQ(r.rc, 2);
  const std::string why =
      kOpera ? "' cannot be encoded in OPERA, ignored\n" : "' is not a callsign, ignored\n";
  EXPECT_EQ(r.err, kProg + ": 'ABCDEFGHIJKL" + why + kProg + ": 'MNOPQRSTUVWXYZ" + why + kProg +
                       ": -k needs a list of known callsigns (-c)\n");
}

#if NV_FAMILY_OPERA
TEST(KnownCalls, AttachedAsDeepSearchEntries) {
  const parsed p = parse({"-c", "q9zzw,3DA0XY,dl1abc", "a.wav"});
  ASSERT_EQ(p.r.rc, -1);
  EXPECT_EQ(p.r.err, kProg + ": '3DA0XY' cannot be encoded in OPERA, ignored\n");
  // The refused 3DA0XY leaves no gap: DL1ABC moves up to index 1.
  ASSERT_EQ(p.front.params.known_count, 2);
  ASSERT_NE(p.front.params.known, nullptr);
  EXPECT_STREQ(p.front.params.known[0].call, "Q9ZZW");
  // The blank in front puts the digit of Q9ZZW in third place, where DL1ABC has it already.
  EXPECT_STREQ(p.front.params.known[0].norm_call, " Q9ZZW");
  EXPECT_STREQ(p.front.params.known[1].call, "DL1ABC");
  EXPECT_EQ(p.front.params.known[1].chips[0], 1);  // every frame starts ON
  const parsed none = parse({"a.wav"});
  EXPECT_EQ(none.front.params.known_count, 0);
  // Without any -c the pointer stays null, along with the count of 0.
  EXPECT_EQ(none.front.params.known, nullptr);
}
#else
TEST(KnownCalls, AttachedAsUpperCaseTextsOfTwelveBytes) {
  const parsed p = parse({"-c", "q9zzw,ABCDEFGHIJK", "a.wav"});
  ASSERT_EQ(p.r.rc, -1) << p.r.err;
  // An entry has 12 bytes including the terminator, so 11 characters are the longest text that
  // fits.
  ASSERT_EQ(p.front.params.known_calls_count, 2);
  ASSERT_NE(p.front.params.known_calls, nullptr);
  EXPECT_STREQ(p.front.params.known_calls[0], "Q9ZZW");
  EXPECT_STREQ(p.front.params.known_calls[1], "ABCDEFGHIJK");  // 11 characters are kept
  const parsed none = parse({"a.wav"});
  EXPECT_EQ(none.front.params.known_calls_count, 0);
}
#endif

// ---------------------------------------------------------------------------
// Timestamp

TEST(Timestamp, DefaultIsTheUtcClock) {
  // The clock is read before and after the scan, and each second between the two is accepted. The
  // test thus holds when the second, or even the day, changes while it runs.
  const std::time_t before = std::time(nullptr);
  const parsed p = parse({"a.wav"});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(p.r.rc, -1);
  ASSERT_EQ(std::strlen(p.front.stamp), 6u);
  EXPECT_EQ(p.front.stamp_given, 0);
  std::vector<std::string> ok;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm u{};
    // The seconds are turned into UTC one by one, so the step from 235959 to 000000 needs no
    // special case.
    gmtime_r(&t, &u);
    char s[40];
    std::snprintf(s, sizeof s, "%02d%02d%02d", u.tm_hour, u.tm_min, u.tm_sec);
    ok.push_back(s);
  }
  EXPECT_NE(std::find(ok.begin(), ok.end(), std::string(p.front.stamp)), ok.end());
}

// ---------------------------------------------------------------------------
// Spot lines

nv_spot spot(const char* call, double snr, double dt, double freq, int family, int deep = 0,
             const char* loc = "") {
  // Fields without an argument start at zero, and snprintf cuts a long text to its array. Going by
  // the expected lines below, family 1 prints as OPERA, 2 as NOLVA S, 4 as NOLVA L and 8 as NOLVA
  // 05, and `deep` adds the star.
  nv_spot s{};
  std::snprintf(s.call, sizeof s.call, "%s", call);
  std::snprintf(s.locator, sizeof s.locator, "%s", loc);
  s.snr = snr;
  s.dt = dt;
  s.freq = freq;
  s.family = family;
  s.deep = deep;
  return s;
}

// Catches one spot line in memory. The buffer and size of open_memstream are dependable only after
// a flush or close, so the text is copied after fclose; the buffer then belongs to the caller and
// has to be freed.
std::string line(const nv_spot& s, double mode, int iq, const char* stamp = "123456") {
  char* buf = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  nv_print_spot(f, stamp, &s, mode, iq);
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

TEST(SpotLine, AudioAndIqWidthsModesMarksAndLocators) {
  struct c {
    nv_spot s;
    double mode;
    int iq;
    const char* want;
  };
  // Audio lines give dt 4 places and the carrier 4 without decimals; I/Q lines give dt 5 and the
  // carrier 8, signed and with one decimal, so -24000.0 just fits. -0.25 is an exact tie and goes
  // to the even digit, -0.2, while 100.05 is stored slightly below its decimal value and prints as
  // 100.0. The mode is named for OPERA only; NOLVA lines go by family.
  const c cases[] = {
      {spot("Q9ZZW", -17.4, 12.34, 1502.4, 1), 0.5, 0, "123456 -17 12.3 1502 OPERA 05 : Q9ZZW\n"},
      {spot("Q9ZZW", 3.6, -0.25, 998.6, 1, 1), 16, 0, "123456   4 -0.2  999 OPERA 16 : Q9ZZW *\n"},
      {spot("Q9ZZW", -99, 100.05, 1500, 1), 1, 0, "123456 -99 100.0 1500 OPERA 1 : Q9ZZW\n"},
      {spot("Q9ZZW", -20, 5, 1500, 1), 2.5, 0, "123456 -20  5.0 1500 OPERA 2.5 : Q9ZZW\n"},
      {spot("Q9ZZW", -20, 5, 1500, 1), 0.25, 0, "123456 -20  5.0 1500 OPERA 0.25 : Q9ZZW\n"},
      {spot("Q8YYX", -21, 3.04, 1499.6, 2), 0.5, 0, "123456 -21  3.0 1500 NOLVA S : Q8YYX\n"},
      {spot("Q8YYX", -21, 3.04, 1499.6, 4, 0, "JO65AB"), 0.5, 0,
       "123456 -21  3.0 1500 NOLVA L : Q8YYX JO65AB\n"},
      {spot("Q8YYX", -21, 3.04, 1499.6, 4, 1, "JO65"), 0.5, 0,
       "123456 -21  3.0 1500 NOLVA L : Q8YYX JO65 *\n"},
      {spot("Q8YYX", -21, 3.04, 1499.6, 8), 0.5, 0, "123456 -21  3.0 1500 NOLVA 05 : Q8YYX\n"},
      {spot("Q9ZZW", -17.4, 12.34, 1234.56, 1), 0.5, 1,
       "123456 -17  12.3  +1234.6 OPERA 05 : Q9ZZW\n"},
      {spot("Q9ZZW", -17.4, -3.06, -24000.04, 1, 1), 0.5, 1,
       "123456 -17  -3.1 -24000.0 OPERA 05 : Q9ZZW *\n"},
      {spot("Q9ZZW", 0, 0, 0, 2), 0.5, 1, "123456   0   0.0     +0.0 NOLVA S : Q9ZZW\n"},
      // SNRs that round to 0 print as 0, never as -0.
      {spot("K1ABC", -0.4, 3, 1500, 1), 0.5, 0, "123456   0  3.0 1500 OPERA 05 : K1ABC\n"},
      {spot("K1ABC", -0.5, 3, 1500, 1), 0.5, 0, "123456   0  3.0 1500 OPERA 05 : K1ABC\n"},
      {spot("K1ABC", -0.0, 3, 1500, 1), 0.5, 1, "123456   0   3.0  +1500.0 OPERA 05 : K1ABC\n"},
      {spot("K1ABC", -0.51, 3, 1500, 1), 0.5, 0, "123456  -1  3.0 1500 OPERA 05 : K1ABC\n"},
  };
  for (const c& k : cases) EXPECT_EQ(line(k.s, k.mode, k.iq), k.want);
  // The timestamp is printed as given, digits or not.
  EXPECT_EQ(line(spot("Q9ZZW", -17, 1, 1500, 1), 0.5, 0, "ab:cd!"),
            "ab:cd! -17  1.0 1500 OPERA 05 : Q9ZZW\n");
}

TEST(SpotLine, TextsWithoutTerminatorStayInsideTheirArrays) {
  // Both arrays are filled to their last byte. The printing has to limit each text to the size of
  // its array, because a plain %s would read on into the neighbouring fields.
  nv_spot s = spot("", -10, 1, 1500, 4);
  std::memset(s.call, 'A', sizeof s.call);
  std::memset(s.locator, 'B', sizeof s.locator);
  EXPECT_EQ(line(s, 0.5, 0), "123456 -10  1.0 1500 NOLVA L : AAAAAAAAAAAAAAAA BBBBBBBBBBBB\n");
}

// ---------------------------------------------------------------------------
// Input, dispatch and endings

// Records the calls of the decoding entry points and returns what it is told.
struct recorder {
  // The members are static because the entry points are handed over as plain functions, with no
  // object to carry their state. All Decode tests share them, so SetUp resets them each time.
  static inline int calls = 0;
  static inline char which = 0;
  static inline long count = 0;
  static inline int rate = 0, capacity = 0, max_freqs = 0;
  static inline double sigma = 0, first_i = 0, first_q = 0;
  static inline bool q_null = false;
  static inline nv_params params{};
  static inline int result = 0;
  static inline std::vector<nv_spot> give;
  // Clears the call count, the kind of call and the prepared answer. The other members keep the
  // values of the last call, so they mean something only after a call in the same test.
  static void reset() {
    calls = 0;
    which = 0;
    result = 0;
    give.clear();
  }
  // Copies no more than `cap` spots but returns `result` unchanged, so a test can announce more
  // spots than there is room for, or a failure with -1.
  static int answer(nv_spot* spots, int cap) {
    for (std::size_t k = 0; k < give.size() && static_cast<int>(k) < cap; ++k) spots[k] = give[k];
    return result;
  }
  static int real(const double* s, long n, int r, const nv_params* p, nv_spot* spots, int cap) {
    ++calls;
    which = 'r';
    count = n;
    rate = r;
    // The parameters are copied as a whole: the record they come from is local to Decode::go() and
    // is gone by the time the test looks at them.
    params = *p;
    capacity = cap;
    first_i = n > 0 ? s[0] : 0;
    return answer(spots, cap);
  }
  static int iq(const double* i, const double* q, long n, int r, const nv_params* p, nv_spot* spots,
                int cap) {
    ++calls;
    which = 'q';
    count = n;
    rate = r;
    params = *p;
    capacity = cap;
    first_i = i[0];
    first_q = q[0];
    return answer(spots, cap);
  }
  static int wide(const double* i, const double* q, long n, int r, const nv_params* p, double sg,
                  int mf, nv_spot* spots, int cap) {
    ++calls;
    which = 'w';
    count = n;
    rate = r;
    params = *p;
    sigma = sg;
    max_freqs = mf;
    capacity = cap;
    // A null q marks real audio given to the wideband decoder, so it is noted here and tested
    // again before the first Q sample is read.
    q_null = q == nullptr;
    first_i = i[0];
    first_q = q ? q[0] : 0;
    return answer(spots, cap);
  }
};

class Decode : public Scratch {
 protected:
  // The folder must exist before the inputs are written into it, so the SetUp of the base class
  // runs first.
  void SetUp() override {
    Scratch::SetUp();
    recorder::reset();
    // 0.5 s of 8000 Hz stereo, every frame (0.5, 0.25): a steady level, so
    // that the impulse blanker leaves the first sample alone.
    std::vector<double> st(2 * 4000, 0.5);
    // The samples are interleaved, so the odd positions are the second channel.
    for (std::size_t k = 1; k < st.size(); k += 2) st[k] = 0.25;
    ASSERT_TRUE(nvtest::write_wav16(path("st.wav"), st.data(), 4000, 2, 8000));
    std::vector<double> i(1200, 0.5), q(1200, -0.25);
    ASSERT_TRUE(nvtest::write_iq16(path("iq.wav"), i.data(), q.data(), 1200, 48000));
    // The factor of 8 stores 4.0 and -2.0, beyond the 16-bit range, so a reader that clipped or
    // rescaled float samples would be noticed.
    ASSERT_TRUE(nvtest::write_iq_float(path("iqf.wav"), i.data(), q.data(), 1200, 96000, 8.0));
  }
  // A whole run with the entry points replaced by the recorder.
  result go(std::vector<std::string> args) {
    args.insert(args.begin(), kProg);
    argv_holder a(std::move(args));
    return capture([&] {
      nv_front f;
      const int rc = nv_front_parse(a.argc(), a.argv(), &f);
      // The scan has already ended the run, so its status is returned and no decoder is called.
      if (rc >= 0) return rc;
      // The recorder has to be in place before nv_front_decode, which makes the calls. The scan
      // and its checks above are the real ones.
      f.decode = nv_front_decoders{recorder::real, recorder::iq, recorder::wide};
      return nv_front_decode(&f);
    });
  }
  // The no-spot line up to the carrier (NOLVA has no sub-modes to name).
  const std::string none_found = kOpera ? "no OPERA spot found (Op0.5, " : "no NOLVA spot found (";
};

TEST_F(Decode, AudioGoesNarrowBandAndDescribesTheFileWithD) {
  const std::string f = path("st.wav");
  const result r = go({"-D", "-T", "000000", f});
  // Status 1 is the ending for a readable input without any spot; errors on the command line give
  // 2.
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(recorder::calls, 1);
  EXPECT_EQ(recorder::which, 'r');
  EXPECT_EQ(recorder::count, 4000);
  EXPECT_EQ(recorder::rate, 8000);
  // The room for spots follows from the window and the number of frequencies, 40 by default, so
  // the test asks the same function instead of fixing a number.
  EXPECT_EQ(recorder::capacity, nv_window_spots(&recorder::params, 40));
  EXPECT_NEAR(recorder::first_i, 0.375, 1e-4);  // the mean of the two channels
  EXPECT_EQ(recorder::params.freq, 1500);
  EXPECT_EQ(recorder::params.diagnostics, 1);
  EXPECT_EQ(r.out, "");
  // The sample count is per channel: 4000 frames at 8000 Hz make 0.5 s.
  EXPECT_EQ(r.err, "File: " + f + " (8000 Hz, 2 channel(s), 16-bit, 4000 samples = 0.5 s)\n" +
                       kProg + ": " + none_found + "carrier 1500 +/- 200 Hz)\n");
}

TEST_F(Decode, WithoutDiagnosticsOnlyTheEndingIsWritten) {
  const result r = go({"-m", "05", "-f", "800", "-t", "50.4", path("st.wav")});
  EXPECT_EQ(r.rc, 1);
  // The tolerance of 50.4 is shown as a whole number, and the missing "File:" line shows that the
  // description belongs to -D.
  EXPECT_EQ(r.err, kProg + ": " + none_found + "carrier 800 +/- 50 Hz)\n");
  EXPECT_EQ(recorder::params.diagnostics, 0);
}

TEST_F(Decode, IqGoesNarrowBandAroundTheCentre) {
  const std::string f = path("iq.wav");
  const result r = go({"-i", "-D", f});
  EXPECT_EQ(recorder::which, 'q');
  EXPECT_EQ(recorder::count, 1200);
  EXPECT_EQ(recorder::rate, 48000);
  EXPECT_NEAR(recorder::first_i, 0.5, 1e-4);
  EXPECT_NEAR(recorder::first_q, -0.25, 1e-4);
  EXPECT_EQ(recorder::params.freq, 0);
  // 1200 samples at 48000 Hz last 0.025 s, which prints as 0.0 with one decimal.
  EXPECT_EQ(r.err, "I/Q file: " + f + " (48000 Hz, 16-bit, 1200 samples = 0.0 s)\n" + kProg + ": " +
                       none_found + "carrier 0 +/- 200 Hz)\n");
  const std::string g = path("iqf.wav");
  const result r2 = go({"-D", "-i", g});
  EXPECT_EQ(r2.err.substr(0, r2.err.find('\n') + 1),
            "I/Q file: " + g + " (96000 Hz, 32-bit, 1200 samples = 0.0 s)\n");
  EXPECT_NEAR(recorder::first_i, 4.0, 1e-6);  // float samples as stored
}

TEST_F(Decode, AboveOneKilohertzIsWideband) {
  // A tolerance of exactly 1000 Hz is still narrow band; 1001 is the first whole number that goes
  // to the wideband decoder.
  go({"-t", "1000", path("st.wav")});
  EXPECT_EQ(recorder::which, 'r');
  go({"-t", "1001", "-Z", "4.5", "-S", "12", path("st.wav")});
  EXPECT_EQ(recorder::which, 'w');
  EXPECT_TRUE(recorder::q_null);
  EXPECT_EQ(recorder::sigma, 4.5);
  EXPECT_EQ(recorder::max_freqs, 12);
  EXPECT_EQ(recorder::capacity, nv_window_spots(&recorder::params, 12));
  EXPECT_EQ(recorder::count, 4000);
  const result r = go({"-i", "-t", "50000", path("iq.wav")});
  EXPECT_EQ(recorder::which, 'w');
  EXPECT_FALSE(recorder::q_null);
  EXPECT_NEAR(recorder::first_q, -0.25, 1e-4);
  // Each run scans its own command line, so sigma and the number of frequencies are back at 6 and
  // 40 after the run with -Z and -S.
  EXPECT_EQ(recorder::sigma, 6);
  EXPECT_EQ(recorder::max_freqs, 40);
  EXPECT_EQ(r.err, kProg + ": " + none_found + "carrier 0 +/- 50000 Hz)\n");
}

TEST_F(Decode, SpotsArePrintedInTheOrderReturnedAndExit0) {
  // The second spot uses kOpera as its `deep` value, so the star is expected from kerrad only. The
  // locator is printed for both families.
  recorder::give = {spot("Q1AB", -20, 1.5, 1490, kOpera ? 1 : 2),
                    spot("Q2AB", -18, 20.25, 1510, kOpera ? 1 : 4, kOpera, "JO65AB")};
  // The number returned has to match the spots prepared, as it decides how many lines are printed.
  recorder::result = 2;
  const result r = go({"-T", "235959", path("st.wav")});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
  if (kOpera)
    EXPECT_EQ(r.out,
              "235959 -20  1.5 1490 OPERA 05 : Q1AB\n"
              "235959 -18 20.2 1510 OPERA 05 : Q2AB JO65AB *\n");
  else
    EXPECT_EQ(r.out,
              "235959 -20  1.5 1490 NOLVA S : Q1AB\n"
              "235959 -18 20.2 1510 NOLVA L : Q2AB JO65AB\n");
  // I/Q widths for the same spots.
  const result q = go({"-T", "hh:mm!", "-i", path("iq.wav")});
  // The recorder still holds the two spots, since only SetUp clears them, so this run prints the
  // same ones in the I/Q layout.
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(
      q.out.substr(0, q.out.find('\n') + 1),
      std::string("hh:mm! -20   1.5  +1490.0 ") + (kOpera ? "OPERA 05" : "NOLVA S") + " : Q1AB\n");
}

TEST_F(Decode, FailureOfTheDecoderIsReported) {
  recorder::result = -1;
  const std::string f = path("st.wav");
  // The mode is chosen to show up in the message, which writes the smallest one as "0.5", unlike
  // the "05" of the spot lines.
  const result r = go({"-m", kOpera ? "16" : "05", f});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kProg + ": '" + f + "' could not be processed (shorter than one Op" +
                       (kOpera ? "16" : "0.5") + " chip, or out of memory)\n");
}

TEST_F(Decode, UnreadableInputEndsWithStatus1) {
  const std::string f = path("missing.wav");
  result r = go({f});
  EXPECT_EQ(r.rc, 1);
  // The reader failed, so no decoder was called. Two messages follow each other: the reader's own
  // and then the program's.
  EXPECT_EQ(recorder::calls, 0);
  EXPECT_EQ(r.err,
            "wav_read: cannot open '" + f + "'\n" + kProg + ": failed to read '" + f + "'\n");
  r = go({"-i", f});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "iq_read: cannot open '" + f + "'\n" + kProg + ": failed to read '" + f + "' as I/Q\n");
  // A mono recording is not an I/Q capture.
  const std::string mono = path("mono.wav");
  // The file is a valid recording, so only the check for two channels can refuse it.
  ASSERT_TRUE(nvtest::write_wav16(mono, std::vector<double>(100, 0.0), 8000));
  r = go({"-i", mono});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "iq_read: '" + mono +
                       "' has 1 channel(s) - I/Q capture requires exactly 2 (left=I, right=Q)\n" +
                       kProg + ": failed to read '" + mono + "' as I/Q\n");
}

TEST_F(Decode, EverySpotIsPrintedAndNoMoreThanTheRoomGiven) {
  // More than any fixed spot array held: all of them are printed.
  for (int k = 0; k < 70; ++k) recorder::give.push_back(spot("Q1AB", -20, k, 1500, kOpera ? 1 : 2));
  recorder::result = 70;
  const result r = go({path("st.wav")});
  EXPECT_EQ(r.rc, 0);
  // Each spot is one line, so the line ends count the spots.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 70);
  // A misbehaving decoder that claims more than it was given room for.
  recorder::result = recorder::capacity + 5;
  const result r2 = go({path("st.wav")});
  // The number the decoder returns is cut to the room it was given; printing as many as it claims
  // would read past the end of the array.
  EXPECT_EQ(std::count(r2.out.begin(), r2.out.end(), '\n'), recorder::capacity);
}

// ---------------------------------------------------------------------------
// The built program, run as a separate process.

#if NV_FAMILY_OPERA
const std::string kBinary = NV_BIN_DIR "/frontend/kerrad";
#else
const std::string kBinary = NV_BIN_DIR "/frontend/nolvad";
#endif

// Runs the built program through the shell with both output streams sent to files in `dir`, which
// the next call overwrites. Words are put in single quotes, so none of them may contain one.
result spawn(const std::vector<std::string>& args, const fs::path& dir) {
  const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
  std::string cmd = "'" + kBinary + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >'" + out + "' 2>'" + err + "'";
  const int st = std::system(cmd.c_str());
  auto read = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // The value from system() is a wait status and has to be unpacked. A program ended by a signal
  // has no exit status and gives -1, which matches no expected code.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read(out), read(err)};
}

class Program : public Scratch {};

TEST_F(Program, HelpVersionAndErrorsOfTheBuiltBinary) {
  result r = spawn({"-h"}, dir_);
  EXPECT_EQ(r.rc, 0);
  // The shell passes the path it was given as argv[0], so the help of the built program shows the
  // whole of kBinary.
  EXPECT_EQ(r.out, help_for(kBinary));
  r = spawn({"-V"}, dir_);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, kProg + " 1.0.0-rc.1\n");
  r = spawn({}, dir_);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, kBinary + ": missing .wav file\n\n" + help_for(kBinary));
  // The letter is one that the other program accepts, so this confirms that the binary was built
  // for its own family.
  r = spawn({kOpera ? "-G" : "-L", "3", "x.wav"}, dir_);
  EXPECT_EQ(r.rc, 2);
  r = spawn({"-T", "1234567", "x.wav"}, dir_);
  EXPECT_EQ(r.rc, 2);
}

TEST_F(Program, DescribesTheInputAndEndsWithStatus1) {
  // One second of silence: nothing to find.
  const std::string f = path("quiet.wav");
  ASSERT_TRUE(nvtest::write_wav16(f, std::vector<double>(12000, 0.0), 12000));
  const result r = spawn({"-D", "-T", "000000", f}, dir_);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  // The real decoder runs here and may write diagnostics of its own under -D, so only the
  // beginning and the end of standard error are compared.
  EXPECT_EQ(
      r.err.rfind("File: " + f + " (12000 Hz, 1 channel(s), 16-bit, 12000 samples = 1.0 s)\n", 0),
      0u)
      << r.err;
  const std::string tail = kProg + ": " +
                           (kOpera ? "no OPERA spot found (Op0.5, " : "no NOLVA spot found (") +
                           "carrier 1500 +/- 200 Hz)\n";
  // The length is checked first: with a shorter text the unsigned subtraction would wrap round and
  // compare() would throw.
  EXPECT_TRUE(r.err.size() >= tail.size() &&
              r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
      << r.err;
}

}  // namespace
