// Range reading (wav_open / iq_open) against whole-file reads, on files and
// on the same bytes through a pipe, and the whole-file readers on pipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/iqread.h"
#include "common/wavread.h"
#include "reader_files.h"

using namespace rdtest;

namespace {

// Bytes fed into a pipe by a thread; the reader opens path() (/dev/fd/N),
// which is not seekable.
class pipe_feed {
 public:
  explicit pipe_feed(const bytes& b) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not kill the test
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    writer_ = std::thread([this, b] {
      size_t done = 0;
      while (done < b.size()) {
        const ssize_t n = write(fds_[1], b.data() + done, b.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fds_[1]);
    });
  }
  ~pipe_feed() {
    close(fds_[0]);
    writer_.join();
  }
  pipe_feed(const pipe_feed&) = delete;
  pipe_feed& operator=(const pipe_feed&) = delete;
  std::string path() const { return "/dev/fd/" + std::to_string(fds_[0]); }

 private:
  int fds_[2];
  std::thread writer_;
};

bytes file_bytes(const std::string& path) {
  bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  unsigned char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

// Frames of a recording as read whole: one array (audio) or two (I/Q).
struct whole {
  int rc = -1;
  std::string err;
  int32_t rate = 0, bits = 0;
  std::vector<double> a, b;
};

whole read_whole(bool iq, const std::string& path) {
  whole w;
  ::testing::internal::CaptureStderr();
  if (iq) {
    iq_data d;
    w.rc = iq_read(path.c_str(), &d);
    w.rate = d.rate;
    w.bits = d.bits;
    if (w.rc == 0) {
      w.a.assign(d.i, d.i + d.count);
      w.b.assign(d.q, d.q + d.count);
    }
    iq_free(&d);
  } else {
    wav_data d;
    w.rc = wav_read(path.c_str(), &d);
    w.rate = d.rate;
    w.bits = d.bits;
    if (w.rc == 0) w.a.assign(d.samples, d.samples + d.count);
    wav_free(&d);
  }
  w.err = ::testing::internal::GetCapturedStderr();
  return w;
}

// One open stream of either reader.
class ranged {
 public:
  ranged(bool iq, const std::string& path, int64_t keep) : iq_(iq) {
    rc_ = iq ? iq_open(path.c_str(), keep, &qi_, &q_) : wav_open(path.c_str(), keep, &wi_, &w_);
  }
  ~ranged() {
    wav_close(w_);
    iq_close(q_);
  }
  ranged(const ranged&) = delete;
  ranged& operator=(const ranged&) = delete;
  int rc() const { return rc_; }
  // The whole recording from the open stream (wav_read_all / iq_read_all).
  whole all() {
    whole w;
    ::testing::internal::CaptureStderr();
    if (iq_) {
      iq_data d;
      w.rc = iq_read_all(q_, &d);
      if (w.rc == 0) {
        w.a.assign(d.i, d.i + d.count);
        w.b.assign(d.q, d.q + d.count);
      }
      iq_free(&d);
    } else {
      wav_data d;
      w.rc = wav_read_all(w_, &d);
      if (w.rc == 0) w.a.assign(d.samples, d.samples + d.count);
      wav_free(&d);
    }
    w.err = ::testing::internal::GetCapturedStderr();
    return w;
  }
  int64_t frames() const { return iq_ ? qi_.frames : wi_.frames; }
  int seekable() const { return iq_ ? qi_.seekable : wi_.seekable; }
  int32_t rate() const { return iq_ ? qi_.rate : wi_.rate; }
  // Reads a range into a and b (b stays empty for audio); the count or -1.
  int64_t read(int64_t first, int64_t count, std::vector<double>& a, std::vector<double>& b) {
    a.assign(static_cast<size_t>(count), -9);
    b.assign(iq_ ? static_cast<size_t>(count) : 0, -9);
    const int64_t n = iq_ ? iq_read_range(q_, first, count, a.data(), b.data())
                          : wav_read_range(w_, first, count, a.data());
    if (n >= 0) {
      a.resize(static_cast<size_t>(n));
      if (iq_) b.resize(static_cast<size_t>(n));
    }
    return n;
  }

 private:
  bool iq_;
  int rc_;
  wav_info wi_{};
  iq_info qi_{};
  wav_stream* w_ = nullptr;
  iq_stream* q_ = nullptr;
};

struct span {
  int64_t first, count;
};

// Reads each range and compares it with the same frames of the whole read.
void expect_ranges(ranged& r, const whole& w, const std::vector<span>& ranges) {
  const int64_t n = static_cast<int64_t>(w.a.size());
  for (const span& s : ranges) {
    std::vector<double> a, b;
    const int64_t lo = std::min(s.first, n), hi = std::min(s.first + s.count, n);
    ASSERT_EQ(r.read(s.first, s.count, a, b), hi - lo) << "range " << s.first << "+" << s.count;
    EXPECT_TRUE(std::equal(a.begin(), a.end(), w.a.begin() + lo)) << "range " << s.first;
    if (!w.b.empty()) {
      EXPECT_TRUE(std::equal(b.begin(), b.end(), w.b.begin() + lo));
    }
  }
}

// Recordings to read both ways: committed fixtures and files built here.
struct source_case {
  const char* name;
  bool iq;
  std::function<bytes()> make;
  std::string err = "";  // whole read's standard error (the truncation warning)
};

void PrintTo(const source_case& c, std::ostream* os) {
  *os << c.name;
}

std::function<bytes()> fixture(const char* file) {
  return [file] { return file_bytes(std::string(NV_TEST_DATA) + "/" + file); };
}

// 200000 frames of 16-bit samples: three read blocks and a bit.
bytes long_recording(unsigned channels) {
  bytes data;
  for (uint64_t k = 0; k < 200000 * channels; ++k)
    put_le(data, static_cast<uint16_t>(k * 0x9E3779B1ull >> 7), 2);
  return wave(cat({chunk("JUNK", {1, 2, 3}), fmt(1, channels, 12000, 16), chunk("data", data)}));
}

const source_case kSources[] = {
    {"U8Mono", false, fixture("rd_sox_u8_mono.wav")},
    {"U8StereoMeta", false, fixture("rd_ffmpeg_u8_stereo_meta.wav")},
    {"S24SixChannels", false, fixture("rd_sox_s24_6ch.wav")},
    {"S16SixChannels", false, fixture("rd_ffmpeg_s16_6ch.wav")},
    {"S32Mono", false, fixture("rd_sox_s32_mono.wav")},
    {"LongMono", false, [] { return long_recording(1); }},
    {"Truncated", false,
     [] {
       bytes b = file_bytes(std::string(NV_TEST_DATA) + "/rd_sox_s16_stereo.wav");
       b.resize(b.size() - 401);  // 99 frames and a partial one gone
       return b;
     },
     "wav_read: warning - data chunk claims 1200 bytes but only 799 are available in the file; "
     "truncating.\n"},
    {"IqS16", true, fixture("rd_sox_s16_stereo.wav")},
    {"IqS24", true, fixture("rd_ffmpeg_s24_stereo.wav")},
    {"IqF32", true, fixture("rd_ffmpeg_f32_stereo.wav")},
    {"IqRf64S16", true, fixture("rd_ffmpeg_s16_rf64.wav")},
    {"IqRf64F32", true, fixture("rd_ffmpeg_f32_rf64.wav")},
    {"IqLong", true, [] { return long_recording(2); }},
    {"IqTruncatedRf64", true,
     [] {
       bytes b = file_bytes(std::string(NV_TEST_DATA) + "/rd_ffmpeg_s16_rf64.wav");
       b.resize(b.size() - 6);
       return b;
     },
     "iq_read: warning - data chunk claims 1200 bytes but only 1194 are available; "
     "truncating.\n"},
};

class RangeRead : public ::testing::TestWithParam<source_case> {};

// Any order on a file, across read blocks, the last partial range, past the end.
TEST_P(RangeRead, FileRangesMatchTheWholeRead) {
  const source_case& c = GetParam();
  temp_file file(c.name);
  ASSERT_TRUE(file.write(c.make()));
  const whole w = read_whole(c.iq, file.path());
  ASSERT_EQ(w.rc, 0) << w.err;
  EXPECT_EQ(w.err, c.err);
  const int64_t n = static_cast<int64_t>(w.a.size());

  ::testing::internal::CaptureStderr();
  ranged r(c.iq, file.path(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.frames(), n);
  EXPECT_EQ(r.seekable(), 1);
  EXPECT_EQ(r.rate(), w.rate);
  expect_ranges(r, w, {{n / 2, n / 4}, {0, 1}, {65530, 20}, {0, n}, {n - 3, 10}, {n, 4},
                       {n + 100, 1}, {1, 0}, {131000, 70000}});
}

// The same bytes through a pipe: the whole read and forward ranges with a
// look-back of 100 frames give the same values and the same messages.
TEST_P(RangeRead, PipeReadsLikeTheFile) {
  const source_case& c = GetParam();
  const bytes b = c.make();
  temp_file file(c.name);
  ASSERT_TRUE(file.write(b));
  const whole w = read_whole(c.iq, file.path());
  ASSERT_EQ(w.rc, 0);
  const int64_t n = static_cast<int64_t>(w.a.size());
  {
    pipe_feed feed(b);
    const whole p = read_whole(c.iq, feed.path());
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.err, w.err);
    EXPECT_EQ(p.rate, w.rate);
    EXPECT_EQ(p.bits, w.bits);
    EXPECT_EQ(p.a, w.a);
    EXPECT_EQ(p.b, w.b);
  }
  pipe_feed feed(b);
  ranged r(c.iq, feed.path(), 100);
  ASSERT_EQ(r.rc(), 0);
  EXPECT_EQ(r.seekable(), 0);
  ::testing::internal::CaptureStderr();
  expect_ranges(r, w, {{0, 1}, {0, 10}, {5, 70000}, {69990, 30}, {n - 3, 10}, {n, 4}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
}

INSTANTIATE_TEST_SUITE_P(Sources, RangeRead, ::testing::ValuesIn(kSources),
                         [](const auto& p) { return std::string(p.param.name); });

// Headers as written into a pipe before the length is known, and the
// limits of reading forwards.
struct stream_case {
  const char* name;
  bool iq;
  bytes file;
  int64_t frames;    // info.frames on the pipe
  int rc;            // whole read on the pipe
  std::string err;   // its standard error; "@" stands for the path
  size_t count = 0;  // frames it gives
};

void PrintTo(const stream_case& c, std::ostream* os) {
  *os << c.name;
}

const bytes kStereo = s16({16384, -16384, 32767, -32768, 0, 2, -32768, -32768});

const stream_case kStreams[] = {
    {"WavDataSizeZero", false, wave(cat({fmt(1, 2, 8000, 16), chunk_sized("data", 0, kStereo)})),
     -1, 0, "", 4},
    {"WavDataSizeAllOnes", false,
     wave(cat({fmt(1, 2, 8000, 16), chunk_sized("data", 0xFFFFFFFF, kStereo)})), -1, 0, "", 4},
    {"WavNothingBehindAnOpenHeader", false,
     wave(cat({fmt(1, 2, 8000, 16), chunk_sized("data", 0, {1, 2})})), -1, -1,
     "wav_read: no usable audio data in '@'\n"},
    {"WavDeclaredSizeIsKept", false,
     wave(cat({fmt(1, 2, 8000, 16), chunk_sized("data", 8, kStereo)})), 2, 0, "", 2},
    {"WavDataBeforeFmt", false, wave(cat({chunk("data", kStereo), fmt(1, 2, 8000, 16)})), 0, -1,
     "wav_read: '@' - the data chunk comes before the fmt chunk and the input cannot be seeked\n"},
    {"WavHugeChunkBeforeFmt", false,
     wave(cat({chunk_sized("JUNK", 0xFFFFFFFF, {1, 2}), fmt(1, 2, 8000, 16),
               chunk("data", kStereo)})),
     0, -1, "wav_read: '@' - missing fmt or data chunk\n"},
    {"IqRiffDataSizeAllOnes", true,
     wave(cat({fmt(1, 2, 8000, 16), chunk_sized("data", 0xFFFFFFFF, kStereo)})), -1, 0, "", 4},
    {"IqRf64Ds64SizeZero", true,
     wave(cat({ds64(0), fmt(1, 2, 8000, 16), chunk_sized("data", 0xFFFFFFFF, kStereo)}), "RF64"),
     -1, 0, "", 4},
    {"IqRf64Ds64SizeAllOnes", true,
     wave(cat({ds64(~0ull), fmt(1, 2, 8000, 16), chunk_sized("data", 0xFFFFFFFF, kStereo)}),
          "RF64"),
     -1, 0, "", 4},
    {"IqRf64Ds64SizeIsKept", true,
     wave(cat({ds64(12), fmt(1, 2, 8000, 16), chunk_sized("data", 0xFFFFFFFF, kStereo)}), "RF64"),
     3, 0, "", 3},
    {"IqRf64Ds64LongerThanTheStream", true,
     wave(cat({ds64(1000), fmt(1, 2, 8000, 16), chunk_sized("data", 0xFFFFFFFF, kStereo)}),
          "RF64"),
     250, 0,
     "iq_read: warning - data chunk claims 1000 bytes but only 16 are available; truncating.\n",
     4},
    {"IqDataBeforeFmt", true, wave(cat({chunk("data", kStereo), fmt(1, 2, 8000, 16)})), 0, -1,
     "iq_read: '@' - the data chunk comes before the fmt chunk and the input cannot be seeked\n"},
};

class StreamHeader : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamHeader, ReadsUntilTheEndOrRefuses) {
  const stream_case& c = GetParam();
  temp_file file(c.name);
  ASSERT_TRUE(file.write(c.file));
  const whole f = read_whole(c.iq, file.path());
  pipe_feed feed(c.file);
  const whole p = read_whole(c.iq, feed.path());
  EXPECT_EQ(p.rc, c.rc);
  EXPECT_EQ(p.err, with_path(c.err, feed.path()));
  ASSERT_EQ(p.a.size(), c.count);
  // What arrives is what the file gives, frame for frame.
  if (c.rc == 0 && f.rc == 0) {
    EXPECT_TRUE(std::equal(p.a.begin(), p.a.end(), f.a.begin(), f.a.begin() + c.count));
  }
  if (c.rc == 0) {
    // Opened first, then read whole from the same stream: nothing is lost.
    pipe_feed again(c.file);
    ranged r(c.iq, again.path(), 0);
    EXPECT_EQ(r.frames(), c.frames);
    const whole o = r.all();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.a, p.a);
    EXPECT_EQ(o.b, p.b);
    EXPECT_EQ(o.err, p.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamHeader, ::testing::ValuesIn(kStreams),
                         [](const auto& p) { return std::string(p.param.name); });

// A range behind the look-back is refused with a message; the stream goes on.
TEST(StreamRange, PassedFramesBeyondTheLookBackAreRefused) {
  const bytes b = long_recording(1);
  temp_file file("lookback");
  ASSERT_TRUE(file.write(b));
  const whole w = read_whole(false, file.path());
  pipe_feed feed(b);
  ranged r(false, feed.path(), 1000);
  ASSERT_EQ(r.rc(), 0);
  std::vector<double> a, q;
  ASSERT_EQ(r.read(0, 70000, a, q), 70000);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(r.read(68999, 10, a, q), -1);
  EXPECT_EQ(r.read(-1, 10, a, q), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "wav_read: '" + feed.path() +
                "' cannot be seeked: frame 68999 was asked for, frame 69000 is the earliest "
                "still held\n"
                "wav_read: invalid range (first frame -1, count 10)\n");
  expect_ranges(r, w, {{69000, 2000}, {71000, 200000}});
}

}  // namespace
