/*
 * Checks wav_read and wav_free against small WAVE images built in memory, fixture files on disk
 * and one file with very wide frames. Most tests go through read_wav, which hands back the return
 * code, the captured standard error and the data for comparison with a table row. Expected samples
 * are per-frame means over the channels, scaled to [-1, 1) and compared exactly, without a
 * tolerance. A failed read must leave the structure cleared. The address-space test instead calls
 * the reader directly in a forked child, which reports through its exit status.
 */
#include "common/wavread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "reader_files.h"

using namespace rdtest;

namespace {

// Reads `path`, capturing standard error.
struct wav_result {
  int rc;
  std::string err;
  wav_data wav;
};

// The caller owns the returned wav and releases it with wav_free. Capture covers the wav_read call
// alone, so err holds nothing but the reader's own output.
wav_result read_wav(const std::string& path) {
  wav_result r;
  std::memset(&r.wav, 0x5A, sizeof r.wav);  // garbage: the reader must clear it
  ::testing::internal::CaptureStderr();
  r.rc = wav_read(path.c_str(), &r.wav);
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

// Since read_wav fills the structure with 0x5A bytes first, zeros here show that the reader itself
// reset these fields on the failure path.
void expect_cleared(const wav_data& w) {
  EXPECT_EQ(w.samples, nullptr);
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(w.rate, 0);
  EXPECT_EQ(w.channels, 0);
  EXPECT_EQ(w.bits, 0);
}

// Four frames of 16-bit stereo and their per-frame means.
const bytes kStereo = s16({16384, -16384, 32767, -32768, 0, 2, -32768, -32768});
// Worked for the second frame: (32767 - 32768) / 2 = -0.5, and -0.5 / 32768 = -2^-16. The third
// gives (0 + 2) / 2 / 32768 = 2^-15. kCases copies this vector while it is initialised, so it must
// stay defined above the table.
const std::vector<double> kStereoMeans = {0.0, -0x1p-16, 0x1p-15, -1.0};

// Also the expected message when a fmt chunk is too short or an oversized chunk ends the walk
// early, not just when a chunk is absent.
const char kMissing[] = "wav_read: '@' - missing fmt or data chunk\n";
const char kNotWave[] = "wav_read: '@' is not a valid RIFF/WAVE file\n";
const char kNoData[] = "wav_read: no usable audio data in '@'\n";

// One table row, filled by position, so the field order matters to every entry of kCases.
struct wav_case {
  const char* name;
  // Called inside the test body, so the file image is built only when its case runs.
  std::function<bytes()> make;
  int rc;
  std::string err;  // the whole of standard error; "@" stands for the path
  // Rows that expect a failure leave these and samples at their defaults; they are compared only
  // when rc is 0.
  int32_t rate = 0, channels = 0, bits = 0;
  std::vector<double> samples = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// wav_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const wav_case& c, std::ostream* os) {
  *os << c.name;
}

const wav_case kCases[] = {
    {"Canonical",
     [] {
       return wave(cat({fmt(1, 2, 8000, 16), chunk("data", kStereo)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"OddChunkBeforeFmt",
     [] {
       // The 3-byte body is followed by a pad byte. A walk that advanced by 3 instead of 4 would
       // read the next chunk id one byte early and miss fmt.
       return wave(cat({chunk("JUNK", {1, 2, 3}), fmt(1, 2, 8000, 16), chunk("data", kStereo)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"OddChunkBeforeData",
     [] {
       return wave(cat({fmt(1, 2, 8000, 16), chunk("LIST", {'I', 'N', 'F', 'O', 'x'}),
                        chunk("data", kStereo)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"OddFmtChunk",
     [] {
       // Here the fmt chunk itself is odd: 17 bytes plus a pad. The reader has to skip what lies
       // beyond the 16 bytes it needs, and the pad as well.
       return wave(cat({chunk("fmt ", fmt_body(1, 2, 8000, 16, 17)), chunk("data", kStereo)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"DataBeforeFmt",
     [] {
       // The samples cannot be decoded until fmt is known, so the reader has to remember where the
       // data lies and return to it.
       return wave(cat({chunk("data", kStereo), fmt(1, 2, 8000, 16)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"OddDataBeforeFmt",
     [] {
       // Five 8-bit mono samples plus a pad byte: the pad must not appear as a sixth sample. The
       // last one is (64 - 128) / 128 = -0.5.
       return wave(cat({chunk("data", {128, 0, 255, 128, 64}), fmt(1, 1, 8000, 8)}));
     },
     0,
     "",
     8000,
     1,
     8,
     {0.0, -1.0, 127.0 / 128, 0.0, -0.5}},
    {"LastDataBeforeFmtIsUsed",
     [] {
       return wave(cat({chunk("data", s16({1, 1})), chunk("data", kStereo), fmt(1, 2, 8000, 16)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"LaterFmtReplacesEarlier",
     [] {
       // If the first fmt were kept, the 16 data bytes would come out as 16 mono samples at 11025
       // Hz instead of 4 stereo frames.
       return wave(cat({fmt(1, 1, 11025, 8), fmt(1, 2, 8000, 16), chunk("data", kStereo)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"DataLongerThanFile",
     [] {
       return wave(cat({fmt(1, 2, 8000, 16), chunk_sized("data", 1000, kStereo)}));
     },
     0,
     "wav_read: warning - data chunk claims 1000 bytes but only 16 are available in the file; "
     "truncating.\n",
     8000, 2, 16, kStereoMeans},
    {"StreamingDataSize",
     [] {
       return wave(cat({fmt(1, 2, 8000, 16), chunk_sized("data", 0xFFFFFFFF, kStereo)}));
     },
     0,
     "wav_read: warning - data chunk claims 4294967295 bytes but only 16 are available in the "
     "file; truncating.\n",
     8000, 2, 16, kStereoMeans},
    {"TrailingPartialFrameIgnored",
     [] {
       // 18 bytes at 4 bytes a frame make 4 frames with 2 bytes over, dropped without a warning.
       return wave(cat({fmt(1, 2, 8000, 16), chunk("data", cat({kStereo, s16({7})}))}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"TenBytesOfStereoAreTwoFrames",
     [] {
       return wave(cat({fmt(1, 2, 8000, 16), chunk("data", s16({0, 0, 100, 100, 5}))}));
     },
     0,
     "",
     8000,
     2,
     16,
     {0.0, 100 * 0x1p-15}},
    {"LessThanOneFrame",
     [] {
       // The odd size adds a pad byte, so 4 bytes follow the header, enough for one stereo frame.
       // Only the 3 declared bytes count, which leaves none.
       return wave(cat({fmt(1, 2, 8000, 16), chunk("data", {1, 2, 3})}));
     },
     -1, kNoData},
    {"EmptyData",
     [] {
       return wave(cat({fmt(1, 2, 8000, 16), chunk("data", {})}));
     },
     -1, kNoData},
    {"Fmt14Bytes",
     [] {
       // Cutting the body to 14 bytes drops the bits-per-sample field, which sits at offset 14.
       return wave(cat({chunk("fmt ", fmt_body(1, 2, 8000, 16, 14)), chunk("data", kStereo)}));
     },
     -1, kMissing},
    {"Fmt14BytesEndsWalkBeforeGoodFmt",
     [] {
       // The data chunk was already found and a good fmt follows, yet the short fmt stops the
       // walk, so the read still fails.
       return wave(cat({chunk("data", kStereo), chunk("fmt ", fmt_body(1, 2, 8000, 16, 14)),
                        fmt(1, 2, 8000, 16)}));
     },
     -1, kMissing},
    {"NoData",
     [] {
       return wave(cat({fmt(1, 2, 8000, 16), chunk("LIST", {1, 2})}));
     },
     -1, kMissing},
    {"NoFmt", [] { return wave(chunk("data", kStereo)); }, -1, kMissing},
    {"NoChunks", [] { return wave({}); }, -1, kMissing},
    {"RifxHeader",
     [] {
       return wave(cat({fmt(1, 2, 8000, 16), chunk("data", kStereo)}), "RIFX");
     },
     -1, kNotWave},
    {"Rf64Container",
     [] {
       return wave(cat({ds64(16), fmt(1, 2, 8000, 16), chunk("data", kStereo)}), "RF64");
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"Rf64Ds64SizeOfAnUnknownDataSize",
     [] {
       // The data chunk's size is all ones, so the 64-bit size from ds64 applies: 8 bytes / 4 per
       // frame = 2 frames. Standard error stays empty, unlike in StreamingDataSize.
       return wave(cat({ds64(8), fmt(1, 2, 8000, 16), chunk_sized("data", 0xFFFFFFFF, kStereo)}),
                   "RF64");
     },
     0, "", 8000, 2, 16, {0.0, -0x1p-16}},
    {"NotWave",
     [] {
       bytes b = wave(cat({fmt(1, 2, 8000, 16), chunk("data", kStereo)}));
       // Offset 8 holds the form type, after the 4-byte id and the 4-byte size.
       std::memcpy(b.data() + 8, "AVI ", 4);
       return b;
     },
     -1, kNotWave},
    {"ShortHeader", [] { return bytes{'R', 'I', 'F', 'F', 0, 0}; }, -1, kNotWave},
    {"EmptyFile", [] { return bytes{}; }, -1, kNotWave},
    {"FloatTag3",
     [] {
       return wave(cat({fmt(3, 2, 8000, 32), chunk("data", kStereo)}));
     },
     -1, "wav_read: unsupported audio format 3 (integer PCM required)\n"},
    {"AdpcmTag2",
     [] {
       return wave(cat({fmt(2, 1, 8000, 16), chunk("data", kStereo)}));
     },
     -1, "wav_read: unsupported audio format 2 (integer PCM required)\n"},
    {"ExtensibleFloatSubformat",
     [] {
       // The message names the subformat 3, not the outer tag 0xFFFE.
       return wave(cat({extensible(2, 8000, 32, 3), chunk("data", kStereo)}));
     },
     -1, "wav_read: unsupported audio format 3 (integer PCM required)\n"},
    {"ExtensiblePcmSubformat",
     [] {
       return wave(cat({extensible(2, 8000, 16, 1), chunk("data", kStereo)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"ExtensibleOtherSubformatReadByBitDepth",
     [] {
       return wave(cat({extensible(2, 8000, 16, 6), chunk("data", kStereo)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"ExtensibleWithoutSubformat",
     [] {
       // With a 24-byte body fmt_body stops before the subformat, so the argument 3 is never
       // written. The extensible tag alone must not cause a refusal.
       return wave(
           cat({chunk("fmt ", fmt_body(0xFFFE, 2, 8000, 16, 24, 3)), chunk("data", kStereo)}));
     },
     0, "", 8000, 2, 16, kStereoMeans},
    {"BitDepth12",
     [] {
       return wave(cat({fmt(1, 2, 8000, 12), chunk("data", kStereo)}));
     },
     -1, "wav_read: unsupported bit depth 12\n"},
    {"FormatCheckedBeforeDepth",
     [] {
       // Both the tag and the depth are unsupported here. As the whole of standard error is
       // compared, this pins which check comes first and that only one message is printed.
       return wave(cat({fmt(3, 2, 8000, 12), chunk("data", kStereo)}));
     },
     -1, "wav_read: unsupported audio format 3 (integer PCM required)\n"},
    {"ZeroChannels",
     [] {
       return wave(cat({fmt(1, 0, 8000, 16), chunk("data", kStereo)}));
     },
     -1, "wav_read: invalid channel count\n"},
    {"DepthCheckedBeforeChannels",
     [] {
       return wave(cat({fmt(1, 0, 8000, 12), chunk("data", kStereo)}));
     },
     -1, "wav_read: unsupported bit depth 12\n"},
    {"HugeChunkBeforeFmt",
     [] {
       // Adding the pad byte to this size gives 2^32, which wraps to 0 in 32-bit arithmetic; the
       // walk must move past the end of the file instead.
       return wave(cat(
           {chunk_sized("JUNK", 0xFFFFFFFF, {1, 2}), fmt(1, 2, 8000, 16), chunk("data", kStereo)}));
     },
     -1, kMissing},
    {"HugeEvenChunkBeforeData",
     [] {
       // Taken as a signed 32-bit value this size is -8, the length of a chunk header. A walk that
       // added it that way would return to the same header forever.
       return wave(cat(
           {fmt(1, 2, 8000, 16), chunk_sized("JUNK", 0xFFFFFFF8, {1, 2}), chunk("data", kStereo)}));
     },
     -1, kMissing},
    {"HugeFmtSize",
     [] {
       return wave(cat({chunk_sized("fmt ", 0xFFFFFFFF, fmt_body(1, 2, 8000, 16)),
                        chunk("data", kStereo), chunk("data", kStereo)}));
     },
     -1, kMissing},
    {"TinyFileClaiming65535Channels",
     [] {
       // A frame takes 65535 * 4 = 262140 bytes, so 16 bytes hold no whole frame.
       return wave(cat({fmt(1, 65535, 8000, 32), chunk("data", bytes(16, 0))}));
     },
     -1, kNoData},
    {"RateZeroStoredAsIs",
     [] {
       return wave(cat({fmt(1, 2, 0, 16), chunk("data", kStereo)}));
     },
     0, "", 0, 2, 16, kStereoMeans},
    {"RateAllOnesStoredAsIs",
     [] {
       // The 32-bit field 0xFFFFFFFF reads back as -1 in the signed rate.
       return wave(cat({fmt(1, 2, 0xFFFFFFFF, 16), chunk("data", kStereo)}));
     },
     0, "", -1, 2, 16, kStereoMeans},
    {"EightBitScaling",
     [] {
       // 8-bit samples are unsigned around 128: 0 gives -1.0 and 255 gives 127/128.
       return wave(cat({fmt(1, 1, 8000, 8), chunk("data", {128, 0, 255, 129})}));
     },
     0,
     "",
     8000,
     1,
     8,
     {0.0, -1.0, 127.0 / 128, 1.0 / 128}},
    {"TwentyFourBitScaling",
     [] {
       // The -1 is stored as the bytes FF FF FF, so the reader has to extend the sign from bit 23
       // to get -2^-23.
       return wave(cat({fmt(1, 1, 8000, 24), chunk("data", s24({-0x800000, 0x7FFFFF, 1, -1}))}));
     },
     0,
     "",
     8000,
     1,
     24,
     {-1.0, 1 - 0x1p-23, 0x1p-23, -0x1p-23}},
    {"ThirtyTwoBitScaling",
     [] {
       // 1 - 2^-31 needs more than the 24 significant bits of a float; in single precision it
       // would round to 1.0.
       return wave(cat({fmt(1, 1, 8000, 32), chunk("data", s32({INT32_MIN, INT32_MAX, 1}))}));
     },
     0,
     "",
     8000,
     1,
     32,
     {-1.0, 1 - 0x1p-31, 0x1p-31}},
    {"ThreeChannelMean",
     [] {
       // The first frame sums to 1 + 1 + 2 = 4, giving 4 / 32768 / 3; the second is -3 / 3 / 32768
       // = -2^-15.
       return wave(cat({fmt(1, 3, 8000, 16), chunk("data", s16({1, 1, 2, -3, 0, 0}))}));
     },
     0,
     "",
     8000,
     3,
     16,
     {4 * 0x1p-15 / 3, -0x1p-15}},
};

class WavRead : public ::testing::TestWithParam<wav_case> {};

TEST_P(WavRead, MatchesTable) {
  const wav_case& c = GetParam();
  temp_file file(c.name);
  ASSERT_TRUE(file.write(c.make()));
  wav_result r = read_wav(file.path());
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(r.err, with_path(c.err, file.path()));
  if (c.rc != 0) {
    expect_cleared(r.wav);
  } else {
    EXPECT_EQ(r.wav.rate, c.rate);
    EXPECT_EQ(r.wav.channels, c.channels);
    EXPECT_EQ(r.wav.bits, c.bits);
    // Asserted, not just expected, because the loop below indexes samples up to this count.
    ASSERT_EQ(r.wav.count, static_cast<int32_t>(c.samples.size()));
    for (size_t k = 0; k < c.samples.size(); ++k) EXPECT_EQ(r.wav.samples[k], c.samples[k]) << k;
  }
  // Runs after failed reads too, which relies on the reader having cleared the pointer.
  wav_free(&r.wav);
  EXPECT_EQ(r.wav.samples, nullptr);
  EXPECT_EQ(r.wav.count, 0);
  wav_free(&r.wav);  // twice is harmless
}

// The row name becomes the last part of the test name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, WavRead, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WavReadFile, MissingFileCannotBeOpened) {
  const std::string path = ::testing::TempDir() + "nv_readers_no_such_file.wav";
  wav_result r = read_wav(path);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, "wav_read: cannot open '" + path + "'\n");
  expect_cleared(r.wav);
}

// Files written by sox and ffmpeg: canonical and extensible headers, fact and
// LIST chunks, 1, 2 and 6 channels, 8 to 32 bits, RF64; float refused.
struct fixture_case {
  const char* file;
  int rc;
  std::string err;
  // count is in frames. The samples are not listed, since the test recomputes them with
  // pattern_int.
  int32_t rate = 0, channels = 0, bits = 0, count = 0;
};

void PrintTo(const fixture_case& c, std::ostream* os) {
  *os << c.file;
}

const fixture_case kFixtures[] = {
    {"rd_sox_u8_mono.wav", 0, "", 8000, 1, 8, 300},
    {"rd_sox_s16_stereo.wav", 0, "", 8000, 2, 16, 300},
    {"rd_sox_s24_6ch.wav", 0, "", 11025, 6, 24, 200},
    {"rd_sox_s32_mono.wav", 0, "", 12000, 1, 32, 300},
    {"rd_ffmpeg_u8_stereo_meta.wav", 0, "", 8000, 2, 8, 300},
    {"rd_ffmpeg_s16_6ch.wav", 0, "", 16000, 6, 16, 200},
    {"rd_ffmpeg_s24_stereo.wav", 0, "", 96000, 2, 24, 300},
    {"rd_ffmpeg_s32_stereo.wav", 0, "", 8000, 2, 32, 300},
    {"rd_sox_f32_stereo.wav", -1, "wav_read: unsupported audio format 3 (integer PCM required)\n"},
    {"rd_sox_f64_stereo.wav", -1, "wav_read: unsupported audio format 3 (integer PCM required)\n"},
    {"rd_ffmpeg_f32_stereo.wav", -1,
     "wav_read: unsupported audio format 3 (integer PCM required)\n"},
    {"rd_ffmpeg_s16_rf64.wav", 0, "", 48000, 2, 16, 300},
};

class WavFixture : public ::testing::TestWithParam<fixture_case> {};

TEST_P(WavFixture, ReadsThePattern) {
  const fixture_case& c = GetParam();
  // NV_TEST_DATA is a macro that the build has to define as the fixture folder.
  const std::string path = std::string(NV_TEST_DATA) + "/" + c.file;
  wav_result r = read_wav(path);
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(r.err, with_path(c.err, path));
  if (c.rc == 0) {
    EXPECT_EQ(r.wav.rate, c.rate);
    EXPECT_EQ(r.wav.channels, c.channels);
    EXPECT_EQ(r.wav.bits, c.bits);
    ASSERT_EQ(r.wav.count, c.count);
    for (int32_t k = 0; k < c.count; ++k) {
      double sum = 0;
      // Each term is an integer over a power of two, and with at most 32 bits and 6 channels the
      // sum is exact in a double. Only the division rounds, which allows an exact comparison.
      for (int ch = 0; ch < c.channels; ++ch) sum += pattern_int(k, ch, c.bits);
      ASSERT_EQ(r.wav.samples[k], sum / c.channels) << "frame " << k;
      ASSERT_GE(r.wav.samples[k], -1.0);
      ASSERT_LT(r.wav.samples[k], 1.0);
    }
  } else {
    expect_cleared(r.wav);
  }
  wav_free(&r.wav);
}

INSTANTIATE_TEST_SUITE_P(Tools, WavFixture, ::testing::ValuesIn(kFixtures), [](const auto& p) {
  std::string n = p.param.file;
  // Drops the leading "rd_" and the trailing ".wav", 3 + 4 = 7 characters: "rd_sox_u8_mono.wav"
  // becomes "sox_u8_mono".
  n = n.substr(3, n.size() - 7);
  for (char& ch : n)
    if (ch == '.') ch = '_';
  return n;
});

// The read buffer is bounded in bytes: 65535 channels of 32 bits (262140-byte
// frames) read with little memory, and the mean over all channels is right.
bytes wide_file() {
  // Only channel 0 is non-zero, with multiples of 65535 so that the means are exact: frame 0 holds
  // 131070, and 131070 / 65535 = 2 units of 2^-31. Frame 1 holds INT32_MIN, which gives -1/65535.
  // The block-align field has only 16 bits and cannot hold 262140, so the right frame count must
  // come from channels and depth.
  const uint32_t channels = 65535, frames = 3;
  bytes data;
  data.reserve(size_t{channels} * 4 * frames);
  for (uint32_t k = 0; k < frames; ++k)
    for (uint32_t c = 0; c < channels; ++c)
      put_le(data, static_cast<uint32_t>(c == 0 ? (k == 1 ? INT32_MIN : 65535 * 2 * (k + 1)) : 0),
             4);
  return wave(cat({fmt(1, channels, 8000, 32), chunk("data", data)}));
}

void check_wide(const wav_result& r) {
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
  // A fatal failure returns from this helper only, so the calling test still reaches wav_free.
  ASSERT_EQ(r.wav.count, 3);
  EXPECT_EQ(r.wav.channels, 65535);
  EXPECT_EQ(r.wav.samples[0], 2 * 0x1p-31);
  EXPECT_EQ(r.wav.samples[1], -1.0 / 65535);
  EXPECT_EQ(r.wav.samples[2], 6 * 0x1p-31);
}

TEST(WavReadMemory, ManyWideChannelsReadCorrectly) {
  temp_file file("wide");
  ASSERT_TRUE(file.write(wide_file()));
  wav_result r = read_wav(file.path());
  check_wide(r);
  wav_free(&r.wav);
}

TEST(WavReadMemory, ManyWideChannelsNeedLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves far more than 1 GB of address space for its shadow memory.
  GTEST_SKIP() << "address-space limits do not mix with the address sanitizer";
#else
  temp_file file("wide_limited");
  ASSERT_TRUE(file.write(wide_file()));
  // In a child limited to 1 GB of address space: a buffer of 65536 frames
  // (17 GB here) cannot be had, a bounded one can.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set only in the child, so the limit does not stay on the process that runs the remaining
    // tests.
    struct rlimit lim = {1u << 30, 1u << 30};
    setrlimit(RLIMIT_AS, &lim);
    wav_data w;
    const int rc = wav_read(file.path().c_str(), &w);
    // An assertion failing in the child would not be recorded in the parent, so the outcome is
    // folded into the exit code.
    const bool ok = rc == 0 && w.count == 3 && w.samples[1] == -1.0 / 65535;
    // _exit runs no destructors or exit handlers, so the child neither removes the temporary file
    // nor flushes output buffers inherited from the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal fails here; the exit code below has a meaning only after a normal
  // exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
