// wavread: RIFF/WAVE integer PCM into one double per sample frame.
#include "common/wavread.h"

#include <cstdlib>
#include <cstring>

extern "C" int wav_read(const char* path, wav_data* wav) {
  (void)path;
  if (wav) std::memset(wav, 0, sizeof *wav);
  return -1;
}

extern "C" void wav_free(wav_data* wav) {
  if (!wav) return;
  std::free(wav->samples);
  wav->samples = nullptr;
  wav->count = 0;
}
