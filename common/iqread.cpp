// iqread: two-channel RIFF/RF64 I/Q captures into two arrays of doubles.
#include "common/iqread.h"

#include <cstdlib>
#include <cstring>

extern "C" int iq_read(const char* path, iq_data* iq) {
  (void)path;
  if (iq) std::memset(iq, 0, sizeof *iq);
  return -1;
}

extern "C" void iq_free(iq_data* iq) {
  if (!iq) return;
  std::free(iq->i);
  std::free(iq->q);
  iq->i = nullptr;
  iq->q = nullptr;
  iq->count = 0;
}

extern "C" double pcm_value(const unsigned char* bytes, int bits) {
  (void)bytes;
  (void)bits;
  return 0.0;
}
