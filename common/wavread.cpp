// wavread: RIFF/WAVE integer PCM into one double per sample frame.
//
// Sizes and file positions are 64-bit throughout: chunk sizes are unsigned
// 32-bit values, so body offset + size + pad is computed in 64 bits and the
// walk can only move forwards.
#define _FILE_OFFSET_BITS 64
#include "common/wavread.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/riffio.h"

static_assert(sizeof(off_t) >= 8, "64-bit file positions are required");

namespace {

using nv_riff::file_ptr;
using nv_riff::heap_ptr;
using nv_riff::kMaxFrames;
using nv_riff::le16;
using nv_riff::le32;

constexpr unsigned kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

// Sum over the channels of one frame, as integers (exact), scaled afterwards.
inline int64_t frame_sum(const unsigned char* p, uint32_t channels, uint32_t bits) {
  int64_t sum = 0;
  switch (bits) {
    case 8:
      for (uint32_t c = 0; c < channels; ++c) sum += int64_t{p[c]} - 128;
      break;
    case 16:
      for (uint32_t c = 0; c < channels; ++c, p += 2)
        sum += static_cast<int16_t>(static_cast<uint16_t>(le16(p)));
      break;
    case 24:
      for (uint32_t c = 0; c < channels; ++c, p += 3) {
        int32_t v = static_cast<int32_t>(p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16));
        if (v & 0x800000) v -= 0x1000000;
        sum += v;
      }
      break;
    default:
      for (uint32_t c = 0; c < channels; ++c, p += 4) sum += static_cast<int32_t>(le32(p));
      break;
  }
  return sum;
}

