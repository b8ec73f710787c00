// iqread: two-channel RIFF/RF64 I/Q captures into two arrays of doubles,
// whole or range by range. The chunk walk and the reading live in riffio; an
// RF64 data size is a 64-bit unsigned value there (2^64 - 1 is simply larger
// than any file).
#include "common/iqread.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/riffio.h"

namespace {

using nv_riff::heap_ptr;
using nv_riff::kMaxFrames;
using nv_riff::le16;
using nv_riff::le32;

constexpr unsigned kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

// Each width is divided by its own half range, so full negative scale gives exactly -1 and the
// positive end stops one step short. In 8 bits, byte 0 gives -128/128 = -1 and byte 255 gives
// 127/128 = 0.9921875.
inline double pcm_sample(const unsigned char* p, int bits) {
  switch (bits) {
    case 8:
      return (int{p[0]} - 128) * 0x1p-7;
    case 16:
      return static_cast<int16_t>(static_cast<uint16_t>(le16(p))) * 0x1p-15;
    case 24: {
      // The three bytes fill bits 0 to 23, so the sign sits in bit 23 and must be extended by
      // hand. FF FF FF reads as 16777215; subtracting 16777216 gives -1, scaled to -2^-23.
      int32_t v = static_cast<int32_t>(p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16));
      if (v & 0x800000) v -= 0x1000000;
      return v * 0x1p-23;
    }
    // Reads four bytes whatever `bits` says, so a caller passing an unlisted width must still
    // supply four.
    default:
      return static_cast<int32_t>(le32(p)) * 0x1p-31;
  }
}

inline double float_sample(const unsigned char* p) {
  const uint32_t u = le32(p);
  float f;
  // Copies the bit pattern, because `p` points into a byte buffer and need not be aligned for a
  // float. No scaling or clamping follows, so values beyond 1 and NaN pass through.
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// An extensible header whose sub-format is IEEE float is a float file.
unsigned effective_tag(const nv_riff::header& h) {
  // The format check in open_source and the choice of converter in decode both rest on this
  // result, so a file is converted as the kind it was checked as.
  if (h.tag == kTagExtensible && h.have_subformat && h.subformat == kTagFloat) return kTagFloat;
  return h.tag;
}

bool is_float_tag(const nv_riff::header& h) {
  return effective_tag(h) == kTagFloat;
}

void decode(const unsigned char* raw, uint64_t n, const nv_riff::header& h, double* out) {
  const int bits = static_cast<int>(h.bits);
  const uint64_t width = h.bits / 8, frame = 2 * width;
  if (is_float_tag(h)) {
    for (uint64_t k = 0; k < n; ++k, raw += frame) {
      out[2 * k] = float_sample(raw);
      // The fixed offset of 4 holds because open_source refuses float files that are not 32-bit.
      out[2 * k + 1] = float_sample(raw + 4);
    }
  } else {
    for (uint64_t k = 0; k < n; ++k, raw += frame) {
      out[2 * k] = pcm_sample(raw, bits);
      out[2 * k + 1] = pcm_sample(raw + width, bits);
    }
  }
}

// The entries are positional and serve as printf formats, so their order and conversion specifiers
// must stay in step with the arguments passed, such as the long long and long casts in read_whole.
const nv_riff::dialect kWords = {
    true,
    "iq_read: cannot open '%s'\n",
    "iq_read: '%s' is not a valid RIFF/RF64 WAVE file\n",
    "iq_read: '%s' - missing fmt or data chunk\n",
    "iq_read: '%s' - the data chunk comes before the fmt chunk and the input cannot be seeked\n",
    "iq_read: cannot determine the size of '%s'\n",
    "iq_read: warning - data chunk claims %llu bytes but only %lld are available; truncating.\n",
    "iq_read: no usable I/Q data in '%s'\n",
    "iq_read: '%s' is too long (%lld samples per channel, max %ld)\n",
    "iq_read: memory allocation failed (%lld samples per channel)\n",
    "iq_read: seek error in '%s'\n",
    "iq_read: incomplete read of I/Q data\n",
    "iq_read: '%s' cannot be seeked: frame %lld was asked for, frame %lld is the earliest still "
    "held\n",
    "iq_read: invalid range (first frame %lld, count %lld)\n",
};

// Opens the source and checks the format; the size step follows in prepare.
int open_source(nv_riff::source& src, const char* path, int64_t keep) {
  if (src.open(path) != 0) return -1;
  const nv_riff::header& h = src.head();
  const unsigned tag = effective_tag(h);
  if (tag != kTagPcm && tag != kTagFloat && tag != kTagExtensible) {
    std::fprintf(stderr, "iq_read: unsupported audio format %u (integer or float32 PCM required)\n",
                 tag);
    return -1;
  }
  // Must stay ahead of decoding: float_sample always takes four bytes, so 64-bit floats would be
  // read as garbage.
  if (tag == kTagFloat && h.bits != 32) {
    std::fprintf(stderr, "iq_read: float format requires 32-bit samples (got %u-bit)\n", h.bits);
    return -1;
  }
  if (h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
    std::fprintf(stderr, "iq_read: unsupported bit depth %u\n", h.bits);
    return -1;
  }
  if (h.channels != 2) {
    std::fprintf(stderr,
                 "iq_read: '%s' has %u channel(s) - I/Q capture requires exactly 2 (left=I, "
                 "right=Q)\n",
                 path, h.channels);
    return -1;
  }
  // The first argument is the size of one I/Q pair in bytes: 4 for 16-bit samples, 6 for 24-bit.
  return src.prepare(2 * uint64_t{h.bits / 8}, 2, decode, keep);
}

// The whole capture of an opened source into `out`.
int read_whole(nv_riff::source& src, iq_data* out) {
  const char* path = src.path();
  heap_ptr<double> ibuf, qbuf;
  int64_t frames = src.frames();
  if (src.seekable()) {
    // Tested before the byte count is computed for malloc. The unsigned cast also turns a negative
    // count into a huge one, so it is refused here.
    if (static_cast<uint64_t>(frames) > kMaxFrames) {
      std::fprintf(stderr, kWords.too_long, path, static_cast<long long>(frames),
                   static_cast<long>(kMaxFrames));
      return -1;
    }
    ibuf.reset(static_cast<double*>(std::malloc(static_cast<size_t>(frames) * sizeof(double))));
    qbuf.reset(static_cast<double*>(std::malloc(static_cast<size_t>(frames) * sizeof(double))));
    if (!ibuf || !qbuf) {
      std::fprintf(stderr, kWords.no_memory, static_cast<long long>(frames));
      return -1;
    }
    double* dst[2] = {ibuf.get(), qbuf.get()};
    // A short read is a failure here, whereas iq_read_range passes the smaller count on to its
    // caller.
    if (src.read(0, frames, dst) != frames) return -1;
  } else if (nv_riff::read_all(src, &ibuf, &qbuf, &frames) != 0) {
    return -1;
  }
  // `out` is written only once nothing can fail any more, so an error leaves it as the caller
  // cleared it. The releases hand both arrays to the caller, who frees them through iq_free.
  out->rate = static_cast<int32_t>(src.head().rate);
  out->bits = static_cast<int32_t>(src.head().bits);
  out->count = static_cast<int32_t>(frames);
  out->i = ibuf.release();
  out->q = qbuf.release();
  return 0;
}

int read_file(const char* path, iq_data* out) {
  nv_riff::source src(kWords);
  if (open_source(src, path, 0) != 0) return -1;
  return read_whole(src, out);
}

}  // namespace

