/*
 * Builds synthetic PI4 recordings in memory and runs the zintad program on behalf of tests,
 * turning its printed output back into values they can compare. The two signal builders share one
 * scheme: a zeroed buffer, each transmission added on top, then noise of the same sigma that set
 * the amplitudes. A program run goes through the shell, with both output streams sent to temporary
 * files that are read back and deleted; the captured standard output can then go to the spot
 * parser. The help text and the pipeline parameters are fixed references that depend on neither
 * path.
 */
#include "pi4/app/app_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "synth/pi4synth.h"

namespace pi4app {

namespace {

// Half of the 234.375 Hz tone spacing. The synthesizer takes a frequency this far below the
// nominal carrier: 800 Hz becomes an f0 of 682.8125 Hz.
constexpr double kHalfSpacing = 117.1875;

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

}  // namespace

std::vector<double> audio(double seconds, int rate, const std::vector<tx>& txs, double sigma,
                          std::uint64_t seed) {
  // The cast truncates, so adding 0.5 rounds to the nearest sample; a product that floating point
  // leaves just below a whole number would otherwise lose one.
  std::vector<double> x(static_cast<size_t>(seconds * rate + 0.5), 0.0);
  for (const tx& t : txs) {
    pi4synth_tx s;
    s.text = t.text;
    s.start = t.start;
    s.f0 = t.carrier - kHalfSpacing;
    // The amplitude follows from sigma, so the noise added after the loop must use the same sigma
    // for snr_db to hold.
    s.amplitude = pi4synth_amplitude_for_snr(t.snr_db, sigma, rate);
    pi4synth_add_real(x, rate, s);
  }
  pi4synth_add_noise(x, sigma, seed);
  return x;
}

void iq(double seconds, int rate, const std::vector<tx>& txs, double sigma, std::uint64_t seed,
        std::vector<double>& i, std::vector<double>& q) {
  const size_t n = static_cast<size_t>(seconds * rate + 0.5);
  // Replaces whatever the caller's vectors held, so they can be reused between captures.
  i.assign(n, 0.0);
  q.assign(n, 0.0);
  for (const tx& t : txs) {
    pi4synth_tx s;
    s.text = t.text;
    s.start = t.start;
    // A carrier below the centre is negative and stays so: -5000 Hz gives -5117.1875 Hz.
    s.f0 = t.carrier - kHalfSpacing;
    s.amplitude = pi4synth_amplitude_iq_for_snr(t.snr_db, sigma, rate);
    pi4synth_add_iq(i, q, rate, s);
  }
  pi4synth_add_noise_iq(i, q, sigma, seed);
}

std::string temp_path(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = ::testing::TempDir();
  if (!base.empty() && base.back() != '/') base += '/';
  // The process id and the test's name keep parallel runs and different tests apart. Within one
  // test the same name gives the same path again, so two files need two names. Outside a running
  // test there is no info, and a fixed tag is used.
  std::string tag = info ? std::string(info->test_suite_name()) + "_" + info->name() : "pi4app";
  for (char& c : tag) {
    // Names of parameterised tests contain slashes, which would otherwise point into directories
    // that do not exist.
    if (c == '/') c = '_';
  }
  return base + "zintad_" + std::to_string(::getpid()) + "_" + tag + "_" + name;
}

run_result run_zintad(const std::vector<std::string>& args) {
  const std::string out = temp_path("stdout.txt");
  const std::string err = temp_path("stderr.txt");
  std::string cmd = quote(NV_BIN_DIR "/pi4/zintad");
  for (const std::string& a : args) {
    // Quoting each argument keeps spaces and shell characters literal, so the program receives it
    // as one word.
    cmd.append(" ");
    cmd.append(quote(a));
  }
  cmd.append(" >");
  cmd.append(quote(out));
  cmd.append(" 2>");
  cmd.append(quote(err));
  run_result r;
  const int rc = std::system(cmd.c_str());
  // A run that does not end with a normal exit is reported as -1. If the shell cannot find the
  // program, the status is the shell's own 127.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_all(out);
  r.err = read_all(err);
  // The files may go only after both have been read; a later run in the same test uses the same
  // two paths.
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

std::vector<spot_line> parse_spots(const std::string& out) {
  std::vector<spot_line> spots;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    spot_line s;
    // The widths 15 and 31 in the format leave room for the terminator. The zero fill keeps msg an
    // empty string when a line ends before its message.
    char stamp[16] = {0}, msg[32] = {0};
    const int n =
        std::sscanf(line.c_str(), "%15s %lf %lf %lf : %31s", stamp, &s.snr, &s.dt, &s.df, msg);
    EXPECT_GE(n, 4) << "unparsable spot line: " << line;
    // The expectation above records a failure but does not stop, so the bad line is skipped here.
    // Four fields are enough, as the message may be missing; a blank line counts as unparsable.
    if (n < 4) continue;
    s.stamp = stamp;
    s.message = msg;
    spots.push_back(s);
  }
  return spots;
}

std::string expected_help(const std::string& p) {
  // Used in the title line and again in the -v entry, so a version change is made here once.
  const std::string v = "1.0.0-rc.1 - NOLVA Console";
  return "zintad " + v +
         " - PI4 (PharusIgnis4) decoder command-line tool\n"
         "\n"
         "Usage: " +
         p +
         " [options] file.wav\n"
         "\n"
         "Options:\n"
         "  -f FREQ    Nominal CW carrier frequency, in Hz (default 800)\n"
         "  -t TOL     Half-width of the search range, in Hz (default 150)\n"
         "  -d DTMAX   Upper bound of the time-offset search, in seconds, for\n"
         "             the first spot (default 2.0) - further spots later in the\n"
         "             file are found automatically, see below\n"
         "  -T HHMMSS  UTC timestamp to display (default: system time)\n"
         "  -D         Diagnostic mode: prints all diagnostics on stderr\n"
         "             (without -D, minimal Q7XZ-style output: just the\n"
         "             result line(s), or one error line on failure)\n"
         "  -i         I/Q mode: file.wav is a wideband stereo I/Q capture\n"
         "             (RIFF or RF64, left=I, right=Q), not SSB audio - use\n"
         "             -t to cover the captured bandwidth (e.g. -t 27000 for\n"
         "             a +/-27 kHz capture). -f is the baseband carrier\n"
         "             frequency to center the search on (0 = I/Q center).\n"
         "  -s         Scan mode (with -i): report every PI4 candidate found\n"
         "             across the search band, not just the strongest -\n"
         "             for a capture that may hold more than one station\n"
         "  --start TIME  UTC of the recording's first sample, ISO 8601\n"
         "             (2026-12-21T12:00:00Z); default: the date and time in\n"
         "             the file name (YYMMDD_HHMM, YYYYMMDD_HHMMSS or\n"
         "             YYYY-MM-DDTHHMMSSZ), if any. Spot times are then the\n"
         "             UTC of each transmission's start\n"
         "  --dial HZ  Dial frequency (USB), or with -i the capture's centre:\n"
         "             spots get their RF, dial + DF (--json, --log, picture)\n"
         "  --log FILE Append every spot to the SQLite spot log FILE (made\n"
         "             when missing; programs may share it; read it with nvlog)\n"
         "  --receiver NAME  Receiver named in the log (default: the host name)\n"
         "  --json     One JSON object per spot in place of the spot line\n"
         "  --waterfall FILE.png  Waterfall picture of the searched band over\n"
         "             the whole recording, every spot outlined and labelled\n"
         "  -v         Prints \"zintad " +
         v +
         "\" and exits (no file needed)\n"
         "  -V         Prints the version number and exits\n"
         "  -h         Prints this help and exits\n"
         "\n"
         "Output (stdout): HHMMSS SNR   DT   DF : MESSAGE, one line per spot.\n"
         "DT is always the offset from the very start of the file. After a\n"
         "spot is decoded, the rest of the file is searched automatically for\n"
         "another one (e.g. the beacon's next cycle); each gets its own line.\n"
         "\n"
         "Example:\n"
         "  " +
         p +
         " beacon.wav\n"
         "  " +
         p + " -D -f 800 -t 150 -d 2.0 -T 190500 beacon.wav\n";
}

nv_params pi4_params() {
  nv_params p;
  // Must come before the assignments, which it would otherwise wipe; fields not set below stay 0.
  std::memset(&p, 0, sizeof p);
  p.start_min = -1e9;
  p.start_max = -1;
  p.end_min = -1e9;
  p.end_max = -1;
  p.pi4_freq = 800;
  p.pi4_tol = 150;
  return p;
}

}  // namespace pi4app
