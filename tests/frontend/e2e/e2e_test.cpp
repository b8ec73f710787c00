// kerrad and nolvad on synthesised recordings: one beacon frame keyed onto a
// carrier in seeded white noise, written as 16-bit WAV, decoded by the built
// program. Checks the whole spot line, the exit status and the endings.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "synth/ooksynth.h"
#include "synth/wavwrite.h"
#if NV_FAMILY_OPERA
#include "opera/nvcenc.h"
#else
#include "nolva/nolva.h"
#endif

namespace fs = std::filesystem;

namespace {

#if NV_FAMILY_OPERA
const std::string kProg = "kerrad";
#else
const std::string kProg = "nolvad";
#endif
const std::string kBinary = std::string(NV_BIN_DIR) + "/frontend/" + kProg;

struct result {
  int rc;
  std::string out, err;
};

std::string read_all(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nve2e_" + kProg + "_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& n) const { return (dir_ / n).string(); }

  // With `feed` given, the recording arrives through a pipe: cat FEED | program ARGS.
  result run(const std::vector<std::string>& args, const std::string& feed = "") const {
    std::string cmd = feed.empty() ? "'" + kBinary + "'" : "cat '" + feed + "' | '" + kBinary + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + path("out.txt") + "' 2>'" + path("err.txt") + "'";
    const int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_all(path("out.txt")),
            read_all(path("err.txt"))};
  }

  // One Op05 frame: chip 0 at `start` s, carrier `freq` Hz (I/Q: offset),
  // frame-average SNR `snr` dB in 2500 Hz, 8000 Hz, 40 s.
  std::string write_beacon(const std::vector<unsigned char>& chips, double start, double freq,
                           double snr, bool iq, const std::string& name) const {
    const int rate = 8000;
    const std::size_t n = 40 * rate;
    const double sigma = 0.05;
    int on = 0;
    for (unsigned char c : chips) on += c ? 1 : 0;
    const double on_gain = 10 * std::log10(static_cast<double>(chips.size()) / on);
    ook_signal s;
    s.pattern = chips.data();
    s.nchips = static_cast<int>(chips.size());
    s.chip = 0.128;
    s.start = start;
    s.freq = freq;
    s.phase = 0.7;
    const std::string p = path(name);
    if (iq) {
      std::vector<double> i(n, 0.0), q(n, 0.0);
      s.amplitude = ook_amplitude_iq(snr + on_gain, sigma, rate);
      ook_add_iq(i, q, rate, s);
      ook_add_noise_iq(i, q, sigma, 11);
      EXPECT_TRUE(nvtest::write_iq16(p, i.data(), q.data(), n, rate));
    } else {
      std::vector<double> x(n, 0.0);
      s.amplitude = ook_amplitude_real(snr + on_gain, sigma, rate);
      ook_add_real(x, rate, s);
      ook_add_noise(x, sigma, 7);
      EXPECT_TRUE(nvtest::write_wav16(p, x, rate));
    }
    return p;
  }
  fs::path dir_;
};

// Splits a spot line into its blank-separated words.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\n')) ++i;
    const std::size_t s = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\n') ++i;
    if (i > s) w.push_back(line.substr(s, i - s));
  }
  return w;
}

#if NV_FAMILY_OPERA
std::vector<unsigned char> frame(const char* call) {
  std::vector<unsigned char> chips(NVC_CHIPS);
  EXPECT_EQ(nvc_encode(call, chips.data(), nullptr), 0);
  return chips;
}

TEST_F(Program, AudioBeaconGivesOneSpotLine) {
  const std::string f = write_beacon(frame("DL1ABC"), 3.0, 1520, -14, false, "op.wav");
  const result r = run({"-T", "120000", f});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  const std::vector<std::string> w = words(r.out);
  ASSERT_EQ(w.size(), 8u) << r.out;
  EXPECT_EQ(w[0], "120000");
  EXPECT_NEAR(std::atof(w[1].c_str()), -14, 2.5);
  EXPECT_NEAR(std::atof(w[2].c_str()), 3.0, 0.15);
  EXPECT_NEAR(std::atof(w[3].c_str()), 1520, 2);
  EXPECT_EQ(w[4] + " " + w[5] + " " + w[6] + " " + w[7], "OPERA 05 : DL1ABC");
  // Field widths of the audio line.
  char expect[128];
  std::snprintf(expect, sizeof expect, "120000 %3.0f %4.1f %4.0f OPERA 05 : DL1ABC\n",
                std::atof(w[1].c_str()), std::atof(w[2].c_str()), std::atof(w[3].c_str()));
  EXPECT_EQ(r.out, expect);
}

