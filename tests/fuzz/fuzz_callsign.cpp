// The callsign codec on arbitrary text and arbitrary packed values:
// normalise, pack, unpack and the plausibility test never read or write
// past their buffers, and what normalises packs and unpacks to itself.
#include <cstring>
#include <vector>

#include "common/nvcall.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');

  char call[7];
  std::memset(call, 'x', sizeof call);
  if (nv_normalize_call(text.data(), call) == 0) {
    nv_fuzz::require(call[6] == '\0');
    int32_t packed = -1;
    nv_fuzz::require(nv_pack_call(call, &packed) == 0);
    nv_fuzz::require(packed >= 0 && packed <= NV_CALL_PACKED_MAX);
    char back[7];
    const int rc = nv_unpack_call(packed, back);
    nv_fuzz::require(std::memcmp(back, call, 7) == 0);
    // A suffix with a letter behind a blank packs but is not well formed.
    nv_fuzz::require(rc == 0 || rc == -1);
    const int plausible = nv_call_plausible(call);
    nv_fuzz::require(plausible == 0 || plausible == 1);
  }

  // The first four bytes as a packed value.
  if (size >= 4) {
    int32_t value;
    std::memcpy(&value, data, 4);
    char out[8];
    std::memset(out, 'x', sizeof out);
    const int rc = nv_unpack_call(value, out);
    nv_fuzz::require(out[7] == 'x');
    if (static_cast<uint32_t>(value) > NV_CALL_PACKED_MAX) {
      nv_fuzz::require(rc == -1 && out[0] == 'x');
    } else {
      nv_fuzz::require(out[6] == '\0');
      int32_t again = -1;
      nv_fuzz::require(nv_pack_call(out, &again) == 0 && again == value);
      const int plausible = nv_call_plausible(out);
      nv_fuzz::require(plausible == 0 || plausible == 1);
    }
  }
  return 0;
}
