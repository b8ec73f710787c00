/*
 * Builds synthetic beacon recordings and the bytes that carry them. beaconmix starts from silence,
 * adds each transmission in place, and adds the seeded noise last. beaconmix_pcm turns such
 * samples into interleaved little-endian PCM, and beaconmix_stream_header gives the header that
 * goes before them; rate, channels and bits must be the same in both calls, as nothing here ties
 * them together.
 */
#include "synth/beaconmix.h"

#include <algorithm>
#include <cmath>

#include "synth/ooksynth.h"
#include "synth/pi4synth.h"

std::vector<double> beaconmix(double seconds, int rate, const std::vector<beacon_tx>& txs,
                              double sigma, std::uint64_t seed) {
  std::vector<double> x(static_cast<std::size_t>(std::llround(seconds * rate)), 0.0);
  const double noise = sigma > 0 ? sigma : 1.0;  // the SNR's reference when there is no noise
  for (const beacon_tx& t : txs) {
    if (t.chips.empty()) {
      pi4synth_tx p;
      p.text = t.pi4_text;
      p.start = t.start;
      // The PI4 synthesizer is given tone 0, while freq is the nominal carrier: 1500 Hz gives f0 =
      // 1382.8125 Hz.
      p.f0 = t.freq - 117.1875;
      p.amplitude = pi4synth_amplitude_for_snr(t.snr, noise, rate);
      pi4synth_add_real(x, rate, p);
      continue;
    }
    const long on = std::count_if(t.chips.begin(), t.chips.end(), [](unsigned char c) { return c; });
    // The SNR is an average over the frame, but the amplitude is that of the ON chips. With half
    // the chips ON the gain is 3.01 dB, so -15 dB becomes -11.99 dB while keyed.
    const double on_gain = 10 * std::log10(static_cast<double>(t.chips.size()) / on);
    ook_signal s;
    s.pattern = t.chips.data();
    s.nchips = static_cast<int>(t.chips.size());
    s.chip = t.chip;
    s.start = t.start;
    s.freq = t.freq;
    s.amplitude = ook_amplitude_real(t.snr + on_gain, noise, rate);
    ook_add_real(x, rate, s);
  }
  if (sigma > 0) ook_add_noise(x, sigma, seed);
  return x;
}

std::vector<unsigned char> beaconmix_pcm(const double* x, std::size_t n, int channels, int bits) {
  const int bytes = bits / 8;
  const double full = std::ldexp(1.0, bits - 1);
  std::vector<unsigned char> b(n * static_cast<std::size_t>(channels * bytes));
  std::size_t at = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // The positive end is one step short: in 16 bits 1.0 scales to 32768 and is held at 32767,
    // while -1.0 reaches -32768.
    const double v = std::clamp(std::round(x[k] * full), -full, full - 1);
    // 8-bit PCM is unsigned, offset by half the range.
    const auto u = static_cast<std::uint32_t>(static_cast<std::int64_t>(v) + (bits == 8 ? 128 : 0));
    // The low byte goes first, and each channel repeats the same value; -2 in 16 bits gives FE FF.
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < bytes; ++i) b[at++] = static_cast<unsigned char>(u >> (8 * i));
  }
  return b;
}

std::vector<unsigned char> beaconmix_s16(const double* x, std::size_t n) {
  return beaconmix_pcm(x, n, 1, 16);
}

std::vector<unsigned char> beaconmix_stream_header(int rate, std::uint32_t size, int channels,
                                                   int bits) {
  std::vector<unsigned char> h;
  h.reserve(44);
  auto text = [&](const char* s) {
    for (int k = 0; k < 4; ++k) h.push_back(static_cast<unsigned char>(s[k]));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) h.push_back(static_cast<unsigned char>(v >> (8 * k)));
  };
  auto u16 = [&](unsigned v) {
    h.push_back(static_cast<unsigned char>(v & 0xff));
    h.push_back(static_cast<unsigned char>(v >> 8));
  };
  text("RIFF");
  u32(size);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  const unsigned align = static_cast<unsigned>(channels * bits / 8);
  u16(static_cast<unsigned>(channels));
  u32(static_cast<std::uint32_t>(rate));
  // Bytes per second: 12000 Hz in 16-bit stereo has align 4, hence 48000.
  u32(static_cast<std::uint32_t>(rate) * align);
  u16(align);
  u16(static_cast<unsigned>(bits));
  text("data");
  u32(size);
  return h;
}
