// The sample recording examples/opera_op05.wav: made by tools/nvc_make_example
// (byte for byte) and decoded by kerrad as examples/README.md says.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Guards the sample recording from both sides: the tool must reproduce the stored file exactly,
// and kerrad must print the expected line for it. A change in synthesis or decoding therefore
// shows up here.
const std::string kExample = std::string(NV_SOURCE_DIR) + "/examples/opera_op05.wav";

// A file that cannot be opened gives an empty vector and no error.
std::vector<char> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a command; returns its standard output and sets *status.
std::string run(const std::string& cmd, int* status) {
  // *status receives the raw value from pclose, so only a comparison with 0 is meaningful; it is
  // untouched if popen fails.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

TEST(Example, ToolWritesTheCommittedRecording) {
  const std::string tmp = ::testing::TempDir() + "opera_op05_regen.wav";
  int status = -1;
  run(std::string(NV_BIN_DIR) + "/opera/nvc_make_example " + tmp, &status);
  ASSERT_EQ(status, 0);
  const std::vector<char> made = file_bytes(tmp), committed = file_bytes(kExample);
  // The size check matters because two missing files would compare equal.
  EXPECT_EQ(made.size(), 720044u);
  EXPECT_TRUE(made == committed);
  std::remove(tmp.c_str());
}

TEST(Example, KerradPrintsTheReadmeSpot) {
  int status = -1;
  const std::string kerrad = std::string(NV_BIN_DIR) + "/frontend/kerrad";
  EXPECT_EQ(run(kerrad + " -T 120000 " + kExample + " 2>/dev/null", &status),
            "120000 -20  5.2 1523 OPERA 05 : DL1ABC\n");
  EXPECT_EQ(status, 0);
  // Listing the callsign must neither change the line nor add a second one.
  EXPECT_EQ(run(kerrad + " -T 120000 -c DL1ABC " + kExample + " 2>/dev/null", &status),
            "120000 -20  5.2 1523 OPERA 05 : DL1ABC\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
