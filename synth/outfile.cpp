// outfile: temporary file and rename for regular files, in place otherwise.
#include "synth/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace nvs_out {

namespace {

// The file a name stands for: a symbolic link is followed, so the link
// stays and the file it points to is replaced.
std::string resolved(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (realpath(path, buf)) return buf;
  }
  return path;
}

}  // namespace

int file::fail() {
  error_ = errno;
  discard();
  return -1;
}

int file::open(const char* path) {
  discard();
  error_ = 0;
  if (std::strcmp(path, "-") == 0) {
    fp_ = stdout;
    is_stdout_ = true;
    return 0;
  }
  target_ = resolved(path);
  struct stat st;
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: written as it is, never created or truncated.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    fp_ = fdopen(fd, "wb");
    if (!fp_) {
      error_ = errno;
      ::close(fd);
      return -1;
    }
    return 0;
  }
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  int fd = -1;
  for (int n = 0; fd < 0 && n < 1000; ++n) {
    temp_ = (slash == std::string::npos ? std::string() : dir) + "." + base + "." +
            std::to_string(getpid()) + "." + std::to_string(n) + ".part";
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      temp_.clear();
      return fail();
    }
  }
  if (fd < 0) {
    temp_.clear();
    return fail();
  }
  // A file that is replaced keeps its permissions.
  if (!(exists && fchmod(fd, st.st_mode & 07777) != 0)) fp_ = fdopen(fd, "wb");
  if (!fp_) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return fail();
  }
  return 0;
}

int file::commit() {
  if (!fp_) return -1;
  if (is_stdout_) {
    fp_ = nullptr;
    is_stdout_ = false;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      error_ = errno ? errno : EIO;
      return -1;
    }
    return 0;
  }
  errno = 0;
  bool ok = std::fflush(fp_) == 0 && !std::ferror(fp_);
  int err = errno ? errno : EIO;
  if (std::fclose(fp_) != 0 && ok) {
    ok = false;
    err = errno ? errno : EIO;
  }
  fp_ = nullptr;
  if (ok && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error_ = err;
    discard();
    return -1;
  }
  temp_.clear();
  return 0;
}

void file::discard() {
  if (fp_ && !is_stdout_) std::fclose(fp_);
  fp_ = nullptr;
  is_stdout_ = false;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace nvs_out
