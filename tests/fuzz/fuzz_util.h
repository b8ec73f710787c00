// Helpers of the fuzz targets: the input as a file, and the input as a
// command line.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nv_fuzz {

// The input bytes as an anonymous in-memory file; path() names it for
// fopen. The file is gone when the object is.
class mem_file {
 public:
  mem_file(const uint8_t* data, size_t size) {
    fd_ = memfd_create("nv_fuzz", 0);
    if (fd_ < 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
  }
  ~mem_file() { close(fd_); }
  mem_file(const mem_file&) = delete;
  mem_file& operator=(const mem_file&) = delete;
  const char* path() const { return path_; }

 private:
  int fd_ = -1;
  char path_[64] = {};
};

// The input cut at NUL bytes into the words of a command line behind
// `program`. At most 64 words are taken. Returns false (input skipped) when
// a word holds a '/': a word may become a file name, and the option scans
// are to read nothing but what the fuzzer wrote (the targets run in an
// empty folder, so every other name fails to open).
class command_line {
 public:
  bool parse(const char* program, const uint8_t* data, size_t size) {
    words_.assign(1, program);
    std::string w;
    for (size_t k = 0; k <= size && words_.size() < 65; ++k) {
      if (k == size || data[k] == 0) {
        if (w.find('/') != std::string::npos) return false;
        words_.push_back(w);
        w.clear();
      } else {
        w.push_back(static_cast<char>(data[k]));
      }
    }
    argv_.clear();
    for (auto& s : words_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    return true;
  }
  int argc() const { return static_cast<int>(argv_.size()) - 1; }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// Moves the process into a new empty folder (once), so that names the
// fuzzer makes up open nothing.
inline void enter_empty_folder() {
  static bool done = false;
  if (done) return;
  char dir[] = "/tmp/nv_fuzz_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
  done = true;
}

// Ends the run as a finding when `ok` is false.
inline void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace nv_fuzz
