// iqread: two-channel RIFF/RF64 I/Q captures into two arrays of doubles.
//
// Sizes and file positions are 64-bit and unsigned where the container says
// so: an RF64 data size is a 64-bit unsigned value (2^64 - 1 is simply larger
// than any file), and body offset + size + pad is computed in 64 bits so the
// walk can only move forwards and reaches data beyond 4 GB.
#define _FILE_OFFSET_BITS 64
#include "common/iqread.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/riffio.h"

static_assert(sizeof(off_t) >= 8, "64-bit file positions are required");

namespace {

using nv_riff::file_ptr;
using nv_riff::heap_ptr;
using nv_riff::kMaxFrames;
using nv_riff::le16;
using nv_riff::le32;
using nv_riff::le64;

constexpr uint32_t kSizeUnknown = 0xFFFFFFFFu;
constexpr unsigned kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

inline double pcm_sample(const unsigned char* p, int bits) {
  switch (bits) {
    case 8:
      return (int{p[0]} - 128) * 0x1p-7;
    case 16:
      return static_cast<int16_t>(static_cast<uint16_t>(le16(p))) * 0x1p-15;
    case 24: {
      int32_t v = static_cast<int32_t>(p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16));
      if (v & 0x800000) v -= 0x1000000;
      return v * 0x1p-23;
    }
    default:
      return static_cast<int32_t>(le32(p)) * 0x1p-31;
  }
}

