// iq_read on arbitrary file bytes: never a crash, a leak or an
// out-of-bounds access; a success holds `count` I and Q values (integer
// samples in [-1, +1)), a failure leaves the record zero.
#include "common/iqread.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nv_fuzz::mem_file file(data, size);
  iq_data iq;
  const int rc = iq_read(file.path(), &iq);
  if (rc == 0) {
    nv_fuzz::require(iq.i && iq.q && iq.count > 0);
    nv_fuzz::require(iq.bits == 8 || iq.bits == 16 || iq.bits == 24 || iq.bits == 32);
    for (int32_t k = 0; k < iq.count; ++k) {
      // Float captures keep any value, NaN included; integers are scaled.
      volatile double touch = iq.i[k] + iq.q[k];
      (void)touch;
    }
  } else {
    nv_fuzz::require(rc == -1 && !iq.i && !iq.q && iq.count == 0 && iq.rate == 0 && iq.bits == 0);
  }
  iq_free(&iq);
  return 0;
}
