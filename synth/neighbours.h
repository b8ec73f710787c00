// Strong neighbours of a beacon for the decoding tests and benchmarks: Morse
// keyed onto a carrier, and M-ary FSK in the shape of another mode (the eight
// tones of FT8 in 15-s slots, the two of RTTY sent without pause), added to
// real audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Morse: `text` (letters, digits, '/', blanks between words) keyed at `wpm`
// words per minute (a dot 1.2 / wpm s) from `start` s, repeated until the
// end, onto a carrier of peak `amplitude` at `freq` Hz; every element rises
// and falls over `edge` s (raised cosine).
struct morse_signal {
  std::string text = "CQ TEST";
  double freq = 1600;
  double wpm = 22;
  double amplitude = 0.05;
  double phase = 0;
  double start = 0.05;
  double edge = 0.005;
};

void morse_add(std::vector<double>& x, double rate, const morse_signal& m);

// M-ary FSK with continuous phase: `tones` tones `spacing` Hz apart from
// `freq` (the lowest tone) at `baud` symbols per second, seeded random
// symbols. With `slot` > 0 a transmission of `symbols` symbols begins
// `offset` s into every slot of `slot` s (FT8: 8 tones, 6.25 Hz, 6.25 baud,
// 79 symbols, 15-s slots, 0.5 s); with `slot` 0 the symbols run from `offset`
// to the end (RTTY: 2 tones, 170 Hz, 45.45 baud).
struct fsk_signal {
  int tones = 8;
  double spacing = 6.25;
  double baud = 6.25;
  int symbols = 79;
  double slot = 15;
  double offset = 0.5;
  double freq = 1600;
  double amplitude = 0.05;
  std::uint64_t seed = 1;
};

void fsk_add(std::vector<double>& x, double rate, const fsk_signal& f);

// The FT8 and RTTY shapes of fsk_signal with their lowest tone at `freq`.
fsk_signal fsk_ft8(double freq, double amplitude, std::uint64_t seed);
fsk_signal fsk_rtty(double freq, double amplitude, std::uint64_t seed);