inline double float_sample(const unsigned char* p) {
  const uint32_t u = le32(p);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

int read_file(const char* path, iq_data* out) {
  file_ptr f(std::fopen(path, "rb"));
  if (!f) {
    std::fprintf(stderr, "iq_read: cannot open '%s'\n", path);
    return -1;
  }
  unsigned char head[12];
  if (std::fread(head, 1, 12, f.get()) != 12 ||
      (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    std::fprintf(stderr, "iq_read: '%s' is not a valid RIFF/RF64 WAVE file\n", path);
    return -1;
  }

  bool have_fmt = false, have_data = false, have_ds64 = false, have_subformat = false;
  unsigned tag = 0, channels = 0, bits = 0, subformat = 0;
  uint32_t rate = 0;
  uint64_t ds64_size = 0, data_size = 0;
  int64_t data_off = 0;
  for (;;) {
    unsigned char ch[8];
    if (std::fread(ch, 1, 8, f.get()) != 8) break;
    const int64_t body = ftello(f.get());
    if (body < 0) break;
    const uint32_t size = le32(ch + 4);
    if (std::memcmp(ch, "ds64", 4) == 0) {
      unsigned char ds[28];
      if (std::fread(ds, 1, 28, f.get()) == 28) {
        ds64_size = le64(ds + 8);
        have_ds64 = true;
      }
    } else if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (size <= 15) break;
      unsigned char fmt[40];
      const size_t want = size < 40 ? size : 40;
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
      data_off = body;
      have_data = true;
      if (size == kSizeUnknown && have_ds64) {
        data_size = ds64_size;
        break;
      }
      data_size = size;
      if (size == kSizeUnknown || have_fmt) break;
    }
    const uint64_t next = static_cast<uint64_t>(body) + size + (size & 1u);
    if (fseeko(f.get(), static_cast<off_t>(next), SEEK_SET) != 0) break;
  }
  if (!have_fmt || !have_data) {
    std::fprintf(stderr, "iq_read: '%s' - missing fmt or data chunk\n", path);
    return -1;
  }

  // An extensible header whose sub-format is IEEE float is a float file.
  if (tag == kTagExtensible && have_subformat && subformat == kTagFloat) tag = kTagFloat;
  if (tag != kTagPcm && tag != kTagFloat && tag != kTagExtensible) {
    std::fprintf(stderr, "iq_read: unsupported audio format %u (integer or float32 PCM required)\n",
                 tag);
    return -1;
  }
  const bool is_float = tag == kTagFloat;
  if (is_float && bits != 32) {
    std::fprintf(stderr, "iq_read: float format requires 32-bit samples (got %u-bit)\n", bits);
    return -1;
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    std::fprintf(stderr, "iq_read: unsupported bit depth %u\n", bits);
    return -1;
  }
  if (channels != 2) {
    std::fprintf(stderr,
                 "iq_read: '%s' has %u channel(s) - I/Q capture requires exactly 2 (left=I, "
                 "right=Q)\n",
                 path, channels);
    return -1;
  }

  int64_t length = -1;
  if (fseeko(f.get(), 0, SEEK_END) == 0) length = ftello(f.get());
  if (length < 0 || fseeko(f.get(), data_off, SEEK_SET) != 0) {
    std::fprintf(stderr, "iq_read: cannot determine the size of '%s'\n", path);
    return -1;
  }
  const int64_t avail = length > data_off ? length - data_off : 0;
  if (data_size > static_cast<uint64_t>(avail)) {
    std::fprintf(stderr,
                 "iq_read: warning - data chunk claims %llu bytes but only %lld are available; "
                 "truncating.\n",
                 static_cast<unsigned long long>(data_size), static_cast<long long>(avail));
    data_size = static_cast<uint64_t>(avail);
  }
  const uint64_t width = bits / 8;
  const uint64_t frame = 2 * width;
  if (data_size < frame) {
    std::fprintf(stderr, "iq_read: no usable I/Q data in '%s'\n", path);
    return -1;
  }
  const uint64_t frames = data_size / frame;
  if (frames > kMaxFrames) {
    std::fprintf(stderr, "iq_read: '%s' is too long (%lld samples per channel, max %ld)\n", path,
                 static_cast<long long>(frames), static_cast<long>(kMaxFrames));
    return -1;
  }

  const uint64_t block = nv_riff::block_frames(frame);
  heap_ptr<double> ibuf(static_cast<double*>(std::malloc(frames * sizeof(double))));
  heap_ptr<double> qbuf(static_cast<double*>(std::malloc(frames * sizeof(double))));
  heap_ptr<unsigned char> buf(static_cast<unsigned char*>(std::malloc(block * frame)));
  if (!ibuf || !qbuf || !buf) {
    std::fprintf(stderr, "iq_read: memory allocation failed (%lld samples per channel)\n",
                 static_cast<long long>(frames));
    return -1;
  }
  if (fseeko(f.get(), data_off, SEEK_SET) != 0) {
    std::fprintf(stderr, "iq_read: seek error in '%s'\n", path);
    return -1;
  }

  double* di = ibuf.get();
  double* dq = qbuf.get();
  const int ibits = static_cast<int>(bits);
  for (uint64_t done = 0; done < frames;) {
    const uint64_t n = frames - done < block ? frames - done : block;
    if (std::fread(buf.get(), static_cast<size_t>(frame), static_cast<size_t>(n), f.get()) != n) {
      std::fprintf(stderr, "iq_read: incomplete read of I/Q data\n");
      return -1;
    }
    const unsigned char* p = buf.get();
    if (is_float) {
      for (uint64_t k = 0; k < n; ++k, p += frame) {
        *di++ = float_sample(p);
        *dq++ = float_sample(p + 4);
      }
    } else {
      for (uint64_t k = 0; k < n; ++k, p += frame) {
        *di++ = pcm_sample(p, ibits);
        *dq++ = pcm_sample(p + width, ibits);
      }
    }
    done += n;
  }
  buf.reset();
  f.reset();
  out->rate = static_cast<int32_t>(rate);
  out->bits = static_cast<int32_t>(bits);
  out->count = static_cast<int32_t>(frames);
  out->i = ibuf.release();
  out->q = qbuf.release();
  return 0;
}

}  // namespace

extern "C" int iq_read(const char* path, iq_data* iq) {
  if (!iq) return -1;
  std::memset(iq, 0, sizeof *iq);
  if (!path) {
    std::fprintf(stderr, "iq_read: cannot open '%s'\n", "(null)");
    return -1;
  }
  try {
    return read_file(path, iq);
  } catch (...) {
    std::memset(iq, 0, sizeof *iq);
    return -1;
  }
}

extern "C" void iq_free(iq_data* iq) {
  if (!iq) return;
  std::free(iq->i);
  std::free(iq->q);
  iq->i = nullptr;
  iq->q = nullptr;
  iq->count = 0;
}

extern "C" double pcm_value(const unsigned char* bytes, int bits) {
  return bytes ? pcm_sample(bytes, bits) : 0.0;
}
