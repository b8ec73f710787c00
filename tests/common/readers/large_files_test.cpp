// Files larger than 4 GB, written sparse so that they take no disk space:
// 64-bit sizes and file positions in both readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/iqread.h"
#include "common/wavread.h"
#include "reader_files.h"

using namespace rdtest;

namespace {

constexpr uint64_t k4G = uint64_t{1} << 32;

// Writes each piece at its offset and sets the file's length; the rest is a hole.
bool write_sparse(const std::string& path, const std::vector<std::pair<uint64_t, bytes>>& pieces,
                  uint64_t length) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const auto& [at, b] : pieces) {
    ok = ok && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
         std::fwrite(b.data(), 1, b.size(), f) == b.size();
  }
  ok = ok && std::fflush(f) == 0 && ftruncate(fileno(f), static_cast<off_t>(length)) == 0;
  return std::fclose(f) == 0 && ok;
}

bytes riff_head(const char* magic) {
  bytes b;
  put_id(b, magic);
  put_le(b, 0xFFFFFFFF, 4);
  put_id(b, "WAVE");
  return b;
}

bytes chunk_head(const char* id, uint32_t size) {
  return chunk_sized(id, size, {});
}

const bytes kStereo = s16({16384, -16384, 32767, -32768, 0, 2, -32768, -32768});

TEST(LargeFiles, WavChunkNear4GBDoesNotWrapTheWalk) {
  // JUNK of 2^32 - 1 bytes plus its pad: 32-bit arithmetic would bring the
  // walk back to the JUNK header for ever.
  temp_file file("wav_4g");
  const uint64_t behind = 12 + 8 + k4G;  // JUNK body at 20, size + pad = 2^32
  const bytes tail = cat({fmt(1, 2, 8000, 16), chunk("data", kStereo)});
  ASSERT_TRUE(write_sparse(
      file.path(), {{0, cat({riff_head("RIFF"), chunk_head("JUNK", 0xFFFFFFFF)})}, {behind, tail}},
      behind + tail.size()));
  wav_data w;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(wav_read(file.path().c_str(), &w), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(w.count, 4);
  EXPECT_EQ(w.samples[0], 0.0);
  EXPECT_EQ(w.samples[3], -1.0);
  wav_free(&w);
}

TEST(LargeFiles, WavTooManyFrames) {
  temp_file file("wav_long");
  const bytes head = cat({riff_head("RIFF"), fmt(1, 1, 8000, 8), chunk_head("data", 0xFFFFFFFF)});
  ASSERT_TRUE(write_sparse(file.path(), {{0, head}}, head.size() + 0xFFFFFFFFull));
  wav_data w;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(wav_read(file.path().c_str(), &w), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "wav_read: '" + file.path() + "' is too long (4294967295 samples, max 2147483647)\n");
  EXPECT_EQ(w.samples, nullptr);
  EXPECT_EQ(w.count, 0);
}

TEST(LargeFiles, Rf64DataBeyond8GBIsRead) {
  // Two JUNK chunks of nearly 4 GB each put fmt and data beyond 2^33.
  temp_file file("rf64_8g");
  const bytes head = cat({riff_head("RF64"), ds64(8), chunk_head("JUNK", 0xFFFFFFFE)});
  const uint64_t second = head.size() + 0xFFFFFFFEull;
  const uint64_t third = second + 8 + 0xFFFFFFFEull;
  const bytes tail = cat(
      {fmt(1, 2, 48000, 16), chunk_head("data", 0xFFFFFFFF), s16({16384, -32768, -16384, 32767})});
  ASSERT_TRUE(write_sparse(file.path(),
                           {{0, head}, {second, chunk_head("JUNK", 0xFFFFFFFE)}, {third, tail}},
                           third + tail.size()));
  ASSERT_GT(third, 2 * k4G);
  iq_data d;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(iq_read(file.path().c_str(), &d), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(d.count, 2);
  EXPECT_EQ(d.i[0], 0.5);
  EXPECT_EQ(d.q[0], -1.0);
  EXPECT_EQ(d.i[1], -0.5);
  iq_free(&d);
}

TEST(LargeFiles, Rf64SizeBeyond4GBIsCountedIn64Bits) {
  // 5e9 bytes of 8-bit pairs: 2.5e9 frames, one more than a count can hold.
  temp_file file("rf64_long");
  const uint64_t size = 5000000000ull;
  const bytes head =
      cat({riff_head("RF64"), ds64(size), fmt(1, 2, 8000, 8), chunk_head("data", 0xFFFFFFFF)});
  ASSERT_TRUE(write_sparse(file.path(), {{0, head}}, head.size() + size));
  iq_data d;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(iq_read(file.path().c_str(), &d), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "iq_read: '" + file.path() +
                "' is too long (2500000000 samples per channel, max 2147483647)\n");
  EXPECT_EQ(d.i, nullptr);
  EXPECT_EQ(d.count, 0);
}

// Runs `read` in a child limited to 1 GB of address space and returns what it
// wrote on standard error, followed by "rc=<its result>".
template <class F>
std::string limited_child(const std::string& err_path, F&& read) {
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(100);
    struct rlimit lim = {1u << 30, 1u << 30};
    setrlimit(RLIMIT_AS, &lim);
    const int rc = read();
    std::fprintf(stderr, "rc=%d", rc);
    std::fflush(stderr);
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed";
  std::ifstream in(err_path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The largest count that a record holds is read up to the allocation, which
// fails here for want of address space and is reported.
TEST(LargeFiles, AllocationFailureIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits do not mix with the address sanitizer";
#else
  temp_file wav("wav_alloc"), iq("iq_alloc"), err("alloc_err");
  const bytes whead = cat({riff_head("RIFF"), fmt(1, 1, 8000, 16), chunk_head("data", 0xFFFFFFFE)});
  ASSERT_TRUE(write_sparse(wav.path(), {{0, whead}}, whead.size() + 0xFFFFFFFEull));
  EXPECT_EQ(limited_child(err.path(),
                          [&] {
                            wav_data w;
                            const int rc = wav_read(wav.path().c_str(), &w);
                            return rc == -1 && w.samples == nullptr && w.count == 0 ? rc : 99;
                          }),
            "wav_read: memory allocation failed (2147483647 samples)\nrc=-1");

  const uint64_t size = 4 * 2147483647ull;
  const bytes qhead =
      cat({riff_head("RF64"), ds64(size), fmt(1, 2, 8000, 16), chunk_head("data", 0xFFFFFFFF)});
  ASSERT_TRUE(write_sparse(iq.path(), {{0, qhead}}, qhead.size() + size));
  EXPECT_EQ(limited_child(err.path(),
                          [&] {
                            iq_data d;
                            const int rc = iq_read(iq.path().c_str(), &d);
                            return rc == -1 && d.i == nullptr && d.q == nullptr ? rc : 99;
                          }),
            "iq_read: memory allocation failed (2147483647 samples per channel)\nrc=-1");
#endif
}

}  // namespace
