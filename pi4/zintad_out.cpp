// zintad's output: the printable message and the spot lines.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/nvprint.h"
#include "pi4/zintad.h"
#include "pi4/pi4pipe.h"
#include "pi4/zintad_app.h"
#include "record/nvtime.h"

// Reads at most 8 characters, so out needs room for 9. Trailing spaces go first, then leading ones
// become underscores: two spaces, AB and four spaces give __AB. An all-blank message is trimmed to
// length 0 and gives an empty string.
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

namespace {

nv_record* g_record = nullptr;  // the run's record
bool g_record_failed = false;     // the log or the picture could not be written
long g_frames = 0;                // samples of the recording, at g_rate
int g_rate = 0;
bool g_iq = false;
bool g_stamp_from_utc = false;  // no -T: spot times are the transmissions' UTC

}  // namespace

void print_spot(const char* stamp, double snr, double dt, double df, const char* text, bool iq) {
  char shown[7];
  // Copies 7 bytes whatever stamp holds, so it must point to at least six characters and their
  // NUL.
  std::memcpy(shown, stamp, sizeof shown);
  if (g_record) {
    char call[12], locator[8];
    nv_pi4_message(text, call, locator);
    nv_report_spot r;
    nv_report_pi4(nv_record_run(g_record), text, call, locator, snr, dt, df, &r);
    // A failed write does not stop the spot from being printed; record_end turns the flag into the
    // exit status.
    if (nv_record_spots(g_record, &r, 1, 0.5) != 0) g_record_failed = true;
    if (nv_record_json(g_record)) {
      nv_record_print_json(g_record, stdout, &r);
      std::fflush(stdout);
      // The JSON form replaces the text line, so each spot appears on stdout once.
      return;
    }
    if (r.utc_known && g_stamp_from_utc) nv_time_hhmmss(r.utc, shown);
  }
  if (iq) {
    std::printf("%s %3.0f %5.1f %+8.1f : %s\n", shown, nv_snr_shown(snr), dt, df, text);
  } else {
    std::printf("%s %3.0f %4.1f %4.0f : %s\n", shown, nv_snr_shown(snr), dt, df, text);
  }
  std::fflush(stdout);
}

int record_begin(const settings& s) {
  g_record = nv_record_begin(&s.rec, "zintad", ZINTAD_VERSION, s.path, 1);
  g_stamp_from_utc = !s.have_stamp;
  return g_record ? 0 : 1;
}

void record_picture(int rate, bool iq, double lo, double hi, long frames, const double* i,
                    const double* q) {
  g_frames = frames;
  g_rate = rate;
  g_iq = iq;
  if (!g_record) return;
  // The last argument is the duration in seconds: 1440000 frames at 12000 Hz give 120. The cast
  // keeps the fraction.
  if (nv_record_picture_begin(g_record, rate, iq, lo, hi, static_cast<double>(frames) / rate) !=
      0) {
    g_record_failed = true;
    return;
  }
  if (i && nv_record_picture_samples(g_record, 0, i, q, frames) != 0) g_record_failed = true;
}

int record_end(const settings& s, int status) {
  if (!g_record) return status;
  if (nv_record_picture_wanted(g_record)) {
    char title[512];
    std::snprintf(title, sizeof title, "zintad %s   %s   PI4   %.0f +/- %.0f Hz", ZINTAD_VERSION,
                  s.path, s.freq, s.tol);
    // The picture is written only if completing it succeeded. g_frames and g_rate come from
    // record_picture, which therefore has to run before this.
    if (nv_record_picture_complete(g_record, s.path, g_iq, g_frames) != 0 ||
        nv_record_picture_write(g_record, nullptr, 0, static_cast<double>(g_frames) / g_rate,
                                title) != 0)
      g_record_failed = true;
  }
  nv_record_end(g_record);
  g_record = nullptr;
  // A failed record overrides even a non-zero status with 1.
  return g_record_failed ? 1 : status;
}

}  // namespace zintad
