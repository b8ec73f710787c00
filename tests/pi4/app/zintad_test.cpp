// zintad command line: option scan, help and version texts, exit codes, and
// the quick input cases (unreadable file, too short a recording).
#include "pi4/zintad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pi4/app/app_util.h"
#include "synth/wavwrite.h"

namespace {

using pi4app::expected_help;
using pi4app::run_zintad;

// Runs the zintad program with chosen arguments and checks its exit status, standard output and
// standard error; only zintad_printable is called directly. Help and command line errors begin
// with or contain the program's path, held here, while input failures begin with plain "zintad:".
// Status 0 stands for help or version, 2 for a bad command line and 1 for input that cannot be
// read or yields no message. Recordings are written to temporary files first, then passed by path.
const std::string kProg = NV_BIN_DIR "/pi4/zintad";

TEST(ZintadOptions, HelpTextCharacterForCharacter) {
  const auto r = run_zintad({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_help(kProg));
  EXPECT_EQ(r.err, "");
}

TEST(ZintadOptions, VersionTexts) {
  auto r = run_zintad({"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zintad 1.0.0-rc.1 - NOLVA Console\n");
  r = run_zintad({"-V", "-x"});  // exits before the unknown option is seen
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zintad 1.0.0-rc.1\n");
}

// One faulty command line and the complete text it must produce.
struct error_case {
  std::vector<std::string> args;
  std::string err;  // expected standard error; "<help>" stands for the help text
};

TEST(ZintadOptions, CommandLineErrorsExitTwo) {
  const std::string help = expected_help(kProg);
  // Errors about the shape of the command line are followed by the help text; a missing option
  // argument or a malformed -T value gives one line only. In "-x -h" the scan stops at -x, so the
  // later -h has no effect.
  const std::vector<error_case> cases = {
      {{}, kProg + ": missing .wav file\n\n" + help},
      {{"-D", "-f", "800"}, kProg + ": missing .wav file\n\n" + help},
      {{"-x", "-h"}, kProg + ": unknown option '-x'\n\n" + help},
      {{"-Dx", "--", "a.wav"}, kProg + ": unknown option '--'\n\n" + help},
      {{"a.wav", "b.wav"}, kProg + ": unexpected extra argument 'b.wav'\n\n" + help},
      {{"a.wav", "-f"}, kProg + ": option -f requires an argument\n"},
      {{"a.wav", "-T"}, kProg + ": option -T requires an argument\n"},
      {{"-T", "1234", "x.wav"}, kProg + ": -T expects 6 digits (HHMMSS), got '1234'\n"},
      {{"-T1234567", "x.wav"}, kProg + ": -T expects 6 digits (HHMMSS), got '1234567'\n"},
  };
  for (const error_case& c : cases) {
    const auto r = run_zintad(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    // After an error the help goes to standard error, whereas -h prints it on standard output.
    EXPECT_EQ(r.out, "");
  }
}

// Arguments are handled from left to right: here -h exits before -x is seen, the reverse of the
// "-x -h" case above.
TEST(ZintadOptions, HelpBeforeAnErrorWins) {
  const auto r = run_zintad({"-h", "-x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_help(kProg));
}

TEST(ZintadOptions, ArgumentsTakeTheNextWordWhateverItLooksLike) {
  // "-d -h" gives -d the text "-h" (atof 0), so no help is printed; the file
  // then cannot be read.
  const std::string missing = pi4app::temp_path("missing.wav");
  const auto r = run_zintad({"-d", "-h", missing});
  // Status 1 shows that the scan passed and the file was tried; an -h taken as an option would
  // have given 0.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("zintad: failed to read '" + missing + "'\n"), std::string::npos) << r.err;
}

TEST(ZintadInput, UnreadableFilesExitOne) {
  const std::string missing = pi4app::temp_path("missing.wav");
  auto r = run_zintad({missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zintad: failed to read '" + missing + "'\n"), std::string::npos);
  r = run_zintad({"-i", missing});
  EXPECT_EQ(r.status, 1);
  // The I/Q reader reports the same failure with "as I/Q" added, which tells the two input paths
  // apart.
  EXPECT_NE(r.err.find("zintad: failed to read '" + missing + "' as I/Q\n"), std::string::npos);
}

TEST(ZintadInput, TwentySecondFileExitsOneSayingItIsTooShort) {
  const std::string path = pi4app::temp_path("short.wav");
  // The transmission is strong but would run to 0.5 + 24.33 = 24.83 s, so a 20 s file cuts it off.
  const auto x = pi4app::audio(20.0, 12000, {{"DL1ABC", 0.5, 800, 0}}, 0.05, 7);
  ASSERT_TRUE(nvtest::write_wav16(path, x, 12000));
  // -s without -i must leave the length check and its message unchanged.
  for (const auto& args : std::vector<std::vector<std::string>>{{path}, {"-s", path}}) {
    const auto r = run_zintad(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "zintad: '" + path +
                  "' holds 20.0 s of audio, less than one PI4 transmission needs (24.5 s)\n");
  }
}

TEST(ZintadInput, ZeroSampleRateIsRefusedNamingTheLowestRate) {
  const std::string path = pi4app::temp_path("rate0.wav");
  // 12000 silent 16-bit mono samples. With a rate of 0 they have no length in seconds, so the rate
  // has to be refused before the too-short check can apply.
  std::vector<unsigned char> data(2 * 12000, 0);
  ASSERT_TRUE(nvtest::write_file(path, nvtest::wav_bytes(1, 1, 0, 16, data)));
  auto r = run_zintad({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zintad: '" + path +
                       "' is sampled at 0 Hz, below the lowest rate accepted (1500 Hz)\n");

  const std::string iq = pi4app::temp_path("rate0iq.wav");
  // 30000 frames of two 32-bit floats, 8 bytes each; the I/Q path must refuse the rate in the same
  // words.
  std::vector<unsigned char> frames(8 * 30000, 0);
  ASSERT_TRUE(nvtest::write_file(iq, nvtest::wav_bytes(3, 2, 0, 32, frames)));
  r = run_zintad({"-i", iq});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "zintad: '" + iq + "' is sampled at 0 Hz, below the lowest rate accepted (1500 Hz)\n");
}

TEST(ZintadInput, NoSignalReportsTheFirstSearchWindow) {
  const std::string path = pi4app::temp_path("noise.wav");
  // Noise only, but 30 s long, so the file passes the 24.5 s minimum and the search really runs.
  const auto x = pi4app::audio(30.0, 12000, {}, 0.05, 11);
  ASSERT_TRUE(nvtest::write_wav16(path, x, 12000));
  const auto r = run_zintad({"-f", "1000", "-t", "50", "-d", "1.5", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Noise still gives a sync peak; its decode fails.
  EXPECT_EQ(r.err.rfind("zintad: no valid message decoded (candidate at DT=", 0), 0u) << r.err;
}

// An eight-character decoded message and the form in which it is printed.
struct printable_case {
  const char* message;
  const char* printed;
};

// Trailing spaces go first, so a message of spaces alone becomes empty rather than a row of
// underscores; inner spaces stay as they are.
TEST(ZintadPrintable, LeadingSpacesShownTrailingRemoved) {
  const printable_case cases[] = {
      {"   AB1  ", "___AB1"}, {"DL1ABC  ", "DL1ABC"},   {"        ", ""},
      {"A B C   ", "A B C"},  {" Q9ZZW/P", "_Q9ZZW/P"}, {"12345678", "12345678"},
  };
  for (const printable_case& c : cases) {
    // Eight characters and the terminator: "12345678" has nothing to trim and fills the buffer
    // completely.
    char out[9];
    zintad_printable(c.message, out);
    EXPECT_STREQ(out, c.printed) << '"' << c.message << '"';
  }
}

}  // namespace
