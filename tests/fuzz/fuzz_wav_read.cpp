// wav_read on arbitrary file bytes: never a crash, a leak or an
// out-of-bounds access; a success holds `count` samples in [-1, +1) and the
// format facts it accepts, a failure leaves the record zero.
#include <cmath>

#include "common/wavread.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nv_fuzz::mem_file file(data, size);
  wav_data wav;
  const int rc = wav_read(file.path(), &wav);
  if (rc == 0) {
    nv_fuzz::require(wav.samples && wav.count > 0 && wav.channels >= 1);
    nv_fuzz::require(wav.bits == 8 || wav.bits == 16 || wav.bits == 24 || wav.bits == 32);
    for (int32_t k = 0; k < wav.count; ++k)
      nv_fuzz::require(wav.samples[k] >= -1.0 && wav.samples[k] < 1.0);
  } else {
    nv_fuzz::require(rc == -1 && !wav.samples && wav.count == 0 && wav.rate == 0 &&
                     wav.channels == 0 && wav.bits == 0);
  }
  wav_free(&wav);
  return 0;
}
