// outfile: an output that appears under its name only when it is complete.
// A regular file (or a name not yet taken) is written to a new temporary
// file in the same folder, which replaces the target when it is complete;
// a failed or interrupted write removes that temporary file and nothing
// else. A device, a FIFO or a socket is written in place, and "-" is
// standard output: nothing is created, renamed or removed there.
#pragma once

#include <cstdio>
#include <string>

namespace nvs_out {

class file {
 public:
  file() = default;
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  // Discards what has not been committed.
  ~file() { discard(); }

  // Opens `path` for writing as above. 0, or -1 with error() set.
  int open(const char* path);

  // The stream to write to; null before open or after commit / discard.
  std::FILE* get() const { return fp_; }

  // Flushes and closes the stream (standard output is flushed only); a
  // temporary file then takes the target's name. 0, or -1 with error() set
  // (a temporary file is then removed).
  int commit();

  // Closes the stream and removes the temporary file, if any.
  void discard();

  // errno of the operation that failed.
  int error() const { return error_; }

 private:
  int fail();

  std::FILE* fp_ = nullptr;
  bool is_stdout_ = false;
  std::string temp_;    // the temporary file while it exists
  std::string target_;  // the name it takes on commit
  int error_ = 0;
};

}  // namespace nvs_out
