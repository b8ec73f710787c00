// wavread: RIFF/WAVE integer PCM into one double per sample frame, whole or
// range by range. The chunk walk and the reading live in riffio.
#include "common/wavread.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/riffio.h"

namespace {

using nv_riff::heap_ptr;
using nv_riff::kMaxFrames;
using nv_riff::le16;
using nv_riff::le32;

constexpr unsigned kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

// Sum over the channels of one frame, as integers (exact), scaled afterwards.
inline int64_t frame_sum(const unsigned char* p, uint32_t channels, uint32_t bits) {
  // WAVE stores the channel count in 16 bits, so even 65535 channels of 32-bit samples stay below
  // 2^47: the sum cannot overflow, and decode turns it into a double exactly.
  int64_t sum = 0;
  switch (bits) {
    case 8:
      // 8-bit PCM is unsigned with silence at 128, so bytes 0 and 255 become -128 and 127.
      for (uint32_t c = 0; c < channels; ++c) sum += int64_t{p[c]} - 128;
      break;
    case 16:
      for (uint32_t c = 0; c < channels; ++c, p += 2)
        sum += static_cast<int16_t>(static_cast<uint16_t>(le16(p)));
      break;
    case 24:
      for (uint32_t c = 0; c < channels; ++c, p += 3) {
        int32_t v = static_cast<int32_t>(p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16));
        // Sign extension from bit 23: 0xFFFFFF is 16777215, and less 16777216 that gives -1.
        if (v & 0x800000) v -= 0x1000000;
        sum += v;
      }
      break;
    // Only 32 bits can get here, since open_source refuses depths other than 8, 16, 24 and 32.
    default:
      for (uint32_t c = 0; c < channels; ++c, p += 4) sum += static_cast<int32_t>(le32(p));
      break;
  }
  return sum;
}

void decode(const unsigned char* raw, uint64_t n, const nv_riff::header& h, double* out) {
  // Every frame is the mean of its channels; power-of-two scaling of an
  // exact integer sum gives the same value as summing scaled samples.
  const uint32_t channels = h.channels, bits = h.bits;
  // One over 2^(bits - 1), so the most negative sample maps to -1 and the largest positive one
  // falls just short of +1.
  const double scale = bits == 8 ? 0x1p-7 : bits == 16 ? 0x1p-15 : bits == 24 ? 0x1p-23 : 0x1p-31;
  const uint64_t frame = uint64_t{channels} * (bits / 8);
  // For 16-bit stereo the step is 4 bytes; a frame holding 16384 and 0 sums to 16384, scales to
  // 0.5 and is divided by 2 to give 0.25.
  for (uint64_t k = 0; k < n; ++k, raw += frame)
    out[k] = static_cast<double>(frame_sum(raw, channels, bits)) * scale / channels;
}

// Filled by position, so the order must follow the members of dialect, and each format must match
// the argument types passed with it. Sources keep a reference to this object, so it has to outlive
// them.
const nv_riff::dialect kWords = {
    false,
    "wav_read: cannot open '%s'\n",
    "wav_read: '%s' is not a valid RIFF/WAVE file\n",
    "wav_read: '%s' - missing fmt or data chunk\n",
    "wav_read: '%s' - the data chunk comes before the fmt chunk and the input cannot be "
    "seeked\n",
    "wav_read: cannot determine the size of '%s'\n",
    "wav_read: warning - data chunk claims %llu bytes but only %lld are available in the file; "
    "truncating.\n",
    "wav_read: no usable audio data in '%s'\n",
    "wav_read: '%s' is too long (%lld samples, max %ld)\n",
    "wav_read: memory allocation failed (%lld samples)\n",
    "wav_read: seek error in '%s'\n",
    "wav_read: incomplete read of audio data\n",
    "wav_read: '%s' cannot be seeked: frame %lld was asked for, frame %lld is the earliest still "
    "held\n",
    "wav_read: invalid range (first frame %lld, count %lld)\n",
};

// Opens the source and checks the format; the size step follows in prepare.
int open_source(nv_riff::source& src, const char* path, int64_t keep) {
  if (src.open(path) != 0) return -1;
  nv_riff::header h = src.head();
  unsigned tag = h.tag;
  // An extensible header whose sub-format is IEEE float is a float file.
  if (tag == kTagExtensible && h.have_subformat && h.subformat == kTagFloat) tag = kTagFloat;
  if (tag != kTagPcm && tag != kTagExtensible) {
    std::fprintf(stderr, "wav_read: unsupported audio format %u (integer PCM required)\n", tag);
    return -1;
  }
  if (h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
    std::fprintf(stderr, "wav_read: unsupported bit depth %u\n", h.bits);
    return -1;
  }
  // decode divides by the channel count, and a frame of zero bytes would make block_frames divide
  // by zero.
  if (h.channels == 0) {
    std::fprintf(stderr, "wav_read: invalid channel count\n");
    return -1;
  }
  // The frame size is in bytes, for example 6 for 24-bit stereo; the 1 is the single averaged
  // value decode writes per frame.
  return src.prepare(uint64_t{h.channels} * (h.bits / 8), 1, decode, keep);
}

