// Test helper: canonical RIFF/WAVE files from doubles.
#include "synth/wavwrite.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nvtest {
namespace {

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12. Bits above the lowest
// 16 are dropped.
void put16(std::vector<unsigned char>& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Limits are applied while the value is still a double, because converting an out-of-range double
// to an integer is undefined. With scale 1, 0.5 gives 16384, while 1.0 reaches 32768 and is cut to
// 32767.
int16_t to_pcm16(double v, double scale) {
  double x = std::nearbyint(v * scale * 32768.0);
  // The test is negated because a comparison with NaN is false, which sends NaN to -32768.
  if (!(x > -32768.0)) x = -32768.0;  // also catches NaN
  if (x > 32767.0) x = 32767.0;
  return static_cast<int16_t>(x);
}

void put_pcm16(std::vector<unsigned char>& b, double v, double scale) {
  // The unsigned cast keeps the two's complement bits, so -1 is stored as FF FF.
  put16(b, static_cast<uint16_t>(to_pcm16(v, scale)));
}

void put_float(std::vector<unsigned char>& b, double v) {
  const float f = static_cast<float>(v);
  uint32_t u;
  // Copying the bytes reads the float's bit pattern without breaking the aliasing rules; 1.0
  // becomes 0x3F800000, stored as 00 00 80 3F.
  std::memcpy(&u, &f, 4);
  put32(b, u);
}

}  // namespace

std::vector<unsigned char> wav_bytes(int tag, int channels, int rate, int bits,
                                     const std::vector<unsigned char>& data) {
  // Bytes per frame: 2 channels of 32 bits give 8. The byte rate below is this times the frame
  // rate.
  const uint32_t align = static_cast<uint32_t>(channels * bits / 8);
  // RIFF chunks are padded to an even length. The pad byte counts in the RIFF size but not in the
  // data chunk's own size.
  const std::size_t pad = data.size() & 1;
  unsigned char h[44];
  auto le = [&h](std::size_t at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) h[at + k] = static_cast<unsigned char>((v >> (8 * k)) & 0xFF);
  };
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its first 8 bytes, hence 36 for a 44-byte header. With 5 data bytes
  // it is 42, the data size field says 5 and the whole result is 50 bytes.
  le(4, static_cast<uint32_t>(36 + data.size() + pad), 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  le(16, 16, 4);
  le(20, static_cast<uint32_t>(tag), 2);
  le(22, static_cast<uint32_t>(channels), 2);
  le(24, static_cast<uint32_t>(rate), 4);
  le(28, static_cast<uint32_t>(rate) * align, 4);
  le(32, align, 2);
  le(34, static_cast<uint32_t>(bits), 2);
  std::memcpy(h + 36, "data", 4);
  le(40, static_cast<uint32_t>(data.size()), 4);
  std::vector<unsigned char> b(44 + data.size() + pad, 0);
  std::memcpy(b.data(), h, 44);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!data.empty()) std::memcpy(b.data() + 44, data.data(), data.size());
  return b;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  // The deleter closes the file on the early return after a short write; it is not run for a null
  // pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    return false;
  // Buffered bytes may reach the disk only at the close, so its result decides success. Releasing
  // the pointer first prevents a second close.
  return std::fclose(f.release()) == 0;
}

bool write_wav16(const std::string& path, const double* samples, std::size_t frames, int channels,
                 int rate, double scale) {
  std::vector<unsigned char> data;
  // Counts single values, not frames: 8000 stereo frames are 16000 values and 32000 bytes.
  const std::size_t n = frames * static_cast<std::size_t>(channels);
  data.reserve(2 * n);
  for (std::size_t k = 0; k < n; ++k) put_pcm16(data, samples[k], scale);
  return write_file(path, wav_bytes(1, channels, rate, 16, data));
}

bool write_wav16(const std::string& path, const std::vector<double>& samples, int rate,
                 double scale) {
  return write_wav16(path, samples.data(), samples.size(), 1, rate, scale);
}

bool write_iq_float(const std::string& path, const double* i, const double* q, std::size_t frames,
                    int rate, double scale) {
  std::vector<unsigned char> data;
  data.reserve(8 * frames);
  for (std::size_t k = 0; k < frames; ++k) {
    put_float(data, i[k] * scale);
    put_float(data, q[k] * scale);
  }
  return write_file(path, wav_bytes(3, 2, rate, 32, data));
}

bool write_iq_float(const std::string& path, const std::vector<std::complex<double>>& iq, int rate,
                    double scale) {
  std::vector<unsigned char> data;
  data.reserve(8 * iq.size());
  for (const auto& z : iq) {
    put_float(data, z.real() * scale);
    put_float(data, z.imag() * scale);
  }
  return write_file(path, wav_bytes(3, 2, rate, 32, data));
}

bool write_iq16(const std::string& path, const double* i, const double* q, std::size_t frames,
                int rate, double scale) {
  std::vector<unsigned char> data;
  data.reserve(4 * frames);
  for (std::size_t k = 0; k < frames; ++k) {
    put_pcm16(data, i[k], scale);
    put_pcm16(data, q[k], scale);
  }
  return write_file(path, wav_bytes(1, 2, rate, 16, data));
}

bool write_iq16(const std::string& path, const std::vector<std::complex<double>>& iq, int rate,
                double scale) {
  std::vector<unsigned char> data;
  data.reserve(4 * iq.size());
  for (const auto& z : iq) {
    put_pcm16(data, z.real(), scale);
    put_pcm16(data, z.imag(), scale);
  }
  return write_file(path, wav_bytes(1, 2, rate, 16, data));
}

}  // namespace nvtest
