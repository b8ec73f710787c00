// Helpers of the PI4 program tests: recordings with PI4 transmissions written
// as WAV files, zintad run as a subprocess, and its spot lines parsed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/nvpipe.h"

namespace pi4app {

// One transmission of a test recording.
struct tx {
  const char* text;
  double start;    // s from the start of the file
  double carrier;  // nominal carrier, Hz (I/Q: offset from the centre)
  double snr_db;   // in 2500 Hz against the recording's noise
};

// `seconds` of white noise of `sigma` per sample at `rate` Hz holding `txs`.
std::vector<double> audio(double seconds, int rate, const std::vector<tx>& txs, double sigma,
                          std::uint64_t seed);

// An I/Q capture: complex noise of `sigma` per component holding `txs`.
void iq(double seconds, int rate, const std::vector<tx>& txs, double sigma, std::uint64_t seed,
        std::vector<double>& i, std::vector<double>& q);

// A fresh path for a test file in the test's temporary directory.
std::string temp_path(const std::string& name);

// A finished run of zintad.
struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the zintad program with `args` (each passed as one word).
run_result run_zintad(const std::vector<std::string>& args);

// One spot line "HHMMSS SNR DT DF : MESSAGE".
struct spot_line {
  std::string stamp;
  double snr = 0, dt = 0, df = 0;
  std::string message;
};

// The spot lines of standard output; a line that does not parse fails the test.
std::vector<spot_line> parse_spots(const std::string& out);

// The help text, written out independently of the program.
std::string expected_help(const std::string& prog);

// PI4 pipeline parameters: open windows, 800 +/- 150 Hz, everything else 0.
nv_params pi4_params();

}  // namespace pi4app
