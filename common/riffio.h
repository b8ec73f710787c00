// riffio: plumbing shared by the two RIFF readers (wavread, iqread): owners
// for the file and the C-heap buffers, little-endian field access, and the
// size of the read buffer. Internal to the readers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

}  // namespace nv_riff
