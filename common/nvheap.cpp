#include "common/nvheap.h"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

extern "C" void nv_keep_freed_memory(void) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_MAX, 0);             // large blocks from the heap, not mapped one by one
  mallopt(M_TRIM_THRESHOLD, 1 << 30);  // freed memory stays for the next window
#endif
}
