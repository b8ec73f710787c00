// Test helper: writes canonical RIFF/WAVE files (44-byte header, "fmt " of
// 16 bytes, then "data") from doubles, for end-to-end tests of the readers
// and the decoders.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nvtest {

// The bytes of a canonical WAVE file: format tag `tag` (1 PCM, 3 float),
// `channels` channels of `bits` bits at `rate`, and `data` as the body of
// the data chunk (a pad byte is added when its size is odd).
std::vector<unsigned char> wav_bytes(int tag, int channels, int rate, int bits,
                                     const std::vector<unsigned char>& data);

// Writes `bytes` to `path`; true on success.
bool write_file(const std::string& path, const std::vector<unsigned char>& bytes);

// 16-bit PCM from `frames` frames of `channels` interleaved values. Each value
// is multiplied by `scale` and by 32768, rounded to the nearest integer and
// clipped to [-32768, 32767], so 1.0 is written as 32767. True on success.
bool write_wav16(const std::string& path, const double* samples, std::size_t frames, int channels,
                 int rate, double scale = 1.0);

// 16-bit PCM mono from `samples`, scaled and clipped as above.
bool write_wav16(const std::string& path, const std::vector<double>& samples, int rate,
                 double scale = 1.0);

// Stereo I/Q capture, left = I, right = Q, as 32-bit IEEE float (tag 3),
// values multiplied by `scale` and not clipped.
bool write_iq_float(const std::string& path, const double* i, const double* q, std::size_t frames,
                    int rate, double scale = 1.0);
bool write_iq_float(const std::string& path, const std::vector<std::complex<double>>& iq, int rate,
                    double scale = 1.0);

// Stereo I/Q capture as 16-bit PCM, scaled and clipped as write_wav16.
bool write_iq16(const std::string& path, const double* i, const double* q, std::size_t frames,
                int rate, double scale = 1.0);
bool write_iq16(const std::string& path, const std::vector<std::complex<double>>& iq, int rate,
                double scale = 1.0);

}  // namespace nvtest
