// zintad's parts, each in a file of its own: the command line
// (zintad_cli.cpp), the audio a search reads (zintad_store.h), the driver
// that searches, decodes and checks (zintad_drive.cpp) and the spot lines
// (zintad_out.cpp). pi4/zintad.h is the program's C interface.
#pragma once

#include <cmath>
#include <cstdlib>
#include <memory>

#include "record/nvrecord.h"

namespace zintad {

constexpr int kRate = 12000;                           // all PI4 processing
constexpr double kCarrierOffset = 117.1875;            // tone 0 up to the carrier, Hz
constexpr double kToneSpan = 703.125;                  // tone 0 up to tone 3, Hz
constexpr double kPictureMargin = 30.0;                // band shown beyond the tones, Hz
constexpr double kStep = 1.0 / 60.0;                   // time step of every sync search, s
constexpr double kTxSeconds = 24.333333333333332;      // one transmission, s
constexpr long kTxSamples = 292000;                    // one transmission at 12000 Hz
constexpr double kLeastRemaining = 24.53333333333333;  // least audio for another search, s
constexpr double kSpanMargin = 0.1;                    // kept free at the end of the file, s
constexpr int kIqThreshold = 55;                       // percent of sync agreement
constexpr double kIqLeadIn = 2.0;                      // s kept before an I/Q candidate
constexpr double kIqTarget = 800.0;                    // audio carrier after mixing, Hz
constexpr double kIqTone0 = 682.8125;                  // kIqTarget - kCarrierOffset
constexpr double kIqTol = 150.0;                       // re-sync half-width after mixing, Hz
constexpr double kIqSpan = 4.0;                        // re-sync time span after mixing, s
constexpr long kStepSamples = 200;                     // kStep in samples
// Start times of one stretch of a long recording's cycle search (5 minutes,
// a multiple of kStepSamples); see cycle_search.
constexpr long kStretch = 300L * kRate;
// A recording up to this long (12000 Hz samples) is made into audio in one
// piece, exactly as a whole-file read; longer ones stretch by stretch.
constexpr long kWholeUpTo = kStretch + kTxSamples + 30L * kRate;
// Audio pieces of a long resampled or mixed recording (12000 Hz samples).
constexpr long kPiece = 60L * kRate;

// Owner of an array the PI4 calls allocate with malloc.
struct c_free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using c_array = std::unique_ptr<T[], c_free>;

inline double nearest(double x) {
  return std::round(x);
}

// Settings of one run, from the command line.
struct settings {
  double freq = 800.0;
  double tol = 150.0;
  double dt_max = 2.0;
  char stamp[7] = {0};
  bool have_stamp = false;
  bool diag = false;
  bool iq = false;
  bool scan = false;
  const char* path = nullptr;
  nv_record_options rec{};  // --start, --dial, --log, --receiver, --json, --waterfall
};

// The command line into `s` (which holds the defaults). Returns -1 when the
// run goes on, else the exit status: 0 after -h, -v, -V; 2 after an error.
int parse(int argc, char** argv, settings* s);

// One spot on standard output, flushed: timestamp, SNR (dB), DT (s from the
// start of the file), DF (audio: the carrier, Hz; I/Q: its signed offset
// from the capture's centre) and the printable message; logged first, and
// as JSON instead with --json (see record_begin).
void print_spot(const char* stamp, double snr, double dt, double df, const char* text, bool iq);

// The station record of the run (log, JSON, picture, spot times): started
// before the input is read. Returns 0, or the exit status 1 after the
// message.
int record_begin(const settings& s);

// The waterfall of `frames` samples at `rate` (band [lo, hi] Hz), given
// whole when the input was read whole (i, q; else null: read from the file
// at the end).
void record_picture(int rate, bool iq, double lo, double hi, long frames, const double* i,
                    const double* q);

// The end of the run: the picture written, the log closed. Returns
// `status`, or 1 when the log or the picture could not be written.
int record_end(const settings& s, int status);

}  // namespace zintad
