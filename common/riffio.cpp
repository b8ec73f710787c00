// riffio: the chunk walk and the range reading shared by wavread and iqread.
//
// Sizes and file positions are 64-bit throughout: chunk sizes are unsigned
// 32-bit values (the RF64 data size a 64-bit one), so body offset + size + pad
// is computed in 64 bits and the walk can only move forwards.
//
// An input that cannot be seeked (pipe, FIFO, terminal) is read forwards
// only: chunks are skipped by reading past them, the data chunk must follow
// the fmt chunk, and frames already passed are gone except for a look-back
// ring of the last `keep` frames, held as converted doubles.
#define _FILE_OFFSET_BITS 64
#include "common/riffio.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

static_assert(sizeof(off_t) >= 8, "64-bit file positions are required");

namespace nv_riff {

namespace {

constexpr uint32_t kSizeUnknown = 0xFFFFFFFFu;

// A pipe, FIFO, socket or terminal: anything whose position cannot be set.
bool can_seek(FILE* f) {
  struct stat st;
  const int fd = fileno(f);
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return false;
  return lseek(fd, 0, SEEK_CUR) >= 0;
}

}  // namespace

static const volatile sig_atomic_t* g_stop = nullptr;

bool stop_asked() { return g_stop && *g_stop; }

size_t source::get(void* dst, size_t n) {
  size_t got = 0;
  for (;;) {
    got += std::fread(static_cast<unsigned char*>(dst) + got, 1, n - got, f_.get());
    if (got == n || !std::ferror(f_.get()) || errno != EINTR) break;
    // A signal came while the input had nothing to give: read on, unless
    // the program wants its reading to end here.
    std::clearerr(f_.get());
    if (stop_asked()) {
      interrupted_ = true;
      break;
    }
  }
  pos_ += static_cast<int64_t>(got);
  return got;
}

int64_t source::tell() {
  return seekable_ ? static_cast<int64_t>(ftello(f_.get())) : pos_;
}

// Moves to `offset` from the start of the input; a stream reads up to it.
bool source::skip_to(uint64_t offset) {
  if (seekable_) return fseeko(f_.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
  if (offset < static_cast<uint64_t>(pos_)) return false;
  unsigned char sink[4096];
  for (uint64_t left = offset - static_cast<uint64_t>(pos_); left > 0;) {
    const size_t n = left < sizeof sink ? static_cast<size_t>(left) : sizeof sink;
    if (get(sink, n) != n) return false;
    left -= n;
  }
  return true;
}

int source::open(const char* path) {
  path_ = path;
  // "-" is standard input, read through a stream of its own so closing it
  // leaves descriptor 0 alone.
  if (std::strcmp(path, "-") == 0) {
    const int fd = dup(STDIN_FILENO);
    if (fd >= 0) {
      f_.reset(fdopen(fd, "rb"));
      if (!f_) close(fd);
    }
  } else {
    // Opening a FIFO waits for its writer; a signal ends the wait only when
    // the program wants its reading to end. One that came before the wait
    // began ends it too: it will not come again.
    if (stop_asked()) {
      interrupted_ = true;
      return -1;
    }
    do f_.reset(std::fopen(path, "rb"));
    while (!f_ && errno == EINTR && !stop_asked());
  }
  if (!f_) {
    if (errno == EINTR) {
      interrupted_ = true;
      return -1;
    }
    std::fprintf(stderr, d_.cannot_open, path);
    return -1;
  }
  seekable_ = can_seek(f_.get());
  unsigned char head[12];
  const bool whole = get(head, 12) == 12;
  if (interrupted_) return -1;
  if (!whole ||
      (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    std::fprintf(stderr, d_.not_wave, path);
    return -1;
  }
  rf64_ = d_.rf64 || std::memcmp(head, "RF64", 4) == 0;
  return walk();
}

// The chunk walk. A data chunk ends it once a fmt chunk has been read; one
// that comes first is remembered and the walk goes on (a file only). The I/Q
// dialect also stops at a data chunk of unknown size, taking the ds64 size
// when a ds64 chunk came before.
int source::walk() {
  bool have_fmt = false, have_data = false, have_ds64 = false;
  uint64_t ds64_size = 0;
  for (;;) {
    unsigned char ch[8];
    if (get(ch, 8) != 8) break;
    const int64_t body = tell();
    if (body < 0) break;
    const uint32_t size = le32(ch + 4);
    if (rf64_ && std::memcmp(ch, "ds64", 4) == 0) {
      // Only the data size (bytes 8..15) is used, and only when the chunk
      // declares room for it.
      unsigned char ds[28];
      const size_t want = size < 28 ? size : 28;
      if (get(ds, want) == want && want >= 16) {
        ds64_size = le64(ds + 8);
        have_ds64 = true;
      }
    } else if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (size <= 15) break;
      unsigned char fmt[40];
      const size_t want = size < 40 ? size : 40;
      if (get(fmt, want) != want) break;
      h_.tag = le16(fmt);
      h_.channels = le16(fmt + 2);
      h_.rate = le32(fmt + 4);
      h_.bits = le16(fmt + 14);
      // An extensible chunk carries its sub-format GUID at 24; its first two
      // bytes are the plain format tag it stands for.
      h_.have_subformat = want >= 26;
      h_.subformat = h_.have_subformat ? le16(fmt + 24) : 0;
      have_fmt = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      h_.data_off = body;
      have_data = true;
      h_.size_from_ds64 = rf64_ && size == kSizeUnknown && have_ds64;
      h_.data_size = h_.size_from_ds64 ? ds64_size : size;
      if (h_.size_from_ds64 || (rf64_ && size == kSizeUnknown) || have_fmt) break;
      if (!seekable_) {
        std::fprintf(stderr, d_.not_seekable_order, path());
        return -1;
      }
    }
    const uint64_t next = static_cast<uint64_t>(body) + size + (size & 1u);
    if (!skip_to(next)) break;
  }
  if (interrupted_) return -1;
  if (!have_fmt || !have_data) {
    std::fprintf(stderr, d_.missing, path());
    return -1;
  }
  return 0;
}

int source::prepare(uint64_t frame_bytes, int values, decode_fn decode, int64_t keep) {
  frame_bytes_ = frame_bytes;
  values_ = values;
  decode_ = decode;
  if (seekable_) {
    int64_t length = -1;
    if (fseeko(f_.get(), 0, SEEK_END) == 0) length = ftello(f_.get());
    if (length < 0 || fseeko(f_.get(), h_.data_off, SEEK_SET) != 0) {
      std::fprintf(stderr, d_.no_size, path());
      return -1;
    }
    const int64_t avail = length > h_.data_off ? length - h_.data_off : 0;
    if (h_.data_size > static_cast<uint64_t>(avail)) {
      std::fprintf(stderr, d_.truncated, static_cast<unsigned long long>(h_.data_size),
                   static_cast<long long>(avail));
      h_.data_size = static_cast<uint64_t>(avail);
    }
    at_ = -1;
  } else {
    // A stream written before its length was known says 0 or all ones.
    open_ended_ = h_.size_from_ds64 ? h_.data_size == 0 || h_.data_size == ~uint64_t{0}
                                    : h_.data_size == 0 || h_.data_size == kSizeUnknown;
    keep_ = keep > 0 ? keep : 0;
  }
  if (!open_ended_ && h_.data_size < frame_bytes) {
    std::fprintf(stderr, d_.no_data, path());
    return -1;
  }
  frames_ = open_ended_ ? -1 : static_cast<int64_t>(h_.data_size / frame_bytes);
  block_ = block_frames(frame_bytes);
  try {
    raw_.resize(block_ * frame_bytes);
    vals_.resize(block_ * static_cast<uint64_t>(values));
    ring_.resize(static_cast<size_t>(keep_) * static_cast<size_t>(values));
  } catch (...) {
    std::fprintf(stderr, d_.no_memory, static_cast<long long>(frames_ < 0 ? 0 : frames_));
    return -1;
  }
  return 0;
}

int64_t source::read(int64_t first, int64_t count, double* const* out) {
  if (first < 0 || count < 0) {
    std::fprintf(stderr, d_.bad_range, static_cast<long long>(first),
                 static_cast<long long>(count));
    return -1;
  }
  return seekable_ ? read_file(first, count, out) : read_stream(first, count, out);
}

// Copies the converted frames from..from+n-1 that lie in [first, first + count).
void source::scatter(const double* vals, int64_t from, int64_t n, int64_t first, int64_t count,
                     double* const* out) {
  const int64_t lo = std::max(from, first), hi = std::min(from + n, first + count);
  for (int64_t p = lo; p < hi; ++p) {
    const double* v = vals + (p - from) * values_;
    for (int c = 0; c < values_; ++c) out[c][p - first] = v[c];
  }
}

int64_t source::read_file(int64_t first, int64_t count, double* const* out) {
  if (first >= frames_) return 0;
  const int64_t n = std::min(count, frames_ - first);
  if (n == 0) return 0;
  if (at_ != first &&
      fseeko(f_.get(), static_cast<off_t>(h_.data_off + first * static_cast<int64_t>(frame_bytes_)),
             SEEK_SET) != 0) {
    at_ = -1;
    std::fprintf(stderr, d_.seek_error, path());
    return -1;
  }
  at_ = -1;
  for (int64_t done = 0; done < n;) {
    const uint64_t m = std::min<uint64_t>(block_, static_cast<uint64_t>(n - done));
    if (std::fread(raw_.data(), static_cast<size_t>(frame_bytes_), static_cast<size_t>(m),
                   f_.get()) != m) {
      std::fprintf(stderr, "%s", d_.incomplete);
      return -1;
    }
    decode_(raw_.data(), m, h_, vals_.data());
    scatter(vals_.data(), first + done, static_cast<int64_t>(m), first, count, out);
    done += static_cast<int64_t>(m);
  }
  at_ = first + n;
  return n;
}

int64_t source::read_stream(int64_t first, int64_t count, double* const* out) {
  const int64_t held = std::min(keep_, next_);
  if (first < next_ - held) {
    std::fprintf(stderr, d_.passed, path(), static_cast<long long>(first),
                 static_cast<long long>(next_ - held));
    return -1;
  }
  // The part already passed comes from the look-back ring.
  for (int64_t p = first; p < std::min(first + count, next_); ++p) {
    const double* v = ring_.data() + (p % keep_) * values_;
    for (int c = 0; c < values_; ++c) out[c][p - first] = v[c];
  }
  while (next_ < first + count && !ended_) {
    // Never beyond the range, so the look-back ends where the caller stopped.
    uint64_t want = std::min<uint64_t>(block_, static_cast<uint64_t>(first + count - next_)) *
                    frame_bytes_;
    if (!open_ended_) want = std::min<uint64_t>(want, h_.data_size - data_read_);
    const size_t got = want ? get(raw_.data(), static_cast<size_t>(want)) : 0;
    data_read_ += got;
    if (interrupted_) {
      ended_ = true;  // the reading ends here, a partial frame dropped
    } else if (got < want || data_read_ == h_.data_size) {
      if (got < want && std::ferror(f_.get())) {
        std::fprintf(stderr, "%s", d_.incomplete);
        return -1;
      }
      ended_ = true;
      if (!open_ended_ && data_read_ < h_.data_size)
        std::fprintf(stderr, d_.truncated, static_cast<unsigned long long>(h_.data_size),
                     static_cast<long long>(data_read_));
      if (data_read_ < frame_bytes_) {
        std::fprintf(stderr, d_.no_data, path());
        return -1;
      }
    }
    // A partial frame can only be the last bytes of the stream: dropped.
    const int64_t n = static_cast<int64_t>(got / frame_bytes_);
    decode_(raw_.data(), static_cast<uint64_t>(n), h_, vals_.data());
    scatter(vals_.data(), next_, n, first, count, out);
    if (keep_ > 0) {
      for (int64_t k = std::max<int64_t>(0, n - keep_); k < n; ++k)
        std::memcpy(ring_.data() + ((next_ + k) % keep_) * values_, vals_.data() + k * values_,
                    sizeof(double) * static_cast<size_t>(values_));
    }
    next_ += n;
  }
  return std::max<int64_t>(0, std::min(first + count, next_) - first);
}

void set_stop_flag(const volatile sig_atomic_t* flag) { g_stop = flag; }

int read_all(source& src, heap_ptr<double>* a, heap_ptr<double>* b, int64_t* frames) {
  const dialect& d = src.words();
  const auto too_long = [&](int64_t n) {
    std::fprintf(stderr, d.too_long, src.path(), static_cast<long long>(n),
                 static_cast<long>(kMaxFrames));
    return -1;
  };
  if (src.frames() > static_cast<int64_t>(kMaxFrames)) return too_long(src.frames());
  constexpr int64_t kStep = 65536;
  int64_t n = 0, cap = 0;
  for (;;) {
    if (cap - n < kStep) {
      const int64_t grown = std::max(2 * cap, n + kStep);
      heap_ptr<double>* arrays[2] = {a, b};
      for (heap_ptr<double>* arr : arrays) {
        if (!arr) continue;
        void* p = std::realloc(arr->get(), static_cast<size_t>(grown) * sizeof(double));
        if (!p) {
          std::fprintf(stderr, d.no_memory, static_cast<long long>(n));
          return -1;
        }
        arr->release();
        arr->reset(static_cast<double*>(p));
      }
      cap = grown;
    }
    double* out[2] = {a->get() + n, b ? b->get() + n : nullptr};
    const int64_t got = src.read(n, kStep, out);
    if (got < 0) return -1;
    n += got;
    if (n > static_cast<int64_t>(kMaxFrames)) return too_long(n);
    if (got < kStep) break;
  }
  *frames = n;
  return 0;
}

}  // namespace nv_riff
