// What a piece of a test writes: runs a function with standard output and
// standard error caught in temporary files and returns both with its result.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace nv_test_support {

struct result {
  int rc;
  std::string out, err;
};

// The whole of a temporary file written so far.
inline std::string slurp(FILE* f) {
  std::string s;
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

// Runs `body` with standard output and standard error caught in files.
inline result capture(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* fo = std::tmpfile();
  FILE* fe = std::tmpfile();
  const int so = dup(1), se = dup(2);
  dup2(fileno(fo), 1);
  dup2(fileno(fe), 2);
  const int rc = body();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(so, 1);
  dup2(se, 2);
  close(so);
  close(se);
  result r{rc, slurp(fo), slurp(fe)};
  std::fclose(fo);
  std::fclose(fe);
  return r;
}

}  // namespace nv_test_support
