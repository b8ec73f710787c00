// nvsynth as a program: the SNR it writes, measured on the file; its
// recordings decoded by kerrad, nolvad and zintad; its command-line errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/iqread.h"
#include "common/wavread.h"

namespace {

// Runs the built nvsynth, and the decoders on its recordings, as separate processes through the
// shell, and judges them by exit status, output text and the files they leave. Most tests build an
// argument list, go through run() and run_shell(), and compare the captured result; those that
// need limits, pipes or background jobs write the shell line themselves. The SNR test measures
// power with the decoders' own file readers, and the round trips compare decoded lines with the
// ground truth nvsynth prints. Temporary names carry the process id and test name, so parallel
// test processes keep apart.
struct run_result {
  // Stays -1 when the shell did not end by a normal exit.
  int status = -1;
  std::string out, err;
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream b;
  b << f.rdbuf();
  return b.str();
}

// The same name gives the same path throughout a test, so cases in a loop reuse their files, and
// two files needed at once need two names.
std::string temp_path(const std::string& name) {
  std::string base = ::testing::TempDir();
  if (!base.empty() && base.back() != '/') base += '/';
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = info ? std::string(info->test_suite_name()) + "_" + info->name() : "synth";
  // Parameterised tests have slashes in their names, which would point into folders that do not
  // exist.
  for (char& c : tag)
    if (c == '/') c = '_';
  return base + "nvsynth_" + std::to_string(::getpid()) + "_" + tag + "_" + name;
}

// Runs a shell command line with its standard output and error captured.
run_result run_shell(const std::string& line) {
  const std::string out = temp_path("stdout"), err = temp_path("stderr");
  // The braces make the redirections cover the whole line, pipelines and lists included. Because
  // "; }" follows, the line must not end in "&" or ";".
  const std::string cmd = "{ " + line + "; } >" + quote(out) + " 2>" + quote(err);
  run_result r;
  const int rc = std::system(cmd.c_str());
  // For a pipeline this is the status of its last command.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_all(out);
  r.err = read_all(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// Runs build/<program> with `args`; the arguments are quoted one by one.
run_result run(const std::string& program, const std::vector<std::string>& args) {
  // The program is named by its full path, which it also receives as its own name; the checks of
  // error messages rely on that.
  std::string cmd = quote(std::string(NV_BIN_DIR) + "/" + program);
  for (const std::string& a : args) cmd.append(" ").append(quote(a));
  return run_shell(cmd);
}

run_result nvsynth(const std::vector<std::string>& args) { return run("synth/nvsynth", args); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  // A newline at the end adds no empty line, and empty text gives no lines at all, so the size can
  // be compared with a count of spots.
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// ---------------------------------------------------------------------------
// The SNR convention, measured: the signal alone (-Q) and the noise alone (no
// transmission, same seed) are written as two files and read back with the
// decoders' readers. Signal power = mean power over the transmission
// (OPERA/NOLVA: over the whole frame, its OFF chips included); noise power
// in 2500 Hz = the measured variance times 2500 / (rate / 2) (I/Q: both
// components, 2500 / rate).

struct snr_case {
  const char* name;
  std::vector<std::string> tx;   // transmission options, ending in -x
  std::vector<std::string> fmt;  // recording options
  bool iq;
  // The window that holds the transmission, in seconds, and the SNR expected from power averaged
  // over that whole window.
  double start, seconds, snr;
};

// Mean of v^2 over frames [a, b) of the samples (I/Q: |i + jq|^2).
double mean_power(const double* i, const double* q, long a, long b) {
  // The range must not be empty, since the sum is divided by its length.
  double s = 0;
  for (long n = a; n < b; ++n) s += i[n] * i[n] + (q ? q[n] * q[n] : 0.0);
  return s / static_cast<double>(b - a);
}

// Power of the file at `path` over [t0, t0 + dur) s, and its rate.
double file_power(const std::string& path, bool iq, double t0, double dur, int* rate) {
  if (iq) {
    iq_data d{};
    EXPECT_EQ(iq_read(path.c_str(), &d), 0);
    // A NAN makes the EXPECT_NEAR of the caller fail, whatever the tolerance.
    if (!d.count) return NAN;
    *rate = d.rate;
    // The window is turned into frames and cut at the end of the file. An Op05 frame from 1 s
    // lasts 239 * 0.128 = 30.592 s, which at 12000 Hz is frames 12000 up to 379104.
    const long a = std::lround(t0 * d.rate), b = std::min<long>(d.count, std::lround((t0 + dur) * d.rate));
    const double p = mean_power(d.i, d.q, a, b);
    iq_free(&d);
    return p;
  }
  wav_data d{};
  EXPECT_EQ(wav_read(path.c_str(), &d), 0);
  if (!d.count) return NAN;
  *rate = d.rate;
  const long a = std::lround(t0 * d.rate), b = std::min<long>(d.count, std::lround((t0 + dur) * d.rate));
  const double p = mean_power(d.samples, nullptr, a, b);
  wav_free(&d);
  return p;
}

TEST(NvsynthSnr, MeasuredPowerRatioMatchesTheRequestedSnr) {
  // With -C the SNR refers to the power while the carrier is on. NOLVA-S has 120 such chips out of
  // 239, so the average over the frame is 10 log10(239 / 120) = 2.99 dB lower, and -6 dB is
  // measured as -8.99 dB.
  const snr_case cases[] = {
      {"OPERA Op05, 16-bit 12000 Hz", {"-s", "-12.5", "-d", "1", "-x", "DL1ABC"}, {}, false, 1,
       239 * 0.128, -12.5},
      {"OPERA Op2 (chip 0.512 s), 8-bit 8000 Hz",
       {"-m", "2", "-s", "10", "-d", "0.5", "-x", "K1ABC"}, {"-R", "8000", "-b", "8"}, false, 0.5,
       239 * 0.512, 10},
      {"NOLVA-L, 24-bit 11025 Hz, 3 channels",
       {"-p", "nvl", "-l", "JO65AB", "-s", "-8", "-d", "2", "-x", "G4ABC"},
       {"-R", "11025", "-b", "24", "-c", "3"}, false, 2, 321 * 0.128, -8},
      {"NOLVA-S as ON power (-C), 32-bit 16000 Hz",
       {"-C", "-p", "nvs", "-s", "-6", "-d", "1", "-x", "G4ABC"}, {"-R", "16000", "-b", "32"},
       false, 1, 239 * 0.128, -6 - 10 * std::log10(239.0 / 120.0)},
      {"PI4, 16-bit 12000 Hz", {"-p", "pi4", "-s", "-10", "-d", "1", "-x", "OZ7IGY"}, {}, false, 1,
       146 / 6.0, -10},
      {"PI4 I/Q below the centre, float 48000 Hz",
       {"-p", "pi4", "-f", "-9000", "-s", "-4", "-d", "1", "-x", "OZ7IGY"},
       {"-i", "-b", "float"}, true, 1, 146 / 6.0, -4},
      {"OPERA I/Q above the centre, int16 RF64 24000 Hz",
       {"-f", "5000", "-s", "-7", "-d", "1", "-x", "DL1ABC"}, {"-i", "-F", "-R", "24000"}, true, 1,
       239 * 0.128, -7},
  };
  for (const snr_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sig = temp_path("sig.wav"), noise = temp_path("noise.wav");
    std::vector<std::string> a = c.fmt, b = c.fmt;
    // One more second after the transmission keeps its last chips inside the file.
    a.insert(a.end(), {"-Q", "-L", std::to_string(c.start + c.seconds + 1)});
    a.insert(a.end(), c.tx.begin(), c.tx.end());
    a.push_back(sig);
    // Forty seconds give at least 320000 frames even at 8000 Hz, which settles the variance to
    // about 0.01 dB, well inside the tolerance of 0.1 dB.
    b.insert(b.end(), {"-n", "7", "-L", "40", noise});
    ASSERT_EQ(nvsynth(a).status, 0);
    ASSERT_EQ(nvsynth(b).status, 0);
    int rate = 0;
    const double ps = file_power(sig, c.iq, c.start, c.seconds, &rate);
    const double pn = file_power(noise, c.iq, 0, 40, &rate);
    // Real noise spreads over half the rate, I/Q noise over all of it. At 12000 Hz real, 2500 /
    // 6000 or 0.417 of the measured power counts; at 48000 Hz I/Q it is 2500 / 48000 or 0.052.
    const double n2500 = pn * 2500.0 / (c.iq ? rate : rate / 2.0);
    EXPECT_NEAR(10 * std::log10(ps / n2500), c.snr, 0.1);
    std::remove(sig.c_str());
    std::remove(noise.c_str());
  }
}

// ---------------------------------------------------------------------------
// Round trips: the spot lines of the decoder against nvsynth's ground truth.
// Message, DT and DF must agree to the printed resolution (DT 0.1 s, DF 1 Hz)
// and the SNR within 1.5 dB (the decoders' estimate and the rounding).

struct line_fields {
  double snr = 0, dt = 0, df = 0;
  std::string rest;
};

line_fields fields(const std::string& l) {
  line_fields f;
  // The width 15 in the scan format leaves room for the terminating zero.
  char stamp[16];
  EXPECT_EQ(std::sscanf(l.c_str(), "%15s %lf %lf %lf", stamp, &f.snr, &f.dt, &f.df), 4) << l;
  // What follows the numbers: mode, sub-mode, message.
  const std::size_t at = l.find_first_not_of("0123456789.+- ", l.find(' ') + 1);
  // The search starts after the time stamp and skips digits, signs, points and spaces. From
  // "000000 -15  1.0 1500 OPERA 05 : Q9ZZW" it keeps "OPERA 05 : Q9ZZW"; a PI4 line has no mode,
  // so its rest starts at the colon.
  f.rest = at == std::string::npos ? "" : l.substr(at);
  return f;
}

struct trip_case {
  const char* name;
  std::vector<std::string> synth;  // everything but -T and the path
  const char* decoder;
  std::vector<std::string> dec;    // decoder options besides -T
};

TEST(NvsynthRoundTrip, EachFamilyDecodesAsItsGroundTruthSays) {
  const trip_case cases[] = {
      {"two OPERA Op1 frames, one begun before the recording",
       {"-m", "1", "-s", "-16", "-d", "-2", "-f", "1400", "-x", "DL1ABC", "-d", "40", "-f", "1600",
        "-x", "K1ABC", "-L", "104"},
       "frontend/kerrad", {"-m", "1"}},
      {"OPERA Op05 drifting, I/Q below the centre",
       {"-i", "-R", "8000", "-r", "4", "-f", "-1500", "-d", "3", "-x", "G4ABC"}, "frontend/kerrad",
       {"-i", "-f", "-1500"}},
      {"NOLVA-L and NOLVA-S, 8-bit stereo at 8000 Hz",
       {"-R", "8000", "-b", "8", "-c", "2", "-p", "nvl", "-l", "IO91WM", "-x", "G4ABC", "-p",
        "nvs", "-d", "48", "-f", "1450", "-x", "DL1ABC"},
       "frontend/nolvad", {}},
      {"OPERA Op05 audio in RF64", {"-F", "-d", "2", "-x", "DL1ABC"}, "frontend/kerrad", {}},
      {"PI4, two cycles at 11025 Hz", {"-R", "11025", "-p", "pi4", "-x", "OZ7IGY", "-d", "61",
                                        "-x", "OZ7IGY", "-L", "90"},
       "pi4/zintad", {}},
      {"PI4 I/Q above the centre, float RF64",
       {"-i", "-F", "-b", "float", "-p", "pi4", "-f", "6000", "-s", "-20", "-x", "K1ABC"},
       "pi4/zintad", {"-i", "-t", "8000"}},
  };
  for (const trip_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = temp_path("trip.wav");
    std::vector<std::string> a = c.synth, d = c.dec;
    // Both programs get the same start time, so the stamps do not depend on the clock or the file
    // name.
    a.insert(a.end(), {"-T", "120000", wav});
    d.insert(d.end(), {"-T", "120000", wav});
    const run_result s = nvsynth(a);
    ASSERT_EQ(s.status, 0) << s.err;
    const run_result r = run(c.decoder, d);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want = lines_of(s.out), got = lines_of(r.out);
    // Stops here on a different count, because the loop below uses one index for both lists. Lines
    // are paired by position, so both programs must list the spots in the same order.
    ASSERT_EQ(got.size(), want.size()) << "truth:\n" << s.out << "decoded:\n" << r.out;
    for (std::size_t k = 0; k < want.size(); ++k) {
      const line_fields w = fields(want[k]), g = fields(got[k]);
      EXPECT_EQ(got[k].substr(0, 6), "120000");
      EXPECT_EQ(g.rest, w.rest);
      // One printed step of 0.1 s is allowed; the extra 0.01 absorbs binary rounding, as 3.1 - 3.0
      // comes out slightly above 0.1. The 1.01 for DF is built the same way.
      EXPECT_NEAR(g.dt, w.dt, 0.11) << got[k];
      EXPECT_NEAR(g.df, w.df, 1.01) << got[k];
      EXPECT_NEAR(g.snr, w.snr, 1.5) << got[k];
    }
    std::remove(wav.c_str());
  }
}

TEST(NvsynthOutput, SameOptionsGiveTheSameBytesAndTheSeedChangesThem) {
  const std::string a = temp_path("a.wav"), b = temp_path("b.wav"), c = temp_path("c.wav");
  const std::vector<std::string> opts = {"-T", "000000", "-R", "2000", "-f", "600", "-L", "35",
                                         "-x", "DL1ABC"};
  // Extra options go before the path, which stays the last argument.
  auto with = [&](std::vector<std::string> extra, const std::string& path) {
    std::vector<std::string> v = opts;
    v.insert(v.end(), extra.begin(), extra.end());
    v.push_back(path);
    return nvsynth(v);
  };
  ASSERT_EQ(with({}, a).status, 0);
  ASSERT_EQ(with({}, b).status, 0);
  ASSERT_EQ(with({"-n", "2"}, c).status, 0);
  EXPECT_EQ(read_all(a), read_all(b));
  EXPECT_NE(read_all(a), read_all(c));
  // A 44-byte header and 35 s of 16-bit mono at 2000 Hz: 44 + 140000 bytes.
  EXPECT_EQ(read_all(a).size(), 44u + 2u * 35 * 2000);
  for (const std::string& p : {a, b, c}) std::remove(p.c_str());
}

TEST(NvsynthOutput, GroundTruthGoesToTheFileOfMinusO) {
  const std::string wav = temp_path("o.wav"), truth = temp_path("truth.txt");
  const run_result r = nvsynth({"-T", "010203", "-p", "pi4", "-x", " ab1", "-o", truth, wav});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The message is shown as it is sent: lower case becomes upper case, and the leading space is
  // printed as an underscore so that it can be seen.
  EXPECT_EQ(read_all(truth), "010203 -15  1.0  800 : _AB1\n");
  std::remove(wav.c_str());
  std::remove(truth.c_str());
}

// ---------------------------------------------------------------------------
// Command-line errors: status and the start of the first message line.

struct error_case {
  std::vector<std::string> args;
  int status;
  const char* message;  // expected in standard error, after "PROG: " (or "nvsynth: ")
};

TEST(NvsynthOptions, ErrorsEndWithTheirStatusAndMessage) {
  const std::string prog = std::string(NV_BIN_DIR) + "/synth/nvsynth";
  const std::string w = temp_path("e.wav");
  // The band cases sit just past an edge. Real audio at the default 12000 Hz ends at 6000 Hz, and
  // I/Q at 8000 Hz ends at -4000 Hz. The lowest PI4 tone lies about 117 Hz under the carrier, so a
  // carrier at 100 Hz would reach below zero.
  const error_case cases[] = {
      {{}, 2, "missing .wav file"},
      {{"-x", "DL1ABC"}, 2, "missing .wav file"},
      {{w, "other.wav"}, 2, "unexpected extra argument 'other.wav'"},
      {{"-q", w}, 2, "unknown option '-q'"},
      {{w, "-x"}, 2, "option -x requires an argument"},
      {{"-p", "dstar", w}, 2, "unknown frame 'dstar' (opera, nvs, nvl, pi4)"},
      {{"-m", "3", w}, 2, "unknown mode '3' (05, 1, 2, 4, 8, 16, 32)"},
      {{"-x", "ABCDEF", w}, 2, "'ABCDEF' cannot be encoded in OPERA"},
      {{"-x", "DL1ABCDEFGHIJ", w}, 2, "'DL1ABCDEFGHIJ' is too long for OPERA (at most 11 characters)"},
      {{"-p", "nvl", "-x", "G4ABC", w}, 2, "a NOLVA-L transmission needs a locator (-l)"},
      {{"-p", "nvl", "-l", "ZZ99", "-x", "G4ABC", w}, 2,
       "'G4ABC' with locator 'ZZ99' cannot be encoded in NOLVA-L"},
      {{"-p", "pi4", "-x", "AB#1", w}, 2, "'AB#1': PI4 messages take 0-9, A-Z, space and '/'"},
      {{"-p", "pi4", "-x", "ABCDEFGHI", w}, 2, "'ABCDEFGHI' is too long for PI4 (at most 8 characters)"},
      {{"-T", "1234", w}, 2, "-T expects 6 digits (HHMMSS), got '1234'"},
      {{"-R", "0", w}, 2, "-R: the sample rate must be a whole number of Hz, got '0'"},
      {{"-R", "12k", w}, 2, "-R: the sample rate must be a whole number of Hz, got '12k'"},
      {{"-b", "12", w}, 2, "-b: sample format 8, 16, 24, 32 or float, got '12'"},
      {{"-b", "float", w}, 2, "-b float is for I/Q captures (-i)"},
      {{"-c", "0", w}, 2, "-c: channel count 1 ... 65535, got '0'"},
      {{"-i", "-c", "3", w}, 2, "-c: an I/Q capture has two channels, I and Q"},
      {{"-f", "6100", "-x", "DL1ABC", w}, 2, "transmission 1 (OPERA at 6100.0 Hz) spans"},
      {{"-p", "pi4", "-f", "100", "-x", "AB1", w}, 2, "transmission 1 (PI4 at 100.0 Hz) spans"},
      {{"-i", "-R", "8000", "-f", "-4100", "-x", "DL1ABC", w}, 2, "transmission 1 (OPERA"},
      {{"-L", "0", w}, 2, "-L: the recording must hold 1 ... 2147483647 samples"},
      {{"-x", "DL1ABC", "/nonexistent-folder/x.wav"}, 1,
       "failed to write '/nonexistent-folder/x.wav'"},
      {{"-o", "/nonexistent-folder/t.txt", "-x", "DL1ABC", w}, 1,
       "failed to write the ground truth to '/nonexistent-folder/t.txt'"},
  };
  for (const error_case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    const run_result r = nvsynth(c.args);
    EXPECT_EQ(r.status, c.status);
    // Command-line errors (status 2) start with the path the program was called by, failures at
    // work (status 1) with the plain name.
    const std::string head = (c.status == 1 ? std::string("nvsynth") : prog) + ": " + c.message;
    // Compares only the start of the output, so text after the expected message is free to change.
    EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
    EXPECT_EQ(r.out, "");
    // All cases share this path, so a file left by one must not be there for the next.
    std::remove(w.c_str());
  }
}

TEST(NvsynthOptions, HelpAndVersionsExitAtOnceOnStandardOutput) {
  // -h takes effect as soon as it is read: the unknown -q after it must not turn into an error.
  const run_result h = nvsynth({"-x", "DL1ABC", "-h", "-q"});
  EXPECT_EQ(h.status, 0);
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(h.out.rfind("nvsynth 1.0.0-rc.1 - ", 0), 0u);
  EXPECT_NE(h.out.find("Usage: "), std::string::npos);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(nvsynth({"-V"}).out, "nvsynth 1.0.0-rc.1\n");
  EXPECT_EQ(nvsynth({"-v"}).out.rfind("nvsynth 1.0.0-rc.1 - ", 0), 0u);
  const run_result none = nvsynth({});
  EXPECT_NE(none.err.find("Usage: "), std::string::npos);
}

TEST(NvsynthOptions, ImplausibleCallsignIsWrittenWithAWarning) {
  const std::string w = temp_path("q.wav");
  const run_result r = nvsynth({"-T", "000000", "-x", "Q9ZZW", w});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("warning - 'Q9ZZW' fails the callsign structure test"), std::string::npos);
  // The options not given show their defaults here: SNR -15 dB, DT 1.0 s, 1500 Hz and sub-mode 05.
  EXPECT_EQ(r.out, "000000 -15  1.0 1500 OPERA 05 : Q9ZZW\n");
  std::remove(w.c_str());
}

// ---------------------------------------------------------------------------
// The files nvsynth writes: complete under their name or not there at all,
// devices and FIFOs written in place, nothing removed that it did not make.

// Names in `dir` other than `keep`.
std::vector<std::string> others_in(const std::string& dir, const std::string& keep) {
  std::vector<std::string> v;
  // -A also lists names that begin with a dot, so a hidden temporary file is found too.
  const run_result r = run_shell("ls -A " + quote(dir));
  for (const std::string& n : lines_of(r.out))
    if (n != keep) v.push_back(n);
  return v;
}

// An empty folder for one test, so that a listing shows just what the test and nvsynth put there.
std::string fresh_dir(const std::string& name) {
  const std::string d = temp_path(name);
  run_shell("rm -rf " + quote(d) + " && mkdir -p " + quote(d));
  return d;
}

const std::string kSynth = std::string(NV_BIN_DIR) + "/synth/nvsynth";

TEST(NvsynthFiles, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::string dir = fresh_dir("fail"), wav = dir + "/x.wav";
  ASSERT_TRUE(std::ofstream(wav) << "old contents");
  // An unusual mode, so that the check after the replacement can tell kept permissions from those
  // of a newly created file.
  chmod(wav.c_str(), 0640);
  // 50 blocks of 512 bytes: the 800-kB recording stops with EFBIG.
  const run_result r = run_shell("ulimit -f 50; trap '' XFSZ; " + quote(kSynth) +
                                 " -T 000000 -x DL1ABC " + quote(wav));
  // The limit is 50 * 512 = 25600 bytes. Ignoring XFSZ is inherited by nvsynth, so its write
  // returns an error to report where the signal would otherwise kill it.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nvsynth: failed to write '" + wav + "': File too large\n");
  EXPECT_EQ(read_all(wav), "old contents");
  EXPECT_TRUE(others_in(dir, "x.wav").empty());
  // A complete write replaces it and keeps its permissions.
  ASSERT_EQ(nvsynth({"-T", "000000", "-L", "2", "-x", "DL1ABC", wav}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(wav.c_str(), &st), 0);
  // The header and 2 s of 16-bit samples at the default 12000 Hz.
  EXPECT_EQ(st.st_size, 44 + 2 * 24000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(others_in(dir, "x.wav").empty());
  run_shell("rm -rf " + quote(dir));
}

TEST(NvsynthFiles, AKilledRunLeavesTheOldFileAndNoTemporaryFile) {
  const std::string dir = fresh_dir("kill"), wav = dir + "/x.wav";
  ASSERT_TRUE(std::ofstream(wav) << "old contents");
  // About 100 MB: seconds of work, so the signal comes while it renders.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Keeps the output of the child out of the test's own.
    freopen("/dev/null", "w", stdout);
    // Executed without a shell between, so that pid is nvsynth itself and the signal reaches it
    // directly.
    execl(kSynth.c_str(), "nvsynth", "-T", "000000", "-L", "200", "-R", "48000", "-c", "4",
          wav.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  // Long enough to get started, yet shorter than the rendering; a run that had already finished
  // would fail the check for death by signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  // The process must really die of SIGTERM, so that its parent can see why it ended; a normal exit
  // with some status does not pass.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
  EXPECT_EQ(read_all(wav), "old contents");
  EXPECT_TRUE(others_in(dir, "x.wav").empty());
  run_shell("rm -rf " + quote(dir));
}

TEST(NvsynthFiles, AFifoIsWrittenInPlaceAndKept) {
  const std::string dir = fresh_dir("fifo"), fifo = dir + "/pipe", copy = dir + "/copy.wav",
                    file = dir + "/file.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> opts = {"-T", "000000", "-L", "3", "-x", "DL1ABC"};
  // cat must be in the background first, because opening a FIFO blocks until its other end is open
  // too.
  std::string cmd = "cat " + quote(fifo) + " > " + quote(copy) + " & " + quote(kSynth);
  // Added without quotes, so these options must hold no characters special to the shell.
  for (const std::string& a : opts) cmd += " " + a;
  // wait lets cat finish the copy before it is compared. If nvsynth fails, && skips the wait and
  // its status is the one returned.
  const run_result r = run_shell(cmd + " " + quote(fifo) + " && wait");
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  // lstat looks at the name itself, so a regular file renamed over the FIFO would show up here.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  std::vector<std::string> args = opts;
  args.push_back(file);
  ASSERT_EQ(nvsynth(args).status, 0);
  EXPECT_EQ(read_all(copy), read_all(file));
  run_shell("rm -rf " + quote(dir));
}

TEST(NvsynthFiles, AFullDeviceIsAWriteErrorAndTheNodeStays) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const std::string dir = fresh_dir("dev"), dev = dir + "/full";
  // A node of our own for /dev/full (1, 7), so a fault costs only this copy.
  ASSERT_EQ(mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  const run_result r = nvsynth({"-T", "000000", "-x", "DL1ABC", dev});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nvsynth: failed to write '" + dev + "': No space left on device\n");
  struct stat st;
  ASSERT_EQ(lstat(dev.c_str(), &st), 0);
  // Writing to a temporary file and renaming it would have replaced the node by a regular file.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(others_in(dir, "full").empty());
  run_shell("rm -rf " + quote(dir));
}

// "-": nvsynth writes the recording to standard output (its ground truth
// then goes to standard error) and each decoder reads it from a pipe.
TEST(NvsynthFiles, MinusIsStandardOutputAndEachDecoderReadsAPipe) {
  struct pipe_case {
    // Put into the shell line unquoted, so that the spaces separate the options.
    std::string synth, decoder, dec;
  };
  const pipe_case cases[] = {
      {"-L 35 -x DL1ABC", "frontend/kerrad", ""},
      {"-p nvs -L 35 -x DL1ABC", "frontend/nolvad", ""},
      {"-p pi4 -L 28 -x OZ7IGY", "pi4/zintad", ""},
      {"-i -R 8000 -f -700 -L 35 -x G4ABC", "frontend/kerrad", "-i -f -700"},
  };
  for (const pipe_case& c : cases) {
    SCOPED_TRACE(c.synth);
    const run_result r = run_shell(quote(kSynth) + " -T 000000 " + c.synth + " - | " +
                                   quote(std::string(NV_BIN_DIR) + "/" + c.decoder) +
                                   " -T 000000 " + c.dec + " -");
    // This is the decoder's status, as it ends the pipeline; a failure of nvsynth shows in the
    // missing spot line.
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out << r.err;
    // Both programs share the captured standard error, and its start is read as the ground truth,
    // so the decoder must print nothing there ahead of it.
    const line_fields got = fields(r.out), want = fields(r.err);
    EXPECT_EQ(got.rest, want.rest);
    EXPECT_NEAR(got.dt, want.dt, 0.11);
  }
  // Byte for byte what it writes to a file.
  const std::string wav = temp_path("file.wav");
  const run_result bytes = run_shell(quote(kSynth) + " -T 000000 -L 3 -o /dev/null -x K1ABC -");
  ASSERT_EQ(nvsynth({"-T", "000000", "-L", "3", "-x", "K1ABC", wav}).status, 0);
  EXPECT_EQ(bytes.out, read_all(wav));
  // Recording and ground truth cannot both go to standard output, where the text would end up
  // among the samples.
  EXPECT_EQ(nvsynth({"-o", "-", "-"}).status, 2);
  std::remove(wav.c_str());
}

TEST(NvsynthFiles, ShortMemoryIsNamedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  const std::string wav = temp_path("big.wav");
  // 1 GB of samples under a 256-MB address-space limit.
  const run_result r = run_shell("ulimit -v 262144; " + quote(kSynth) +
                                 " -T 000000 -R 48000 -L 3000 " + quote(wav));
  // ulimit counts in KiB, so 262144 is 256 MB; 3000 s at 48000 Hz give the 144000000 samples named
  // in the message.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nvsynth: not enough memory to render '" + wav + "' (144000000 samples)\n");
  // The output file must not exist even as an empty one.
  EXPECT_NE(access(wav.c_str(), F_OK), 0);
}

}  // namespace