TEST_F(Program, KnownOnlyWithAnotherCallsignFindsNothing) {
  const std::string f = write_beacon(frame("DL1ABC"), 3.0, 1500, -14, false, "op.wav");
  const result r = run({"-k", "-N", "-c", "K1ABC", f});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kerrad: no OPERA spot found (Op0.5, carrier 1500 +/- 200 Hz)\n");
}

TEST_F(Program, WeakKnownCallsignIsFoundByTheDeepSearchAndMarked) {
  const std::string f = write_beacon(frame("DL1ABC"), 5.0, 1490, -27.5, false, "weak.wav");
  const result blind = run({f});
  EXPECT_EQ(blind.rc, 1) << blind.out;
  const result r = run({"-T", "120000", "-c", "K1ABC,DL1ABC", f});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::vector<std::string> w = words(r.out);
  ASSERT_EQ(w.size(), 9u) << r.out;
  EXPECT_NEAR(std::atof(w[2].c_str()), 5.0, 0.15);
  EXPECT_EQ(w[4] + " " + w[5] + " " + w[6] + " " + w[7] + " " + w[8], "OPERA 05 : DL1ABC *");
  EXPECT_EQ(r.out.substr(r.out.size() - 3), " *\n");
  // -N keeps the list for -k only: no deep search, nothing found.
  EXPECT_EQ(run({"-N", "-c", "DL1ABC", f}).rc, 1);
}

TEST_F(Program, WidebandDecodingAboveOneKilohertz) {
  const std::string f = write_beacon(frame("K1ABC"), 1.0, 2210, -14, false, "wide.wav");
  // The wideband scan reports its hits with -D; the narrow-band search does not scan.
  const result r = run({"-D", "-t", "1001", "-T", "000000", f});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("\nScan: "), std::string::npos) << r.err;
  const std::vector<std::string> w = words(r.out);
  ASSERT_EQ(w.size(), 8u) << r.out;
  EXPECT_NEAR(std::atof(w[3].c_str()), 2210, 2);
  EXPECT_EQ(w[7], "K1ABC");
  const result n = run({"-D", "-t", "1000", "-T", "000000", f});
  EXPECT_EQ(n.rc, 0) << n.err;
  EXPECT_EQ(n.err.find("Scan: "), std::string::npos) << n.err;
  EXPECT_EQ(words(n.out).back(), "K1ABC") << n.out;
}

TEST_F(Program, IqCaptureReportsTheSignedOffsetFromTheCentre) {
  const std::string f = write_beacon(frame("K1ABC"), 2.0, -310, -14, true, "iq.wav");
  const result r = run({"-i", "-t", "400", "-T", "000000", f});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::vector<std::string> w = words(r.out);
  ASSERT_EQ(w.size(), 8u) << r.out;
  EXPECT_EQ(w[3].substr(0, 1), "-");
  EXPECT_NEAR(std::atof(w[3].c_str()), -310, 2);
  EXPECT_EQ(w[4] + " " + w[5] + " " + w[6] + " " + w[7], "OPERA 05 : K1ABC");
  char expect[128];
  std::snprintf(expect, sizeof expect, "000000 %3.0f %5.1f %+8.1f OPERA 05 : K1ABC\n",
                std::atof(w[1].c_str()), std::atof(w[2].c_str()), std::atof(w[3].c_str()));
  EXPECT_EQ(r.out, expect);
}
#else
std::vector<unsigned char> frame(int type, const char* call, const char* loc) {
  std::vector<unsigned char> chips(2 * static_cast<std::size_t>(nv_ncoded(type)) + 1);
  EXPECT_EQ(nv_encode(type, call, loc, chips.data()), 0);
  return chips;
}

