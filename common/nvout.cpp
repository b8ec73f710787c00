#include "common/nvout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" int nv_stdout_status(const char* prog, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (flushed && !std::ferror(stdout)) return status;
  // A write that failed earlier leaves the error flag, and its reason too
  // when data was left to flush.
  if (err)
    std::fprintf(stderr, "%s: failed to write standard output: %s\n", prog, std::strerror(err));
  else
    std::fprintf(stderr, "%s: failed to write standard output\n", prog);
  return 1;
}
