/*
 * Turns an option's text into a number, storing it only if in range and otherwise reporting the
 * refusal.
 */
#include "common/nvopt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" int nv_option_number(const char* prog, char letter, const char* arg, double lo,
                                double hi, const char* what, double* out) {
  // Trailing text is ignored: "5x" reads as 5.
  const double v = std::atof(arg);
  if (std::isfinite(v) && v >= lo && v <= hi) {
    *out = v;
    return 0;
  }
  std::fprintf(stderr, "%s: -%c expects %s, got '%s'\n", prog, letter, what, arg);
  return -1;
}
