// Read speed of the audio and I/Q readers. Writes each file once into the
// folder given as the first argument (default /tmp), reads it five times and
// prints the best time; the files are removed afterwards.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/iqread.h"
#include "common/wavread.h"

namespace {

// Appends the low n bytes of v, lowest first, as WAV fields need: 12000 in 4 bytes gives E0 2E 00
// 00. Higher bytes of v are dropped.
void put_le(std::vector<unsigned char>& b, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b.push_back(static_cast<unsigned char>((v >> (8 * k)) & 0xFF));
}

// RIFF (or RF64 with ds64) header for `frames` frames; the data follows.
std::vector<unsigned char> header(bool rf64, unsigned tag, unsigned channels, unsigned rate,
                                  unsigned bits, uint64_t data_bytes) {
  std::vector<unsigned char> b;
  b.insert(b.end(), rf64 ? "RF64" : "RIFF", (rf64 ? "RF64" : "RIFF") + 4);
  put_le(b, 0xFFFFFFFF, 4);
  b.insert(b.end(), "WAVE", "WAVE" + 4);
  if (rf64) {
    b.insert(b.end(), "ds64", "ds64" + 4);
    // The 28 bytes are three 8-byte sizes and a 4-byte table length. Only the middle one, the data
    // size, is filled in.
    put_le(b, 28, 4);
    put_le(b, 0, 8);
    put_le(b, data_bytes, 8);
    put_le(b, 0, 8);
    put_le(b, 0, 4);
  }
  b.insert(b.end(), "fmt ", "fmt " + 4);
  put_le(b, 16, 4);
  put_le(b, tag, 2);
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  put_le(b, rate * channels * bits / 8, 4);
  // Bytes per frame over all channels: 6 channels of 24 bits give 18.
  put_le(b, channels * bits / 8, 2);
  put_le(b, bits, 2);
  b.insert(b.end(), "data", "data" + 4);
  // In RF64 this 32-bit field holds only a marker, and the real size stands in ds64 above.
  put_le(b, rf64 ? 0xFFFFFFFF : data_bytes, 4);
  return b;
}

// Fills the file by repeating one block of 65536 frames, so memory use doesn't grow with the
// length. False when opening, writing or closing fails.
bool write_file(const std::string& path, bool rf64, unsigned tag, unsigned channels, unsigned rate,
                unsigned bits, uint64_t frames) {
  const uint64_t frame = channels * bits / 8;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const auto h = header(rf64, tag, channels, rate, bits, frames * frame);
  bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
  std::vector<unsigned char> block(frame * 65536);
  uint32_t x = 12345;
  // The fixed start value gives the same bytes in every run; the product wraps at 32 bits by
  // design of unsigned arithmetic.
  for (auto& c : block) c = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
  // Byte 3 of each little-endian word holds the sign and upper exponent bits; 0x3E there puts
  // every sample between 0.125 and 0.5.
  if (tag == 3)  // keep float samples finite: small values in every word
    for (size_t k = 3; k < block.size(); k += 4) block[k] = 0x3E;
  for (uint64_t done = 0; ok && done < frames; done += 65536) {
    // The last block may be short: 7200000 frames end with 56576 after 109 full blocks.
    const uint64_t n = frames - done < 65536 ? frames - done : 65536;
    ok = std::fwrite(block.data(), frame, n, f) == n;
  }
  // The close comes first so that it happens even after a failed write, and its result counts
  // because buffered data may fail only then.
  return std::fclose(f) == 0 && ok;
}

// Returns seconds, or -1 as soon as one read fails.
template <class F>
double best_of_5(F&& read) {
  double best = 1e30;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!read()) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  struct job {
    const char* name;
    bool iq, rf64;
    unsigned tag, channels, rate, bits;
    uint64_t frames;
  };
  const job jobs[] = {
      {"audio 16-bit mono 12 kHz, 10 min", false, false, 1, 1, 12000, 16, 7200000},
      {"audio 24-bit 6 ch 48 kHz, 1 min", false, false, 1, 6, 48000, 24, 2880000},
      {"I/Q 16-bit 192 kHz, 1 min", true, false, 1, 2, 192000, 16, 11520000},
      {"I/Q float RF64 192 kHz, 1 min", true, true, 3, 2, 192000, 32, 11520000},
  };
  std::printf("%-36s %10s %10s %9s %12s\n", "file", "MB", "frames", "best s", "Mframes/s");
  for (const job& j : jobs) {
    const std::string path = dir + "/nv_readers_bench.wav";
    if (!write_file(path, j.rf64, j.tag, j.channels, j.rate, j.bits, j.frames)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    // The time covers reading, the frame count check and freeing.
    const double s = best_of_5([&] {
      if (j.iq) {
        iq_data d;
        const bool ok = iq_read(path.c_str(), &d) == 0 && d.count == static_cast<int32_t>(j.frames);
        iq_free(&d);
        return ok;
      }
      wav_data w;
      const bool ok = wav_read(path.c_str(), &w) == 0 && w.count == static_cast<int32_t>(j.frames);
      wav_free(&w);
      return ok;
    });
    // Removed before the result is tested, so a failed read leaves no file behind.
    std::remove(path.c_str());
    if (s < 0) return 1;
    // Sample data only, without the header, in units of 10^6 bytes.
    const double mb = static_cast<double>(j.frames * j.channels * j.bits / 8) / 1e6;
    std::printf("%-36s %10.1f %10llu %9.3f %12.1f\n", j.name, mb,
                static_cast<unsigned long long>(j.frames), s,
                static_cast<double>(j.frames) / s / 1e6);
  }
  return 0;
}
