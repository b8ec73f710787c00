/* Preloaded into simulators that seed their random numbers from the system
   (getrandom, getentropy): the bytes come from NV_ENTROPY_SEED instead, so a
   recording made with them follows from its seed. */
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

static uint64_t state;
static int ready;

static uint64_t next(void) {
  if (!ready) {
    const char* s = getenv("NV_ENTROPY_SEED");
    state = s ? strtoull(s, NULL, 10) : 1;
    ready = 1;
  }
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

ssize_t getrandom(void* buf, size_t len, unsigned int flags) {
  (void)flags;
  unsigned char* p = (unsigned char*)buf;
  for (size_t i = 0; i < len; ++i) p[i] = (unsigned char)next();
  return (ssize_t)len;
}

int getentropy(void* buf, size_t len) {
  getrandom(buf, len, 0);
  return 0;
}
