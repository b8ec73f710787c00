// Beacon mixes: one recording holding transmissions of several families at
// given times and carriers in seeded white noise, and the bytes of a WAV
// stream as arecord and sox write it into a pipe (sizes unknown), for the
// live monitor's tests and benchmark.
#pragma once

#include <cstdint>
#include <vector>

// One transmission: an on-off keyed frame given by its chip pattern (OPERA,
// NOLVA), or a PI4 message when `chips` is empty.
struct beacon_tx {
  std::vector<unsigned char> chips;  // one byte per chip, non-zero = ON
  double chip = 0.128;               // chip duration, s
  const char* pi4_text = nullptr;    // PI4 message when chips is empty
  double start = 0;                  // s from the first sample
  double freq = 1500;                // carrier, Hz (PI4: nominal carrier, tone 0 + 117.1875)
  double snr = -15;                  // dB in 2500 Hz (keyed frames: average over the frame)
};

// `seconds` of audio at `rate` Hz: white Gaussian noise of `sigma` per sample
// from `seed` (none for sigma 0) plus every transmission.
std::vector<double> beaconmix(double seconds, int rate, const std::vector<beacon_tx>& txs,
                              double sigma, std::uint64_t seed);

// The samples as 16-bit little-endian PCM (1.0 = 32767, clipped).
std::vector<unsigned char> beaconmix_s16(const double* x, std::size_t n);

// The samples as PCM of `bits` bits (8: unsigned, 16, 24, 32: signed
// little-endian; full scale 1.0, clipped), the same value in each of
// `channels` channels.
std::vector<unsigned char> beaconmix_pcm(const double* x, std::size_t n, int channels, int bits);

// A 44-byte WAV header for a stream of unknown length: PCM at `rate` Hz
// (mono 16-bit unless said otherwise) with the RIFF and data sizes set to
// `size` (0xFFFFFFFF as arecord writes it, or 0).
std::vector<unsigned char> beaconmix_stream_header(int rate, std::uint32_t size, int channels = 1,
                                                   int bits = 16);