extern "C" int iq_read(const char* path, iq_data* iq) {
  if (!iq) return -1;
  std::memset(iq, 0, sizeof *iq);
  if (!path) {
    std::fprintf(stderr, "iq_read: cannot open '%s'\n", "(null)");
    return -1;
  }
  // Exceptions must not cross the C interface, so they become a message and -1.
  try {
    return read_file(path, iq);
  } catch (...) {
    // Only allocations throw; a failure is never silent.
    std::fprintf(stderr, kWords.no_memory, 0LL);
    std::memset(iq, 0, sizeof *iq);
    return -1;
  }
}

extern "C" void iq_free(iq_data* iq) {
  if (!iq) return;
  std::free(iq->i);
  std::free(iq->q);
  // Nulling the pointers makes a second iq_free on the same record harmless.
  iq->i = nullptr;
  iq->q = nullptr;
  iq->count = 0;
}

struct iq_stream {
  nv_riff::source src{kWords};
};

extern "C" int iq_open(const char* path, int64_t keep, iq_info* info, iq_stream** stream) {
  // Both outputs are cleared before the argument check, so whichever one was supplied is defined
  // even when the other is null.
  if (info) std::memset(info, 0, sizeof *info);
  if (stream) *stream = nullptr;
  if (!info || !stream) return -1;
  if (!path) {
    std::fprintf(stderr, "iq_read: cannot open '%s'\n", "(null)");
    return -1;
  }
  try {
    // Owns the stream until the header is accepted, so an early return or an exception closes it
    // again.
    std::unique_ptr<iq_stream> s(new iq_stream);
    if (open_source(s->src, path, keep) != 0) return -1;
    const nv_riff::header& h = s->src.head();
    info->rate = static_cast<int32_t>(h.rate);
    info->bits = static_cast<int32_t>(h.bits);
    info->is_float = is_float_tag(h) ? 1 : 0;
    info->seekable = s->src.seekable() ? 1 : 0;
    info->frames = s->src.frames();
    *stream = s.release();
    return 0;
  } catch (...) {
    std::fprintf(stderr, kWords.no_memory, 0LL);
    std::memset(info, 0, sizeof *info);
    return -1;
  }
}

extern "C" int64_t iq_read_range(iq_stream* stream, int64_t first, int64_t count, double* i,
                                 double* q) {
  // Null arrays are tolerated when nothing is to be written; a negative count goes on to the
  // source's read.
  if (!stream || ((!i || !q) && count > 0)) return -1;
  double* out[2] = {i, q};
  return stream->src.read(first, count, out);
}

extern "C" int iq_read_all(iq_stream* stream, iq_data* iq) {
  if (!iq) return -1;
  std::memset(iq, 0, sizeof *iq);
  if (!stream) return -1;
  try {
    // A plain failure and an exception both fall through to the cleanup below. The stream stays
    // open either way and still needs iq_close.
    if (read_whole(stream->src, iq) == 0) return 0;
  } catch (...) {
    std::fprintf(stderr, kWords.no_memory, 0LL);
  }
  iq_free(iq);
  std::memset(iq, 0, sizeof *iq);
  return -1;
}

extern "C" void iq_close(iq_stream* stream) {
  // Arrays obtained through iq_read_all outlive this, since their ownership had already passed to
  // the caller.
  delete stream;
}

extern "C" double pcm_value(const unsigned char* bytes, int bits) {
  return bytes ? pcm_sample(bytes, bits) : 0.0;
}
