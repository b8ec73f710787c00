// nvc_check_frame on arbitrary group indices (any byte value), and on the
// frames of arbitrary packed values with arbitrary bits flipped: never a
// crash; an accepted frame is exactly the frame of the value it reports.
#include <cstring>

#include "common/nvcall.h"
#include "fuzz_util.h"
#include "opera/nvcdec.h"
#include "opera/nvcenc.h"

namespace {

// The group indices of the frame that carries `value`.
void frame_of(uint32_t value, nvc_frame* f) {
  unsigned char vec[NVC_VECTOR_BITS];
  nvc_build_vector(value, vec);
  for (int g = 0; g < NVC_GROUPS; ++g) {
    int k = 0;
    for (int b = 0; b < 3; ++b) k = 2 * k + ((vec[3 * g + b] ^ NVC_PSEUDO[3 * g + b]) & 1);
    f->groups[g] = static_cast<unsigned char>(k);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  nvc_frame frame{};
  bool built = false;
  uint32_t built_value = 0;
  if (data[0] & 1) {
    // A valid frame of bytes 1-4 taken as a value, then bytes 5 ... as the
    // positions (mod 51) of bits to flip.
    if (size < 5) return 0;
    uint32_t v;
    std::memcpy(&v, data + 1, 4);
    built_value = v % (NV_CALL_PACKED_MAX + 1u);
    frame_of(built_value, &frame);
    built = size == 5;
    for (size_t k = 5; k < size; ++k) {
      const int pos = data[k] % NVC_VECTOR_BITS;
      frame.groups[pos / 3] ^= static_cast<unsigned char>(4 >> (pos % 3));
    }
  } else {
    for (int g = 0; g < NVC_GROUPS; ++g)
      frame.groups[g] = 1 + static_cast<size_t>(g) < size ? data[1 + g] : 0;
  }
  char call[8];
  std::memset(call, 'x', sizeof call);
  uint32_t value = 0xFFFFFFFFu;
  const int rc = nvc_check_frame(&frame, call, &value);
  nv_fuzz::require(rc == 0 || rc == -1);
  nv_fuzz::require(call[7] == 'x');
  if (rc == 0) {
    nv_fuzz::require(value <= NV_CALL_PACKED_MAX && call[6] == '\0');
    char expect[7];
    nv_fuzz::require(nv_unpack_call(static_cast<int32_t>(value), expect) == 0);
    nv_fuzz::require(std::memcmp(expect, call, 7) == 0);
    nvc_frame again{};
    frame_of(value, &again);
    nv_fuzz::require(std::memcmp(again.groups, frame.groups, NVC_GROUPS) == 0);
  }
  if (built) {
    char expect[7];
    const bool unpacks = nv_unpack_call(static_cast<int32_t>(built_value), expect) == 0;
    nv_fuzz::require((rc == 0) == unpacks);
    nv_fuzz::require(rc != 0 || value == built_value);
  }
  return 0;
}
