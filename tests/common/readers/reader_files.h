// Builders for the WAVE files that the reader tests write to a temporary
// folder, and the sample patterns of the committed fixtures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace rdtest {

using bytes = std::vector<unsigned char>;

inline void put_le(bytes& b, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b.push_back(static_cast<unsigned char>((v >> (8 * k)) & 0xFF));
}

inline void put_id(bytes& b, const char* id) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(id[k]));
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A chunk with a declared size of its own choosing; the pad byte follows the
// body when the body is complete and its size odd.
inline bytes chunk_sized(const char* id, uint32_t size, const bytes& body) {
  bytes b;
  put_id(b, id);
  put_le(b, size, 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() == size && (size & 1)) b.push_back(0);
  return b;
}

inline bytes chunk(const char* id, const bytes& body) {
  return chunk_sized(id, static_cast<uint32_t>(body.size()), body);
}

// A "fmt " body: 16 bytes, or `size` bytes; an extensible chunk of 40 bytes
// carries `subformat` in the first two bytes of its GUID (offset 24).
inline bytes fmt_body(unsigned tag, unsigned channels, uint32_t rate, unsigned bits,
                      unsigned size = 16, unsigned subformat = 1) {
  bytes b;
  const unsigned align = channels * bits / 8;
  put_le(b, tag, 2);
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  put_le(b, uint64_t{rate} * align, 4);
  put_le(b, align, 2);
  put_le(b, bits, 2);
  if (size >= 18) put_le(b, size - 18, 2);  // cbSize
  if (size >= 20) put_le(b, bits, 2);       // valid bits
  if (size >= 24) put_le(b, 3, 4);          // channel mask
  if (size >= 26) put_le(b, subformat, 2);
  static const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  for (unsigned k = 0; b.size() < size; ++k) b.push_back(k < 14 ? kGuidTail[k] : 0);
  b.resize(size);
  return b;
}

inline bytes fmt(unsigned tag, unsigned channels, uint32_t rate, unsigned bits) {
  return chunk("fmt ", fmt_body(tag, channels, rate, bits));
}

inline bytes extensible(unsigned channels, uint32_t rate, unsigned bits, unsigned subformat) {
  return chunk("fmt ", fmt_body(0xFFFE, channels, rate, bits, 40, subformat));
}

// "RIFF"/"RF64", size, "WAVE", then the chunks.
inline bytes wave(const bytes& chunks, const char* magic = "RIFF") {
  bytes b;
  put_id(b, magic);
  put_le(b, std::string(magic) == "RF64" ? 0xFFFFFFFFu : 4 + chunks.size(), 4);
  put_id(b, "WAVE");
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

inline bytes ds64(uint64_t data_size) {
  bytes body;
  put_le(body, 0, 8);  // RIFF size, not used
  put_le(body, data_size, 8);
  put_le(body, 0, 8);  // sample count
  put_le(body, 0, 4);  // table length
  return chunk("ds64", body);
}

inline bytes s16(std::initializer_list<int> v) {
  bytes b;
  for (int x : v) put_le(b, static_cast<uint16_t>(x), 2);
  return b;
}
inline bytes s24(std::initializer_list<int32_t> v) {
  bytes b;
  for (int32_t x : v) put_le(b, static_cast<uint32_t>(x) & 0xFFFFFF, 3);
  return b;
}
inline bytes s32(std::initializer_list<int64_t> v) {
  bytes b;
  for (int64_t x : v) put_le(b, static_cast<uint32_t>(x), 4);
  return b;
}
inline bytes f32(std::initializer_list<float> v) {
  bytes b;
  for (float x : v) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    put_le(b, u, 4);
  }
  return b;
}

// A file in the test's temporary folder, removed when the holder goes.
class temp_file {
 public:
  explicit temp_file(const std::string& tag) {
    static int serial = 0;
    path_ = ::testing::TempDir() + "nv_readers_" + std::to_string(getpid()) + "_" +
            std::to_string(serial++) + "_" + tag + ".wav";
  }
  ~temp_file() { std::remove(path_.c_str()); }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  const std::string& path() const { return path_; }
  bool write(const bytes& b) const {
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return false;
    const bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  std::string path_;
};

// Replaces every "@" of an expected message with the file's path.
inline std::string with_path(const std::string& text, const std::string& path) {
  std::string out;
  for (char ch : text) {
    if (ch == '@')
      out += path;
    else
      out += ch;
  }
  return out;
}

// Sample patterns of the committed fixtures (see tests/data/README.md).
inline double pattern_int(uint64_t k, uint64_t c, int bits) {
  const uint64_t u = (k * 0x9E3779B1ull + c * 0x85EBCA77ull + 12345) & ((1ull << bits) - 1);
  if (bits == 8) return (static_cast<double>(u) - 128) / 128;
  const int64_t half = int64_t{1} << (bits - 1);
  const int64_t v = static_cast<int64_t>(u) >= half ? static_cast<int64_t>(u) - 2 * half
                                                    : static_cast<int64_t>(u);
  return static_cast<double>(v) / static_cast<double>(half);
}

inline double pattern_float(uint64_t k, uint64_t c, int divisor) {
  const double v = (static_cast<double>((k * 37 + c * 53) % 301) - 150) / divisor;
  return static_cast<float>(v);
}

}  // namespace rdtest
