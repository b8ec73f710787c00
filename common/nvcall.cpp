// nvcall: callsign normalisation, 28-bit packing and the plausibility test.
#include "common/nvcall.h"

#include <cstring>

namespace {

// Character values of the packing: blank 0, A..Z 1..26, 0..9 27..36, -1 else.
int char_value(char ch) {
  if (ch == ' ') return 0;
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 1;
  if (ch >= '0' && ch <= '9') return ch - '0' + 27;
  return -1;
}

bool is_digit(char ch) {
  return ch >= '0' && ch <= '9';
}
char to_upper(char ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// Letter-and-digit prefixes that the ITU allocates (A2, C5, H6, ...), as
// "letter: digits".
bool listed_prefix(char letter, char digit) {
  static const struct {
    char letter;
    const char* digits;
  } kPrefixes[] = {
      {'A', "23456789"}, {'C', "23456789"}, {'D', "23456789"}, {'E', "234567"},
      {'H', "2346789"},  {'J', "2345678"},  {'L', "23456789"}, {'P', "2345"},
      {'S', "2356789"},  {'T', "2345678"},  {'V', "2345678"},  {'Z', "2368"},
  };
  // The digit must not be NUL, since strchr would then match the terminator; the caller passes
  // '0'..'9'.
  for (const auto& p : kPrefixes)
    if (p.letter == letter) return std::strchr(p.digits, digit) != nullptr;
  return false;
}

}  // namespace

extern "C" int nv_pack_call(const char* call, int32_t* packed) {
  if (!call || !packed) return -1;
  int v[6];
  for (int k = 0; k < 6; ++k) {
    // Stop at a NUL: it is not a valid character and nothing behind it may be read.
    v[k] = char_value(call[k]);
    if (v[k] < 0) return -1;
  }
  if (v[1] == 0) return -1;    // position 1: letter or digit
  if (v[2] < 27) return -1;    // position 2: digit
  for (int k = 3; k < 6; ++k)  // positions 3..5: blank or letter
    if (v[k] > 26) return -1;
  // Rebase to zero where a position cannot be blank, giving radices 37, 36, 10, 27, 27, 27. "
  // K1ABC" has d0 = 0, d1 = 10, d2 = 1, so 101 * 19683 + 1 * 729 + 2 * 27 + 3 = 1988769.
  const int32_t d0 = v[0], d1 = v[1] - 1, d2 = v[2] - 27;
  *packed = ((36 * d0 + d1) * 10 + d2) * 19683 + v[3] * 729 + v[4] * 27 + v[5];
  return 0;
}

extern "C" int nv_unpack_call(int32_t packed, char* call) {
  // As unsigned, a negative value becomes huge and fails the same range test.
  const uint32_t n = static_cast<uint32_t>(packed);
  if (!call || n > NV_CALL_PACKED_MAX) return -1;
  // Undo the mixed radix from the right: three base-27 suffix digits, then 10, 36 and 37.
  const uint32_t d5 = n % 27, d4 = (n / 27) % 27, d3 = (n / 729) % 27, b = n / 19683;
  const uint32_t d2 = b % 10, d1 = (b / 10) % 36, d0 = b / 360;
  call[0] = d0 == 0    ? ' '
            : d0 <= 26 ? static_cast<char>('A' + d0 - 1)
                       : static_cast<char>('0' + d0 - 27);
  call[1] = d1 <= 25 ? static_cast<char>('A' + d1) : static_cast<char>('0' + d1 - 26);
  call[2] = static_cast<char>('0' + d2);
  const uint32_t suffix[3] = {d3, d4, d5};
  // Packing checks each suffix position alone, so " K1A B" packs but is reported here as
  // malformed.
  bool blank_seen = false, well_formed = true;
  for (int k = 0; k < 3; ++k) {
    call[3 + k] = suffix[k] == 0 ? ' ' : static_cast<char>('A' + suffix[k] - 1);
    if (suffix[k] == 0)
      blank_seen = true;
    else if (blank_seen)
      well_formed = false;
  }
  call[6] = '\0';
  return well_formed ? 0 : -1;
}

extern "C" int nv_normalize_call(const char* text, char* call) {
  if (!text || !call) return -1;
  while (*text == ' ') ++text;
  char word[8];
  int len = 0;
  while (text[len] != '\0' && text[len] != ' ') {
    // Tested before the store, so word never takes more than seven characters.
    if (len == 7) return -1;  // eight or more characters
    word[len] = to_upper(text[len]);
    ++len;
  }
  if (len == 0) return -1;
  bool shift;
  // Too short to have an index 2, so word[2] must not be read.
  if (len <= 2) {
    shift = true;
  } else if (is_digit(word[2])) {
    // Unshifted text has six places.
    if (len == 7) return -1;
    shift = false;
  } else {
    // The leading blank leaves room for only five characters.
    if (len >= 6) return -1;
    shift = true;
  }
  char out[7];
  std::memset(out, ' ', 6);
  std::memcpy(out + (shift ? 1 : 0), word, static_cast<size_t>(len));
  out[6] = '\0';
  // The text has been read completely by now, so call may overlap it. It is written even when
  // packing then fails.
  std::memcpy(call, out, 7);
  int32_t packed = 0;
  return nv_pack_call(call, &packed);
}

extern "C" int nv_call_plausible(const char* c) {
  if (!c) return 0;
  // It also keeps c[1] from being NUL, which strchr below would match.
  for (int k = 0; k < 4; ++k)  // a text this short is no callsign
    if (c[k] == '\0') return 0;
  if (c[3] == ' ') return 0;  // no suffix letter
  // A leading blank means a one-character prefix, as in " K1ABC".
  if (c[0] == ' ') return std::strchr("BFGIKMNRW", c[1]) ? 1 : 0;
  if (c[0] == 'Q') return 0;
  if (is_digit(c[0])) {
    if (c[0] == '0') return 0;
    if (c[0] == '1') return c[1] == 'A' ? 1 : 0;
    return is_digit(c[1]) ? 0 : 1;
  }
  // Two letters pass without a table lookup; only letter-and-digit prefixes are checked against
  // the list.
  if (!is_digit(c[1])) return 1;
  return listed_prefix(c[0], c[1]) ? 1 : 0;
}
