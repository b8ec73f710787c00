// Stub decoding passes for the driver tests: they record every call and can
// be told to return spots or fail.
#pragma once

#include <vector>

#include "pipeline/nvpass.h"

struct pass_call {
  int long_frame;  // NOLVA only; -1 for the OPERA pass
  double drift_limit;
  double start_lo, start_hi;  // OPERA only
  int count, capacity;        // NOLVA: spots already present
  double bin_hz;
  int chip_len;
  long npos;
  double tol, false_alarms;  // parameters the pass was given
};

struct pass_script {
  std::vector<double> dts;  // dt of the spots each call appends (up to capacity)
  bool fail = false;        // return -1
};

extern std::vector<pass_call> g_calls;
extern pass_script g_script;
