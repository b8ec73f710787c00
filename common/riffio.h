// riffio: plumbing shared by the two RIFF readers (wavread, iqread): owners
// for the file and the C-heap buffers, little-endian field access, the size
// of the read buffer, and the source that walks the chunks and reads ranges
// of sample frames from a seekable file or, sequentially, from a pipe.
// Internal to the readers.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace nv_riff {

struct file_closer {
  void operator()(FILE* f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

struct heap_free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using heap_ptr = std::unique_ptr<T, heap_free>;

// Largest frame count a record can hold (its count is a 32-bit int).
constexpr uint64_t kMaxFrames = 2147483647;

inline uint32_t le16(const unsigned char* p) {
  return p[0] | (uint32_t{p[1]} << 8);
}
inline uint32_t le32(const unsigned char* p) {
  return le16(p) | (le16(p + 2) << 16);
}
inline uint64_t le64(const unsigned char* p) {
  return le32(p) | (uint64_t{le32(p + 4)} << 32);
}

// Frames per read: at most 65536, and at most 4 MB of them, but always one
// frame, so a header claiming thousands of wide channels cannot demand
// gigabytes of buffer.
inline uint64_t block_frames(uint64_t frame_bytes) {
  constexpr uint64_t kBlockFrames = 65536;
  constexpr uint64_t kBlockBytes = 4u << 20;
  uint64_t block = kBlockBytes / frame_bytes;
  if (block > kBlockFrames) block = kBlockFrames;
  if (block < 1) block = 1;
  return block;
}

// The messages of one reader; each takes the arguments its reader gives it.
struct dialect {
  bool rf64;               // a RIFF container read by the RF64 rules too (I/Q): ds64
                           // chunk, a data size of all ones stops the walk
  const char* cannot_open; // path
  const char* not_wave;    // path
  const char* missing;     // path
  const char* not_seekable_order; // path: data before fmt on an unseekable input
  const char* no_size;     // path
  const char* truncated;   // claimed bytes, available bytes
  const char* no_data;     // path
  const char* too_long;    // path, frames, max
  const char* no_memory;   // frames
  const char* seek_error;  // path
  const char* incomplete;  // (none)
  const char* passed;      // path, first asked, earliest still held
  const char* bad_range;   // first, count
};

// What the chunk walk found.
struct header {
  unsigned tag = 0, channels = 0, bits = 0, subformat = 0;
  bool have_subformat = false;
  uint32_t rate = 0;
  uint64_t data_size = 0;  // bytes of sample data, after the size step
  int64_t data_off = 0;    // file offset of the data body
  bool size_from_ds64 = false;
};

// Converts `n` raw frames into n * values doubles (frame after frame).
using decode_fn = void (*)(const unsigned char* raw, uint64_t n, const header& h, double* out);

// A RIFF input, seekable or not, from its header to its last sample frame.
class source {
 public:
  explicit source(const dialect& d) : d_(d) {}

  // Opens `path` ("-": standard input), checks the container and walks the
  // chunks. 0 or -1 (after the message).
  int open(const char* path);

  // After the reader's format checks: the size step (file length and
  // truncation, or the declared size of a stream), the read buffers and the
  // look-back of an unseekable input. 0 or -1 (after the message).
  int prepare(uint64_t frame_bytes, int values, decode_fn decode, int64_t keep);

  // Frames [first, first + count) into out[0] (and out[1] when values is 2).
  // Returns the frames written, or -1 after the message.
  int64_t read(int64_t first, int64_t count, double* const* out);

  const header& head() const { return h_; }
  const char* path() const { return path_.c_str(); }
  bool seekable() const { return seekable_; }
  // Frame count: exact for a file, declared or -1 for a stream.
  int64_t frames() const { return frames_; }
  // Frames of an unseekable input read so far and whether it has ended.
  int64_t passed() const { return next_; }
  bool ended() const { return ended_; }
  // The last open or read stopped early for the stop flag (set_stop_flag).
  bool interrupted() const { return interrupted_; }
  const dialect& words() const { return d_; }

 private:
  size_t get(void* dst, size_t n);
  int64_t tell();
  bool skip_to(uint64_t offset);
  int walk();
  int64_t read_file(int64_t first, int64_t count, double* const* out);
  int64_t read_stream(int64_t first, int64_t count, double* const* out);
  void scatter(const double* vals, int64_t from, int64_t n, int64_t first, int64_t count,
               double* const* out);

  const dialect& d_;
  std::string path_;  // a copy: messages name it after the caller's string is gone
  file_ptr f_;
  bool seekable_ = true;
  bool rf64_ = false;
  bool interrupted_ = false;  // RF64 rules: an RF64 container, or the I/Q dialect
  int64_t pos_ = 0;  // bytes consumed from an unseekable input
  header h_;
  uint64_t frame_bytes_ = 0;
  int values_ = 1;
  decode_fn decode_ = nullptr;
  int64_t frames_ = 0;
  uint64_t block_ = 0;
  std::vector<unsigned char> raw_;
  std::vector<double> vals_;
  // File: the frame the file position stands at (-1 unknown).
  int64_t at_ = -1;
  // Stream: frames read so far, data bytes read, end met, look-back ring.
  int64_t next_ = 0;
  uint64_t data_read_ = 0;
  bool ended_ = false;
  bool open_ended_ = false;
  int64_t keep_ = 0;
  std::vector<double> ring_;
};

// Process-wide: when a signal interrupts the opening of a FIFO or a read that
// waits for input while *flag is nonzero, the open fails and the read
// returns the frames it has, both without a message; the stream then counts
// as ended (a partial frame is dropped). Otherwise, and with no flag, they
// go on waiting.
void set_stop_flag(const volatile sig_atomic_t* flag);

// Reads an unseekable input to its end into C-heap arrays (`b` null for one
// value per frame), grown as the frames arrive, so memory follows what the
// input holds rather than what its header claims; at most kMaxFrames frames.
// 0 with `*frames` set, or -1 after the message.
int read_all(source& src, heap_ptr<double>* a, heap_ptr<double>* b, int64_t* frames);

}  // namespace nv_riff