int too_long(const char* path, int64_t frames) {
  std::fprintf(stderr, kWords.too_long, path, static_cast<long long>(frames),
               static_cast<long>(kMaxFrames));
  return -1;
}

// The whole recording of an opened source into `out`.
int read_whole(nv_riff::source& src, wav_data* out) {
  const char* path = src.path();
  double* dst[1] = {nullptr};
  heap_ptr<double> samples;
  int64_t frames = src.frames();
  // A file's length is known exactly, so one allocation does; a pipe's may be undeclared or wrong,
  // so read_all grows the array and sets frames to what arrived.
  if (src.seekable()) {
    // Checked before the allocation is sized; the unsigned cast also makes a negative count fail
    // the test.
    if (static_cast<uint64_t>(frames) > kMaxFrames) return too_long(path, frames);
    samples.reset(static_cast<double*>(std::malloc(static_cast<size_t>(frames) * sizeof(double))));
    if (!samples) {
      std::fprintf(stderr, kWords.no_memory, static_cast<long long>(frames));
      return -1;
    }
    dst[0] = samples.get();
    // A short read is a failure here, unlike in wav_read_range; samples frees the array on return.
    if (src.read(0, frames, dst) != frames) return -1;
  } else if (nv_riff::read_all(src, &samples, nullptr, &frames) != 0) {
    return -1;
  }
  const nv_riff::header& h = src.head();
  out->rate = static_cast<int32_t>(h.rate);
  out->channels = static_cast<int32_t>(h.channels);
  out->bits = static_cast<int32_t>(h.bits);
  // Both branches hold frames to kMaxFrames, so the narrowing keeps its value.
  out->count = static_cast<int32_t>(frames);
  // Ownership passes to the C record only once nothing more can fail; the array comes from the C
  // heap, to match std::free in wav_free.
  out->samples = samples.release();
  return 0;
}

int read_file(const char* path, wav_data* out) {
  nv_riff::source src(kWords);
  if (open_source(src, path, 0) != 0) return -1;
  return read_whole(src, out);
}

}  // namespace

extern "C" int wav_read(const char* path, wav_data* wav) {
  if (!wav) return -1;
  // read_whole fills the record only on success, so clearing it here leaves zeros on the error
  // returns.
  std::memset(wav, 0, sizeof *wav);
  if (!path) {
    std::fprintf(stderr, "wav_read: cannot open '%s'\n", "(null)");
    return -1;
  }
  try {
    return read_file(path, wav);
  } catch (...) {
    // Only allocations throw; a failure is never silent.
    std::fprintf(stderr, kWords.no_memory, 0LL);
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

struct wav_stream {
  nv_riff::source src{kWords};
};

extern "C" int wav_open(const char* path, int64_t keep, wav_info* info, wav_stream** stream) {
  if (info) std::memset(info, 0, sizeof *info);
  if (stream) *stream = nullptr;
  if (!info || !stream) return -1;
  if (!path) {
    std::fprintf(stderr, "wav_read: cannot open '%s'\n", "(null)");
    return -1;
  }
  try {
    // Owns the stream until the last step, so a failed check or an exception destroys it and
    // leaves *stream null.
    std::unique_ptr<wav_stream> s(new wav_stream);
    if (open_source(s->src, path, keep) != 0) return -1;
    const nv_riff::header& h = s->src.head();
    info->rate = static_cast<int32_t>(h.rate);
    info->channels = static_cast<int32_t>(h.channels);
    info->bits = static_cast<int32_t>(h.bits);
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

extern "C" int64_t wav_read_range(wav_stream* stream, int64_t first, int64_t count,
                                  double* samples) {
  // A null buffer is accepted for an empty range, where nothing is written.
  if (!stream || (!samples && count > 0)) return -1;
  double* out[1] = {samples};
  return stream->src.read(first, count, out);
}

extern "C" int wav_read_all(wav_stream* stream, wav_data* wav) {
  if (!wav) return -1;
  std::memset(wav, 0, sizeof *wav);
  if (!stream) return -1;
  try {
    if (read_whole(stream->src, wav) == 0) return 0;
  } catch (...) {
    std::fprintf(stderr, kWords.no_memory, 0LL);
  }
  wav_free(wav);
  std::memset(wav, 0, sizeof *wav);
  return -1;
}

// The flag is looked at during later waits, so its storage must outlive the reading; being
// process-wide, it governs every open stream, not one.
extern "C" void wav_stop_on(const volatile sig_atomic_t* flag) {
  nv_riff::set_stop_flag(flag);
}

extern "C" void wav_close(wav_stream* stream) {
  delete stream;
}
