// PI4 message decoding: deinterleave, normalise into soft bytes, Fano-decode,
// unpack the 42-bit value into eight characters.
#include "pi4/pi4dec.h"

#include <cmath>
#include <cstdint>

#include "pi4/fano.h"
#include "pi4/pi4mettab.h"

extern "C" const char PI4_ALPHABET[39] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ /";

namespace {

constexpr unsigned kBits = 73;           // 42 message bits + 31 tail bits
constexpr unsigned kMaxCycles = 100000;  // per bit
constexpr double kSoftScale = 30.0;      // soft-byte steps per standard deviation

inline unsigned reverse8(unsigned j) {
  unsigned p = 0;
  for (int b = 0; b < 8; b++) p |= ((j >> b) & 1u) << (7 - b);
  return p;
}

}  // namespace

extern "C" int pi4_decode_message(const float* metrics, char* message, int* fano_metric) {
  double d[146];
  unsigned n = 0;
  // Reversal permutes 0 to 255, so exactly 146 positions pass the test and fill d: j = 1 reads
  // metric 128, j = 3 gives 192 and is skipped.
  for (unsigned j = 0; j < 256; j++) {
    unsigned p = reverse8(j);
    if (p < 146) d[n++] = metrics[p];
  }

  double sum = 0.0;
  for (double x : d) sum += x;
  const double mu = sum / 146.0;
  double var = 0.0;
  for (double x : d) var += (x - mu) * (x - mu);
  double sigma = std::sqrt(var / 145.0);
  if (!(sigma >= 1e-9)) sigma = 1e-9;  // also catches a NaN spread

  unsigned char soft[146];
  for (unsigned k = 0; k < 146; k++) {
    // A metric one deviation above the mean becomes 158. Clamping keeps the bytes within 1 to 255,
    // and NaN must become 0 before the integer cast, which is undefined for it.
    double v = std::round((d[k] - mu) / sigma * kSoftScale);
    if (std::isnan(v)) v = 0.0;
    if (v < -127.0) v = -127.0;
    if (v > 127.0) v = 127.0;
    soft[k] = static_cast<unsigned char>(static_cast<int>(v) + 128);
  }

  int table[2][256];
  int delta = 0;
  pi4_getmet(table, &delta);

  int metric = 0;
  unsigned cycles = 0, max_node = 0;
  // Ten bytes, of which the decoder fills 73 / 8 = 9; the message needs only the first 42 bits.
  unsigned char data[kBits / 8 + 1] = {};
  int rc = fano(&metric, &cycles, &max_node, data, soft, kBits, table, delta, kMaxCycles);
  // Stored before the result is tested, so a failed decode reports its metric too.
  if (fano_metric) *fano_metric = metric;
  if (rc != 0) return -1;

  uint64_t v = 0;
  for (unsigned e = 0; e < 42; e++) v = (v << 1) | ((data[e / 8] >> (7 - e % 8)) & 1u);
  // The last character is the least significant base-38 digit, hence the backward loop. 38^8 is
  // just below 2^42, so a value at or above it loses its excess here without an error.
  for (int k = 7; k >= 0; k--) {
    message[k] = PI4_ALPHABET[v % 38];
    v /= 38;
  }
  message[8] = '\0';
  return 0;
}
