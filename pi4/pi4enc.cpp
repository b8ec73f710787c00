// PI4 transmit chain: text -> 42-bit value -> convolutional code -> bit-reversal
// interleaver -> tone numbers.
#include "pi4/pi4enc.h"

#include <cstdint>
#include <cstring>

#include "pi4/fano.h"
#include "pi4/pi4dec.h"
#include "pi4/pi4sync.h"

namespace {

inline unsigned reverse8(unsigned j) {
  unsigned p = 0;
  for (int b = 0; b < 8; b++) p |= ((j >> b) & 1u) << (7 - b);
  return p;
}

}  // namespace

extern "C" void pi4_make_symbols(const char* text, unsigned char* tones) {
  uint64_t v = 0;
  bool ended = false;
  for (int k = 0; k < 8; k++) {
    char c = ' ';
    if (!ended && text[k] == '\0') ended = true;
    if (!ended) c = text[k];
    // Characters outside the alphabet (lower case included) are sent as spaces.
    const char* at = c != '\0' ? std::strchr(PI4_ALPHABET, c) : nullptr;
    uint64_t idx = at ? static_cast<uint64_t>(at - PI4_ALPHABET) : 36;
    v = v * 38 + idx;
  }

  unsigned char bytes[10] = {};
  for (int e = 0; e < 42; e++)
    if ((v >> (41 - e)) & 1u) bytes[e / 8] |= static_cast<unsigned char>(1u << (7 - e % 8));

  // 80 bits -> 160 symbols; the first 146 are the 42 message bits and the 31
  // zero tail bits.
  unsigned char code[160];
  encode(code, bytes, 10);

  unsigned char channel[146];
  unsigned n = 0;
  for (unsigned j = 0; j < 256; j++) {
    unsigned p = reverse8(j);
    if (p < 146) channel[p] = code[n++];
  }
  for (unsigned p = 0; p < 146; p++)
    tones[p] = static_cast<unsigned char>(2 * channel[p] + PI4_SYNCVEC[p]);
}
