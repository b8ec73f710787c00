// nolvad on a recording file: both frame types in one WAV file, the locator
// printed after the callsign, exit status 0; noise alone gives status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/nolva/nolva_synth.h"
#include "synth/ooksynth.h"
#include "synth/wavwrite.h"

namespace {

// Runs the nolvad program as a child process on WAV files synthesised here and compares its
// standard output and exit status with fixed expectations. Each test writes its file to the test
// temp directory, passes it to run_nolvad and removes it afterwards.
constexpr int kRate = 12000;
constexpr double kSigma = 0.05;

// Runs nolvad with `args`; returns its standard output and sets `status`.
std::string run_nolvad(const std::string& args, int* status) {
  const std::string cmd = std::string(NV_BIN_DIR) + "/frontend/nolvad " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  // *status stays as the caller set it when the pipe cannot open; both callers preset -1, which
  // matches neither expected exit status.
  if (!p) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string temp_path(const char* name) {
  return ::testing::TempDir() + name;
}

TEST(Nolvad, PrintsBothFrameTypesWithTheLocatorAfterTheCallsign) {
  // The frames overlap in time, 110 Hz apart; the later one ends at 12.0 + 41.1 = 53.1 s, inside
  // the 60 s.
  std::vector<double> x(60 * kRate, 0.0);
  ook_add_noise(x, kSigma, 77);
  nvtest::nolva_frame s, l;
  s.type = 0;
  s.call = "DL1ABC";
  s.start = 3.0;
  s.freq = 1450;
  s.snr_db = -19;
  l.type = 1;
  l.call = "K1ABC";
  l.locator = "fn42hn";
  l.start = 12.0;
  l.freq = 1560;
  l.snr_db = -19;
  ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, s));
  ASSERT_TRUE(nvtest::add_nolva_frame(x, kRate, kSigma, l));
  const std::string wav = temp_path("nolvad_two_frames.wav");
  ASSERT_TRUE(nvtest::write_wav16(wav, x, kRate));
  int status = -1;
  const std::string out = run_nolvad("-T 120000 " + wav, &status);
  EXPECT_EQ(status, 0);
  // The printed SNR is the frame average, about 3 dB below the ON power of -19, and the locator
  // comes out in upper case.
  EXPECT_EQ(out,
            "120000 -22  3.0 1450 NOLVA S : DL1ABC\n"
            "120000 -22 12.0 1560 NOLVA L : K1ABC FN42HN\n");
  std::remove(wav.c_str());
}

TEST(Nolvad, NoiseAloneFindsNothing) {
  std::vector<double> x(40 * kRate, 0.0);
  ook_add_noise(x, kSigma, 78);
  const std::string wav = temp_path("nolvad_noise.wav");
  ASSERT_TRUE(nvtest::write_wav16(wav, x, kRate));
  int status = -1;
  EXPECT_EQ(run_nolvad(wav, &status), "");
  // Status 1 tells an empty result from a killed program, which gives -1.
  EXPECT_EQ(status, 1);
  std::remove(wav.c_str());
}

}  // namespace
