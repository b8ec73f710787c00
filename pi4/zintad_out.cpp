// zintad's output: the printable message and the spot lines.
#include <cstddef>
#include <cstdio>

#include "common/nvprint.h"
#include "pi4/zintad.h"
#include "pi4/zintad_app.h"

extern "C" void zintad_printable(const char* message, char* out) {
  size_t n = 0;
  while (n < 8 && message[n]) ++n;
  while (n > 0 && message[n - 1] == ' ') --n;
  size_t k = 0;
  for (; k < n && message[k] == ' '; ++k) out[k] = '_';
  for (; k < n; ++k) out[k] = message[k];
  out[n] = '\0';
}

namespace zintad {

void print_spot(const char* stamp, double snr, double dt, double df, const char* text, bool iq) {
  if (iq) {
    std::printf("%s %3.0f %5.1f %+8.1f : %s\n", stamp, nv_snr_shown(snr), dt, df, text);
  } else {
    std::printf("%s %3.0f %4.1f %4.0f : %s\n", stamp, nv_snr_shown(snr), dt, df, text);
  }
  std::fflush(stdout);
}

}  // namespace zintad