int read_file(const char* path, wav_data* out) {
  file_ptr f(std::fopen(path, "rb"));
  if (!f) {
    std::fprintf(stderr, "wav_read: cannot open '%s'\n", path);
    return -1;
  }
  unsigned char head[12];
  if (std::fread(head, 1, 12, f.get()) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    std::fprintf(stderr, "wav_read: '%s' is not a valid RIFF/WAVE file\n", path);
    return -1;
  }

  bool have_fmt = false, have_data = false;
  unsigned tag = 0, channels = 0, bits = 0, subformat = 0;
  bool have_subformat = false;
  uint32_t rate = 0;
  uint64_t data_size = 0;
  int64_t data_off = 0;
  for (;;) {
    unsigned char ch[8];
    if (std::fread(ch, 1, 8, f.get()) != 8) break;
    const int64_t body = ftello(f.get());
    if (body < 0) break;
    const uint64_t size = le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (size <= 15) break;
      unsigned char fmt[40];
      const size_t want = size < 40 ? static_cast<size_t>(size) : 40;
      if (std::fread(fmt, 1, want, f.get()) != want) break;
      tag = le16(fmt);
      channels = le16(fmt + 2);
      rate = le32(fmt + 4);
      bits = le16(fmt + 14);
      // An extensible chunk carries its sub-format GUID at 24; its first two
      // bytes are the plain format tag it stands for.
      have_subformat = want >= 26;
      subformat = have_subformat ? le16(fmt + 24) : 0;
      have_fmt = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      data_size = size;
      data_off = body;
      have_data = true;
      if (have_fmt) break;
    }
    const uint64_t next = static_cast<uint64_t>(body) + size + (size & 1);
    if (fseeko(f.get(), static_cast<off_t>(next), SEEK_SET) != 0) break;
  }
  if (!have_fmt || !have_data) {
    std::fprintf(stderr, "wav_read: '%s' - missing fmt or data chunk\n", path);
    return -1;
  }

  // An extensible header whose sub-format is IEEE float is a float file.
  if (tag == kTagExtensible && have_subformat && subformat == kTagFloat) tag = kTagFloat;
  if (tag != kTagPcm && tag != kTagExtensible) {
    std::fprintf(stderr, "wav_read: unsupported audio format %u (integer PCM required)\n", tag);
    return -1;
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    std::fprintf(stderr, "wav_read: unsupported bit depth %u\n", bits);
    return -1;
  }
  if (channels == 0) {
    std::fprintf(stderr, "wav_read: invalid channel count\n");
    return -1;
  }

  int64_t length = -1;
  if (fseeko(f.get(), 0, SEEK_END) == 0) length = ftello(f.get());
  if (length < 0 || fseeko(f.get(), data_off, SEEK_SET) != 0) {
    std::fprintf(stderr, "wav_read: cannot determine the size of '%s'\n", path);
    return -1;
  }
  const int64_t avail = length > data_off ? length - data_off : 0;
  if (data_size > static_cast<uint64_t>(avail)) {
    std::fprintf(stderr,
                 "wav_read: warning - data chunk claims %llu bytes but only %lld are available in "
                 "the file; truncating.\n",
                 static_cast<unsigned long long>(data_size), static_cast<long long>(avail));
    data_size = static_cast<uint64_t>(avail);
  }
  const uint64_t frame = uint64_t{channels} * (bits / 8);
  if (data_size < frame) {
    std::fprintf(stderr, "wav_read: no usable audio data in '%s'\n", path);
    return -1;
  }
  const uint64_t frames = data_size / frame;
  if (frames > kMaxFrames) {
    std::fprintf(stderr, "wav_read: '%s' is too long (%lld samples, max %ld)\n", path,
                 static_cast<long long>(frames), static_cast<long>(kMaxFrames));
    return -1;
  }

  const uint64_t block = nv_riff::block_frames(frame);
  heap_ptr<double> samples(static_cast<double*>(std::malloc(frames * sizeof(double))));
  heap_ptr<unsigned char> buf(static_cast<unsigned char*>(std::malloc(block * frame)));
  if (!samples || !buf) {
    std::fprintf(stderr, "wav_read: memory allocation failed (%lld samples)\n",
                 static_cast<long long>(frames));
    return -1;
  }
  if (fseeko(f.get(), data_off, SEEK_SET) != 0) {
    std::fprintf(stderr, "wav_read: seek error in '%s'\n", path);
    return -1;
  }

  // Every frame is the mean of its channels; power-of-two scaling of an
  // exact integer sum gives the same value as summing scaled samples.
  const double scale = bits == 8 ? 0x1p-7 : bits == 16 ? 0x1p-15 : bits == 24 ? 0x1p-23 : 0x1p-31;
  double* dst = samples.get();
  for (uint64_t done = 0; done < frames;) {
    const uint64_t n = frames - done < block ? frames - done : block;
    if (std::fread(buf.get(), static_cast<size_t>(frame), static_cast<size_t>(n), f.get()) != n) {
      std::fprintf(stderr, "wav_read: incomplete read of audio data\n");
      return -1;
    }
    const unsigned char* p = buf.get();
    for (uint64_t k = 0; k < n; ++k, p += frame)
      *dst++ = static_cast<double>(frame_sum(p, channels, bits)) * scale / channels;
    done += n;
  }
  buf.reset();
  f.reset();
  out->rate = static_cast<int32_t>(rate);
  out->channels = static_cast<int32_t>(channels);
  out->bits = static_cast<int32_t>(bits);
  out->count = static_cast<int32_t>(frames);
  out->samples = samples.release();
  return 0;
}

}  // namespace

extern "C" int wav_read(const char* path, wav_data* wav) {
  if (!wav) return -1;
  std::memset(wav, 0, sizeof *wav);
  if (!path) {
    std::fprintf(stderr, "wav_read: cannot open '%s'\n", "(null)");
    return -1;
  }
  try {
    return read_file(path, wav);
  } catch (...) {
    std::memset(wav, 0, sizeof *wav);
    return -1;
  }
}

extern "C" void wav_free(wav_data* wav) {
  if (!wav) return;
  std::free(wav->samples);
  wav->samples = nullptr;
  wav->count = 0;
}
