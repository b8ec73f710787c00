// nv_check on arbitrary message bits of both frame types: never a crash or
// a write past its 7-byte outputs; an accepted message gives a callsign
// without surrounding blanks and, for NOLVA-L, a locator of 4 or 6
// characters that packs.
#include <cstring>

#include "fuzz_util.h"
#include "nolva/nolva.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int type = (data[0] & 1) ? NV_NOLVA_L : NV_NOLVA_S;
  const int k = nv_kbits(type);
  uint8_t bits[LDPC_MAX_N] = {};
  for (int b = 0; b < k; ++b) {
    // One bit per input bit, from byte 1 on.
    const size_t at = 1 + static_cast<size_t>(b) / 8;
    bits[b] = at < size ? (data[at] >> (b % 8)) & 1 : 0;
  }
  char call[8], loc[8];
  std::memset(call, 'x', sizeof call);
  std::memset(loc, 'x', sizeof loc);
  const int rc = nv_check(type, bits, call, loc);
  nv_fuzz::require(rc == 0 || rc == -1);
  nv_fuzz::require(call[7] == 'x' && loc[7] == 'x');
  if (rc == 0) {
    const size_t n = std::strlen(call);
    nv_fuzz::require(n >= 1 && n <= 6 && call[0] != ' ' && call[n - 1] != ' ');
    if (type == NV_NOLVA_S) {
      nv_fuzz::require(loc[0] == '\0');
    } else {
      const size_t m = std::strlen(loc);
      int32_t packed;
      nv_fuzz::require((m == 4 || m == 6) && nv_pack_loc(loc, &packed) == 0);
    }
  }
  return 0;
}