TEST_F(Program, NolvaLongBeaconPrintsTheLocator) {
  const std::string f =
      write_beacon(frame(NV_NOLVA_L, "DL1ABC", "JO65AB"), 4.0, 1480, -14, false, "nl.wav");
  const result r = run({"-T", "120000", f});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::vector<std::string> w = words(r.out);
  ASSERT_EQ(w.size(), 9u) << r.out;
  EXPECT_EQ(w[0], "120000");
  EXPECT_NEAR(std::atof(w[2].c_str()), 4.0, 0.15);
  EXPECT_NEAR(std::atof(w[3].c_str()), 1480, 2);
  EXPECT_EQ(w[4] + " " + w[5] + " " + w[6] + " " + w[7] + " " + w[8], "NOLVA L : DL1ABC JO65AB");
}

TEST_F(Program, NolvaShortBeaconAndFrameSelection) {
  const std::string f =
      write_beacon(frame(NV_NOLVA_S, "K1ABC", nullptr), 2.0, 1500, -14, false, "ns.wav");
  const result r = run({"-T", "120000", f});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::vector<std::string> w = words(r.out);
  ASSERT_EQ(w.size(), 8u) << r.out;
  EXPECT_EQ(w[4] + " " + w[5] + " " + w[6] + " " + w[7], "NOLVA S : K1ABC");
  // Searching NOLVA-L frames only finds nothing in it.
  const result l = run({"-p", "nvl", f});
  EXPECT_EQ(l.rc, 1);
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(l.err, "nolvad: no NOLVA spot found (carrier 1500 +/- 200 Hz)\n");
}
#endif

// A DL1ABC frame of the build's family (NOLVA: NOLVA-S).
std::vector<unsigned char> dl1abc() {
#if NV_FAMILY_OPERA
  return frame("DL1ABC");
#else
  return frame(NV_NOLVA_S, "DL1ABC", nullptr);
#endif
}

// A half-width below what the search resolves (three chip main lobes, 23.4
// Hz) is searched as that: a frame right on -f is found down to -t 0, with a
// note under -D, and the no-spot line names the band searched.
TEST_F(Program, NarrowHalfWidthsAreWidenedToWhatTheSearchResolves) {
  const std::vector<unsigned char> chips = dl1abc();
  const std::string f = write_beacon(chips, 2.0, 1500, -15, false, "on.wav");
  for (const char* t : {"0", "1", "5", "24", "200"}) {
    const result r = run({"-t", t, f});
    EXPECT_EQ(r.rc, 0) << t << ": " << r.err;
    EXPECT_EQ(words(r.out).back(), "DL1ABC") << t << ": " << r.out;
  }
  const result d = run({"-D", "-t", "0", f});
  EXPECT_NE(d.err.find("\nSearch half-width 0 Hz is below the least the search resolves; "
                       "searching +/-23.4 Hz\n"),
            std::string::npos)
      << d.err;
  EXPECT_EQ(run({"-D", "-t", "24", f}).err.find("Search half-width"), std::string::npos);
  const result none = run({"-t", "1", "-f", "1000", f});
  EXPECT_EQ(none.rc, 1);
  EXPECT_NE(none.err.find("carrier 1000 +/- 23 Hz)\n"), std::string::npos) << none.err;
}

// A recording read from a pipe gives the same lines as from the file, audio
// and I/Q, also when its header was written before its length was known.
TEST_F(Program, ARecordingThroughAPipeDecodesLikeTheFile) {
  const std::vector<unsigned char> chips = dl1abc();
  for (const bool iq : {false, true}) {
    const std::string f = write_beacon(chips, 3.0, iq ? -310 : 1520, -14, iq, "rec.wav");
    std::vector<std::string> args = {"-T", "120000"};
    if (iq) args.insert(args.end(), {"-i", "-t", "400"});
    args.push_back(f);
    const result file = run(args);
    ASSERT_EQ(file.rc, 0) << file.err;
    args.back() = "/dev/stdin";
    const result piped = run(args, f);
    EXPECT_EQ(piped.rc, 0) << piped.err;
    EXPECT_EQ(piped.out, file.out);
    EXPECT_EQ(piped.err, "");
    // The data size of a header written into a pipe: unknown (all ones).
    std::string bytes = read_all(f);
    ASSERT_GT(bytes.size(), 44u);
    bytes.replace(40, 4, "\xFF\xFF\xFF\xFF");
    std::ofstream(path("stream.wav"), std::ios::binary) << bytes;
    const result streamed = run(args, path("stream.wav"));
    EXPECT_EQ(streamed.rc, 0) << streamed.err;
    EXPECT_EQ(streamed.out, file.out);
    EXPECT_EQ(streamed.err, "");
  }
}

}  // namespace
