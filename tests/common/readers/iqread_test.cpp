/*
 * Checks iq_read on WAV and RF64 captures, mostly by comparing against tables. In the first table
 * each case builds a file's bytes in memory, which go to a temporary file and through read_iq; the
 * return code, the whole of standard error and every sample are then compared exactly. Refused
 * input must leave a cleared record, and accepted input must survive being freed twice. A second
 * table reads stored captures whose samples are recomputed from the frame number. Separate tests
 * cover a path that cannot be opened and the scaling of single PCM values.
 */
#include "common/iqread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader_files.h"

using namespace rdtest;

namespace {

// Returned by value with the reader's array pointers inside, so the test that receives it calls
// iq_free once it has looked at the samples.
struct iq_result {
  int rc;
  std::string err;
  iq_data iq;
};

iq_result read_iq(const std::string& path) {
  iq_result r;
  std::memset(&r.iq, 0x5A, sizeof r.iq);  // garbage: the reader must clear it
  ::testing::internal::CaptureStderr();
  // Standard error is captured around this one call, so a case with an empty err also proves that
  // the reader printed nothing.
  r.rc = iq_read(path.c_str(), &r.iq);
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

// What a refused read has to leave behind. read_iq fills the record with 0x5A bytes first, so a
// failure path that returns without clearing shows up here as non-null pointers and non-zero
// counts.
void expect_cleared(const iq_data& d) {
  EXPECT_EQ(d.i, nullptr);
  EXPECT_EQ(d.q, nullptr);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(d.rate, 0);
  EXPECT_EQ(d.bits, 0);
}

// Two frames of 16-bit I/Q.
const bytes kPairs = s16({16384, -32768, -16384, 32767});
// Frames are interleaved I, Q and divided by 32768: 16384 gives 0.5 and -16384 gives -0.5 for I,
// while -32768 gives -1.0 for Q.
const std::vector<double> kI = {0.5, -0.5};
const std::vector<double> kQ = {-1.0, 32767 * 0x1p-15};

// Float pairs, beyond +-1 included, kept as stored.
const bytes kFloatPairs = f32({2.5f, -3.25f, 1e-3f, 0.0f});
// The value goes through float because 1e-3f widened to double differs from the double 1e-3, and
// the comparison is exact.
const std::vector<double> kFI = {2.5, static_cast<double>(1e-3f)};
const std::vector<double> kFQ = {-3.25, 0.0};

const char kMissing[] = "iq_read: '@' - missing fmt or data chunk\n";
const char kNotWave[] = "iq_read: '@' is not a valid RIFF/RF64 WAVE file\n";
const char kNoData[] = "iq_read: no usable I/Q data in '@'\n";

std::string channels_msg(int n) {
  return "iq_read: '@' has " + std::to_string(n) +
         " channel(s) - I/Q capture requires exactly 2 (left=I, right=Q)\n";
}

// A refusal needs no more than name, make, rc and err; the remaining fields default to zero or
// empty and are compared only when rc is 0.
struct iq_case {
  const char* name;
  std::function<bytes()> make;
  int rc;
  std::string err;  // the whole of standard error; "@" stands for the path
  int32_t rate = 0, bits = 0;
  std::vector<double> i = {}, q = {};
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is reported by name
// instead of as a dump of the struct's bytes.
void PrintTo(const iq_case& c, std::ostream* os) {
  *os << c.name;
}

const iq_case kCases[] = {
    {"Canonical",
     [] {
       return wave(cat({fmt(1, 2, 48000, 16), chunk("data", kPairs)}));
     },
     0, "", 48000, 16, kI, kQ},
    {"Rf64WithDs64",
     [] {
       // The 32-bit data size is all ones and the real size stands in ds64: 8 bytes at 4 bytes a
       // frame make 2 frames.
       return wave(cat({ds64(8), fmt(1, 2, 48000, 16), chunk_sized("data", 0xFFFFFFFF, kPairs)}),
                   "RF64");
     },
     0, "", 48000, 16, kI, kQ},
    {"Rf64Ds64SizeIsUsed",
     [] {
       // ds64 says 4 although 8 bytes follow, so one frame is expected; two would mean that its
       // size was passed over for the length of the file.
       return wave(cat({ds64(4), fmt(1, 2, 48000, 16), chunk_sized("data", 0xFFFFFFFF, kPairs)}),
                   "RF64");
     },
     0,
     "",
     48000,
     16,
     {0.5},
     {-1.0}},
    {"Ds64TooShortForItsDataSizeIsIgnored",
     [] {
       // The data size takes bytes 8 to 15 of a ds64 body, so 12 bytes hold only half of it. The
       // reader must fall back to the 32-bit size, which is then cut to the 8 bytes present.
       return wave(cat({chunk("ds64", bytes(12, 0xAB)), fmt(1, 2, 48000, 16),
                        chunk_sized("data", 0xFFFFFFFF, kPairs)}),
                   "RF64");
     },
     0,
     "iq_read: warning - data chunk claims 4294967295 bytes but only 8 are available; "
     "truncating.\n",
     48000, 16, kI, kQ},
    {"Ds64OfSixteenBytesGivesItsDataSize",
     [] {
       // Sixteen bytes are just enough: 8 for the RIFF size, left at zero, then the data size of
       // 4, which is one frame.
       bytes body(8, 0);
       put_le(body, 4, 8);
       return wave(cat({chunk("ds64", body), fmt(1, 2, 48000, 16),
                        chunk_sized("data", 0xFFFFFFFF, kPairs)}),
                   "RF64");
     },
     0,
     "",
     48000,
     16,
     {0.5},
     {-1.0}},
    {"Rf64DataBeforeFmt",
     [] {
       // ds64 gives the true size, yet fmt behind the data is not found: the same refusal as for a
       // RIFF file whose data chunk of size 0xFFFFFFFF comes first.
       return wave(cat({ds64(8), chunk_sized("data", 0xFFFFFFFF, kPairs), fmt(1, 2, 48000, 16)}),
                   "RF64");
     },
     -1, kMissing},
    {"Rf64DataSizeAllOnes",
     [] {
       // Adding anything to this 64-bit size would wrap round, so it has to be cut to the
       // available bytes without overflow; the warning prints it unsigned.
       return wave(cat({ds64(0xFFFFFFFFFFFFFFFFull), fmt(1, 2, 48000, 16),
                        chunk_sized("data", 0xFFFFFFFF, kPairs)}),
                   "RF64");
     },
     0,
     "iq_read: warning - data chunk claims 18446744073709551615 bytes but only 8 are available; "
     "truncating.\n",
     48000, 16, kI, kQ},
    {"Rf64WithoutDs64",
     [] {
       return wave(cat({fmt(1, 2, 48000, 16), chunk_sized("data", 0xFFFFFFFF, kPairs)}), "RF64");
     },
     0,
     "iq_read: warning - data chunk claims 4294967295 bytes but only 8 are available; "
     "truncating.\n",
     48000, 16, kI, kQ},
    {"RiffDataBeforeFmt",
     [] {
       // With a true size the walk can pass the data and reach fmt, so the order of the two chunks
       // does not matter here.
       return wave(cat({chunk("data", kPairs), fmt(1, 2, 48000, 16)}));
     },
     0, "", 48000, 16, kI, kQ},
    {"RiffStreamingDataSize",
     [] {
       return wave(cat({fmt(1, 2, 48000, 16), chunk_sized("data", 0xFFFFFFFF, kPairs)}));
     },
     0,
     "iq_read: warning - data chunk claims 4294967295 bytes but only 8 are available; "
     "truncating.\n",
     48000, 16, kI, kQ},
    {"StreamingDataBeforeFmtStopsTheWalk",
     [] {
       // The claimed size carries the walk past the end of the file, so fmt is never reached and
       // counts as missing.
       return wave(cat({chunk_sized("data", 0xFFFFFFFF, kPairs), fmt(1, 2, 48000, 16)}));
     },
     -1, kMissing},
    {"DataLongerThanFile",
     [] {
       return wave(cat({fmt(1, 2, 48000, 16), chunk_sized("data", 100, kPairs)}));
     },
     0, "iq_read: warning - data chunk claims 100 bytes but only 8 are available; truncating.\n",
     48000, 16, kI, kQ},
    {"OddChunkBeforeFmt",
     [] {
       // RIFF pads odd bodies to an even length: the walk must step 4 bytes over this 3-byte body
       // to land on the fmt header.
       return wave(cat({chunk("LIST", {1, 2, 3}), fmt(1, 2, 48000, 16), chunk("data", kPairs)}));
     },
     0, "", 48000, 16, kI, kQ},
    {"Float32KeepsValues",
     [] {
       return wave(cat({fmt(3, 2, 96000, 32), chunk("data", kFloatPairs)}));
     },
     0, "", 96000, 32, kFI, kFQ},
    {"Float64Refused",
     [] {
       return wave(cat({fmt(3, 2, 96000, 64), chunk("data", kFloatPairs)}));
     },
     -1, "iq_read: float format requires 32-bit samples (got 64-bit)\n"},
    {"Float16Refused",
     [] {
       return wave(cat({fmt(3, 2, 96000, 16), chunk("data", kFloatPairs)}));
     },
     -1, "iq_read: float format requires 32-bit samples (got 16-bit)\n"},
    {"FloatCheckedBeforeDepth",
     [] {
       // Twelve bits would be refused for integers too; the message shows that the float rule is
       // applied first.
       return wave(cat({fmt(3, 2, 96000, 12), chunk("data", kFloatPairs)}));
     },
     -1, "iq_read: float format requires 32-bit samples (got 12-bit)\n"},
    {"ExtensibleFloatIsFloat",
     [] {
       // The subformat, here 3, decides between float and integer when the format tag is the
       // extensible one.
       return wave(cat({extensible(2, 96000, 32, 3), chunk("data", kFloatPairs)}));
     },
     0, "", 96000, 32, kFI, kFQ},
    {"ExtensibleFloat16Refused",
     [] {
       return wave(cat({extensible(2, 96000, 16, 3), chunk("data", kFloatPairs)}));
     },
     -1, "iq_read: float format requires 32-bit samples (got 16-bit)\n"},
    {"ExtensibleFloat24Refused",
     [] {
       return wave(cat({extensible(2, 96000, 24, 3), chunk("data", kFloatPairs)}));
     },
     -1, "iq_read: float format requires 32-bit samples (got 24-bit)\n"},
    {"ExtensiblePcm32IsInteger",
     [] {
       // The same 32-bit width as the float case, but subformat 1 means integers: -2^31 and 2^30
       // over 2^31 give -1.0 and 0.5.
       return wave(cat({extensible(2, 96000, 32, 1), chunk("data", s32({INT32_MIN, 1 << 30}))}));
     },
     0,
     "",
     96000,
     32,
     {-1.0},
     {0.5}},
    {"ExtensibleOtherSubformatIsInteger",
     [] {
       // A subformat that is neither 1 nor 3 is still decoded as integer, whereas an unknown plain
       // tag, such as 2 below, is refused.
       return wave(cat({extensible(2, 48000, 16, 6), chunk("data", kPairs)}));
     },
     0, "", 48000, 16, kI, kQ},
    {"ExtensibleWithoutSubformatIsInteger",
     [] {
       // The subformat starts at byte 24 of the fmt body, so a body of 22 bytes ends before it and
       // the 3 passed here must not turn the samples into float.
       return wave(cat({chunk("fmt ", fmt_body(0xFFFE, 2, 96000, 32, 22, 3)),
                        chunk("data", s32({INT32_MIN, 1 << 30}))}));
     },
     0,
     "",
     96000,
     32,
     {-1.0},
     {0.5}},
    {"AdpcmTag2",
     [] {
       return wave(cat({fmt(2, 2, 48000, 16), chunk("data", kPairs)}));
     },
     -1, "iq_read: unsupported audio format 2 (integer or float32 PCM required)\n"},
    {"BitDepth12",
     [] {
       return wave(cat({fmt(1, 2, 48000, 12), chunk("data", kPairs)}));
     },
     -1, "iq_read: unsupported bit depth 12\n"},
    {"DepthCheckedBeforeChannels",
     [] {
       // Both the depth and the channel count are wrong; the expected message fixes which check
       // comes first.
       return wave(cat({fmt(1, 1, 48000, 12), chunk("data", kPairs)}));
     },
     -1, "iq_read: unsupported bit depth 12\n"},
    {"Mono",
     [] {
       return wave(cat({fmt(1, 1, 48000, 16), chunk("data", kPairs)}));
     },
     -1, channels_msg(1)},
    {"FourChannels",
     [] {
       return wave(cat({fmt(1, 4, 48000, 16), chunk("data", kPairs)}));
     },
     -1, channels_msg(4)},
    {"ZeroChannels",
     [] {
       // Zero channels would make a frame of zero bytes, so this must be refused before any frame
       // count is worked out.
       return wave(cat({fmt(1, 0, 48000, 16), chunk("data", kPairs)}));
     },
     -1, channels_msg(0)},
    {"FloatMono",
     [] {
       return wave(cat({fmt(3, 1, 48000, 32), chunk("data", kPairs)}));
     },
     -1, channels_msg(1)},
    {"Fmt14Bytes",
     [] {
       // Fourteen bytes end before the bits-per-sample field, so such a chunk counts as no fmt at
       // all.
       return wave(cat({chunk("fmt ", fmt_body(1, 2, 48000, 16, 14)), chunk("data", kPairs)}));
     },
     -1, kMissing},
    {"NoData", [] { return wave(fmt(1, 2, 48000, 16)); }, -1, kMissing},
    {"NoFmt", [] { return wave(chunk("data", kPairs)); }, -1, kMissing},
    {"RifxHeader",
     [] {
       return wave(cat({fmt(1, 2, 48000, 16), chunk("data", kPairs)}), "RIFX");
     },
     -1, kNotWave},
    {"ShortHeader",
     [] {
       return bytes{'R', 'F', '6', '4'};
     },
     -1, kNotWave},
    {"LessThanOneFrame",
     [] {
       // Three bytes are less than one 4-byte frame; no frames is an error, not an empty
       // recording.
       return wave(cat({fmt(1, 2, 48000, 16), chunk("data", {1, 2, 3})}));
     },
     -1, kNoData},
    {"TrailingPartialFrameIgnored",
     [] {
       // Ten bytes hold two frames and 2 spare bytes, which are dropped without a warning because
       // the chunk is as long as it claims.
       return wave(cat({fmt(1, 2, 48000, 16), chunk("data", cat({kPairs, s16({9})}))}));
     },
     0, "", 48000, 16, kI, kQ},
    {"HugeChunkBeforeFmt",
     [] {
       // Size plus pad byte is 2^32, which 32-bit arithmetic would wrap to 0; the walk has to end
       // instead, with fmt and data unseen.
       return wave(cat(
           {chunk_sized("JUNK", 0xFFFFFFFF, {1}), fmt(1, 2, 48000, 16), chunk("data", kPairs)}));
     },
     -1, kMissing},
    {"HugeDs64Chunk",
     [] {
       return wave(cat({chunk_sized("ds64", 0xFFFFFFFE, bytes(28, 0)), fmt(1, 2, 48000, 16),
                        chunk("data", kPairs)}),
                   "RF64");
     },
     -1, kMissing},
    {"EightBit",
     [] {
       // Eight-bit samples are unsigned with 128 as zero: (255 - 128) / 128 is 127/128 and (64 -
       // 128) / 128 is -0.5.
       return wave(cat({fmt(1, 2, 8000, 8), chunk("data", {0, 255, 128, 64})}));
     },
     0,
     "",
     8000,
     8,
     {-1.0, 0.0},
     {127.0 / 128, -0.5}},
    {"TwentyFourBit",
     [] {
       return wave(cat({fmt(1, 2, 8000, 24), chunk("data", s24({-0x800000, 0x7FFFFF, 1, -1}))}));
     },
     0,
     "",
     8000,
     24,
     {-1.0, 0x1p-23},
     {1 - 0x1p-23, -0x1p-23}},
    {"RateStoredAsIs",
     [] {
       // The rate is not range-checked: 0x80000000 arrives as a negative int32_t, so code using
       // the record cannot count on a positive rate.
       return wave(cat({fmt(1, 2, 0x80000000u, 16), chunk("data", kPairs)}));
     },
     0, "", INT32_MIN, 16, kI, kQ},
};

class IqRead : public ::testing::TestWithParam<iq_case> {};

TEST_P(IqRead, MatchesTable) {
  const iq_case& c = GetParam();
  temp_file file(c.name);
  ASSERT_TRUE(file.write(c.make()));
  iq_result r = read_iq(file.path());
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(r.err, with_path(c.err, file.path()));
  if (c.rc != 0) {
    expect_cleared(r.iq);
  } else {
    EXPECT_EQ(r.iq.rate, c.rate);
    EXPECT_EQ(r.iq.bits, c.bits);
    // Fatal on purpose: the loop below would index past the reader's arrays if the count were
    // smaller than the table's.
    ASSERT_EQ(r.iq.count, static_cast<int32_t>(c.i.size()));
    for (size_t k = 0; k < c.i.size(); ++k) {
      EXPECT_EQ(r.iq.i[k], c.i[k]) << k;
      EXPECT_EQ(r.iq.q[k], c.q[k]) << k;
    }
  }
  iq_free(&r.iq);
  EXPECT_EQ(r.iq.i, nullptr);
  EXPECT_EQ(r.iq.q, nullptr);
  EXPECT_EQ(r.iq.count, 0);
  // A second free of the same record must do no harm, which is why the first has to null both
  // pointers.
  iq_free(&r.iq);
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, IqRead, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(IqReadFile, MissingFileCannotBeOpened) {
  const std::string path = ::testing::TempDir() + "nv_readers_no_such_capture.wav";
  iq_result r = read_iq(path);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, "iq_read: cannot open '" + path + "'\n");
  expect_cleared(r.iq);
}

TEST(PcmValue, ScalesEachWidth) {
  const unsigned char b8[] = {0, 255, 128};
  EXPECT_EQ(pcm_value(b8, 8), -1.0);
  EXPECT_EQ(pcm_value(b8 + 1, 8), 127.0 / 128);
  EXPECT_EQ(pcm_value(b8 + 2, 8), 0.0);
  // Bytes are little-endian: 00 80 is 0x8000, or -32768, and FF 7F is 32767.
  const unsigned char b16[] = {0x00, 0x80, 0xFF, 0x7F};
  EXPECT_EQ(pcm_value(b16, 16), -1.0);
  EXPECT_EQ(pcm_value(b16 + 2, 16), 32767 * 0x1p-15);
  // The last three bytes are -1, which comes out as -2^-23 only if bit 23 is extended as the sign.
  const unsigned char b24[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(pcm_value(b24, 24), -1.0);
  EXPECT_EQ(pcm_value(b24 + 3, 24), 1 - 0x1p-23);
  EXPECT_EQ(pcm_value(b24 + 6, 24), -0x1p-23);
  const unsigned char b32[] = {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40};
  EXPECT_EQ(pcm_value(b32, 32), -1.0);
  EXPECT_EQ(pcm_value(b32 + 4, 32), 0.5);
  EXPECT_EQ(pcm_value(b32 + 4, 12), 0.5);  // any other width: signed 32 bits
}

// Captures written by sox and ffmpeg, RF64 included.
struct fixture_case {
  const char* file;
  int rc;
  std::string err;
  int32_t rate = 0, bits = 0, count = 0;
  int float_divisor = 0;  // 0: integer pattern
};

void PrintTo(const fixture_case& c, std::ostream* os) {
  *os << c.file;
}

const fixture_case kFixtures[] = {
    {"rd_sox_s16_stereo.wav", 0, "", 8000, 16, 300},
    {"rd_ffmpeg_u8_stereo_meta.wav", 0, "", 8000, 8, 300},
    {"rd_ffmpeg_s24_stereo.wav", 0, "", 96000, 24, 300},
    {"rd_ffmpeg_s32_stereo.wav", 0, "", 8000, 32, 300},
    {"rd_sox_f32_stereo.wav", 0, "", 48000, 32, 300, 256},
    {"rd_ffmpeg_f32_stereo.wav", 0, "", 192000, 32, 300, 64},
    {"rd_ffmpeg_s16_rf64.wav", 0, "", 48000, 16, 300},
    {"rd_ffmpeg_f32_rf64.wav", 0, "", 96000, 32, 300, 64},
    {"rd_sox_f64_stereo.wav", -1, "iq_read: float format requires 32-bit samples (got 64-bit)\n"},
    {"rd_sox_u8_mono.wav", -1, channels_msg(1)},
    {"rd_sox_s24_6ch.wav", -1, channels_msg(6)},
};

class IqFixture : public ::testing::TestWithParam<fixture_case> {};

TEST_P(IqFixture, ReadsThePattern) {
  const fixture_case& c = GetParam();
  const std::string path = std::string(NV_TEST_DATA) + "/" + c.file;
  iq_result r = read_iq(path);
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(r.err, with_path(c.err, path));
  if (c.rc == 0) {
    EXPECT_EQ(r.iq.rate, c.rate);
    EXPECT_EQ(r.iq.bits, c.bits);
    ASSERT_EQ(r.iq.count, c.count);
    for (int32_t k = 0; k < c.count; ++k) {
      const double ei =
          c.float_divisor ? pattern_float(k, 0, c.float_divisor) : pattern_int(k, 0, c.bits);
      const double eq =
          c.float_divisor ? pattern_float(k, 1, c.float_divisor) : pattern_int(k, 1, c.bits);
      ASSERT_EQ(r.iq.i[k], ei) << "frame " << k;
      ASSERT_EQ(r.iq.q[k], eq) << "frame " << k;
    }
  } else {
    expect_cleared(r.iq);
  }
  iq_free(&r.iq);
}

INSTANTIATE_TEST_SUITE_P(Tools, IqFixture, ::testing::ValuesIn(kFixtures), [](const auto& p) {
  std::string n = p.param.file;
  // Drops the leading "rd_" and the trailing ".wav", 7 characters in all, since a dot is not
  // allowed in a test name: rd_sox_u8_mono.wav becomes sox_u8_mono. New entries must keep that
  // shape.
  return n.substr(3, n.size() - 7);
});

}  // namespace
