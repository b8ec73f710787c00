// Recordings written by nvsynth (the seeds and messages below) on which a
// decoder refused the frame on the air or read another message out of its
// chips: near the decoding threshold the decoder may miss a frame, but must
// not print another message, and a strong frame with a clear lead must be
// printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct recording_case {
  const char* program;  // under the build folder, with its options
  const char* synth;    // nvsynth options, then -x MESSAGE
  const char* sent;     // the message on the air
  const char* other;    // the other message the decoder once printed or named
  bool printed;         // the sent message must be printed
};

const recording_case kCases[] = {
    // Near the threshold the nearest CRC twin of the frame on the air came
    // 11 to 14 noise units ahead of it; it was printed.
    {"frontend/kerrad", "-L 37 -s -24.6 -d 3.139 -f 1528.76 -n 2003321 -x I7T", "I7T", "C26ITZ",
     false},
    {"frontend/kerrad", "-L 37 -s -24.6 -d 2.223 -f 1576.65 -n 30003054 -x ON1HQ", "ON1HQ",
     "OJ1IXJ", false},
    {"frontend/kerrad", "-L 37 -s -24.6 -d 1.81 -f 1619.09 -n 3002428 -x F4PI", "F4PI", "AB4FW",
     false},
    // A strong frame whose CRC twin, 80 noise units behind, is among the
    // listed frames: it was refused as ambiguous.
    {"frontend/kerrad -L 285", "-L 37 -s -19 -d 3.236 -f 1378.18 -n 13000074 -x VK5FXW", "VK5FXW",
     "L36BGY", true},
};

std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

class Recording : public ::testing::TestWithParam<recording_case> {};

TEST_P(Recording, OnlyTheSentMessage) {
  const recording_case& c = GetParam();
  const fs::path wav = fs::temp_directory_path() /
                       ("nvrecording_" + std::to_string(getpid()) + "_" + c.sent + ".wav");
  const std::string bin = NV_BIN_DIR;
  ASSERT_EQ(std::system((bin + "/synth/nvsynth -T 000000 " + c.synth + " '" + wav.string() +
                         "' >/dev/null")
                            .c_str()),
            0);
  const std::string out =
      output_of(bin + "/" + c.program + " -T 000000 '" + wav.string() + "' 2>/dev/null");
  fs::remove(wav);
  EXPECT_EQ(out.find(std::string(" : ") + c.other), std::string::npos) << out;
  // Whatever is printed is the message on the air.
  if (c.printed || !out.empty()) {
    EXPECT_NE(out.find(std::string(" : ") + c.sent + "\n"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Synthesised, Recording, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<recording_case>& i) {
                           return std::string(i.param.sent);
                         });

}  // namespace
