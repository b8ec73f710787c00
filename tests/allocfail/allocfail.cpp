/*
 * Repeats a call with a different allocation failing each time and judges how each run ended. The
 * sweep takes a clean run as its baseline, picks the failing positions and passes each outcome to
 * a judge, which answers with an empty string when the ending is acceptable. Programs and readers
 * run with their output descriptors pointed at temporary files, so that text can be judged too.
 * That redirection affects the whole process and must be undone before the outcome is returned.
 */
#include "allocfail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace allocfail {
namespace {

constexpr long kEveryUpTo = 150;  // below this every n is tried
constexpr long kSpread = 60;      // n's tried beyond it in a sampled sweep

// The n's to try for a run of `total` allocations.
std::vector<long> trials(long total) {
  std::vector<long> n;
  const bool every = std::getenv("NV_ALLOCFAIL_EVERY") != nullptr;
  for (long k = 1; k <= total; ++k) {
    if (every || k <= kEveryUpTo) {
      n.push_back(k);
    } else {
      // Rounding the step up keeps the sampled part within kSpread tries, the last allocation
      // included. For total = 1000 the step is 850 / 60 + 1 = 15, giving 165, 180, ... 990 and
      // then 1000.
      const long step = (total - kEveryUpTo) / kSpread + 1;
      if ((k - kEveryUpTo) % step == 0 || k == total) n.push_back(k);
    }
  }
  return n;
}

std::string slurp(int fd) {
  std::string t;
  // Writing through the duplicated descriptor moved the shared file offset to the end, so it has
  // to be rewound before reading.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) t.append(buf, static_cast<size_t>(n));
  return t;
}

// The spot lines without their SNR column (the second).
std::string without_snr(const std::string& lines) {
  std::string t;
  size_t from = 0;
  while (from < lines.size()) {
    size_t end = lines.find('\n', from);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(from, end - from);
    // blank ends the first column, a starts the second and b ends it, so "x -10 y" becomes "x y".
    // A line with fewer than three columns has no b and is kept whole.
    const size_t blank = line.find(' ');
    const size_t a = line.find_first_not_of(' ', blank);
    const size_t b = a == std::string::npos ? a : line.find(' ', a);
    t += (b == std::string::npos ? line : line.substr(0, blank) + line.substr(b)) + "\n";
    from = end + 1;
  }
  return t;
}

}  // namespace

void sweep(const char* what, const std::function<outcome(long)>& run,
           const std::function<std::string(const outcome&, const outcome&)>& proper) {
  (void)run(0);  // lazily made tables and FFTW's planner settle first
  // Taken after the warm-up run, so memory that lasts for the life of the process is not mistaken
  // for a leak.
  const long live0 = failalloc::live();
  const outcome clean = run(0);
  const long total = clean.allocations;
  ASSERT_EQ(failalloc::live(), live0) << what << ": the clean run leaks";
  ASSERT_GT(total, 0) << what;
  int failures = 0;
  for (long n : trials(total)) {
    // Measured anew for each run, so memory kept by one failing run is not blamed on the next.
    const long before = failalloc::live();
    const outcome got = run(n);
    const std::string wrong = proper(clean, got);
    EXPECT_EQ(wrong, "") << what << ": allocation " << n << " of " << total << " failed";
    EXPECT_EQ(failalloc::live(), before)
        << what << ": allocation " << n << " of " << total << " failed, and memory was kept";
    if (!wrong.empty() || failalloc::live() != before) {
      // Five bad runs end the sweep, which keeps a systematic fault from flooding the log.
      if (++failures >= 5) break;
    }
  }
  std::printf("%s: %ld allocations, %zu failing runs\n", what, total, trials(total).size());
}

void sweep_spots(const char* what, const std::function<int(nv_spot*, int)>& decode,
                 const std::function<std::string(const outcome&, const outcome&)>& proper) {
  sweep(
      what,
      [&](long n) {
        nv_spot spots[8];
        outcome o;
        // Only the decode is armed. The text is built afterwards, so its own allocations neither
        // count nor fail, and an rc of -1 yields empty text.
        o.rc = armed(n, &o.allocations, [&] { return decode(spots, 8); });
        o.out = spots_text(spots, o.rc);
        return o;
      },
      proper);
}

std::string lib_proper(const outcome& clean, const outcome& got) {
  if (got.rc == -1) return "";
  if (got.rc == clean.rc && got.out == clean.out) return "";
  return "returned " + std::to_string(got.rc) + " [" + got.out + "] instead of -1 or " +
         std::to_string(clean.rc) + " [" + clean.out + "]";
}

std::string tiles_proper(const outcome& clean, const outcome& got) {
  if (got.rc == -1) return "";
  // Every spot must be one of the clean run's, in the same order.
  size_t at = 0, from = 0;
  while (from < got.out.size()) {
    const size_t end = got.out.find(';', from);
    const std::string spot = got.out.substr(from, end - from + 1);
    // Searching on from the last match enforces the order and stops one clean spot from matching
    // twice. Against a clean "A;B;C;", "A;C;" passes and "C;A;" does not.
    at = clean.out.find(spot, at);
    if (at == std::string::npos) return lib_proper(clean, got);
    at += spot.size();
    from = end + 1;
  }
  return "";
}

// Acceptable endings are tried one by one, the exact clean result first; whatever matches none is
// described in full.
std::string program_proper(const outcome& clean, const outcome& got, int allow) {
  if (got.rc == clean.rc && got.out == clean.out) return "";
  if ((allow & kSnrMayDiffer) && got.rc == clean.rc &&
      without_snr(got.out) == without_snr(clean.out))
    return "";
  if ((allow & kQuietSkip) && got.rc == 1 && got.out.empty()) return "";
  if ((allow & kListFails) && got.rc == 2 && got.out.empty() && !got.err.empty()) return "";
  // Empty output is a prefix of any text, which is why the status 0 case below also asks for
  // output that is not empty.
  const bool prefix = clean.out.compare(0, got.out.size(), got.out) == 0;
  const bool stand = (allow & kSpotsStand) && prefix;
  // A message that no spot was found would hide the memory failure as an ordinary result, so it is
  // refused unless tiles may be skipped.
  const bool nothing_found = got.err.find("spot found") != std::string::npos;
  if (got.rc == 1 && !got.err.empty() && (got.out.empty() || stand) &&
      (!nothing_found || (allow & kTilesSkip)))
    return "";
  if (got.rc == 0 && !got.out.empty() && stand) return "";
  return "status " + std::to_string(got.rc) + ", stdout [" + got.out + "], stderr [" + got.err +
         "] instead of status " + std::to_string(clean.rc) + ", stdout [" + clean.out + "]";
}

std::string spots_text(const nv_spot* s, int n) {
  std::string t;
  char line[128];
  for (int k = 0; k < n; ++k) {
    // Fixed decimals make the comparison blind to differences too small to print.
    std::snprintf(line, sizeof line, "%s %s %.3f %.2f %.1f;", s[k].call, s[k].locator, s[k].dt,
                  s[k].freq, s[k].snr);
    t += line;
  }
  return t;
}

std::string temp_path(const char* name) {
  // The process id keeps test processes running at the same time out of each other's files.
  return std::string(::testing::TempDir()) + "nv_allocfail_" + std::to_string(getpid()) + "_" +
         name;
}

outcome run_main(int (*main_fn)(int, char**), std::vector<std::string> args, long n) {
  std::vector<char*> argv;
  // The pointers lead into args, which is this function's own copy, so main may modify its
  // arguments and the next run still starts fresh.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Text still buffered from the test would otherwise be written into the capture file.
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string out_path = temp_path("stdout"), err_path = temp_path("stderr");
  const int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int saved_out = dup(1), saved_err = dup(2);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  outcome o;
  o.rc =
      armed(n, &o.allocations, [&] { return main_fn(static_cast<int>(args.size()), argv.data()); });
  // Flushed before the descriptors are restored, or the program's last output would go to the real
  // streams and be missing from the outcome.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  o.out = slurp(out_fd);
  o.err = slurp(err_fd);
  close(out_fd);
  close(err_fd);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return o;
}

outcome quiet(const std::function<outcome()>& f) {
  // Same order as in run_main, for standard error alone: flush, redirect, run, flush, restore,
  // read. Arming is left to f, so the work done here is not counted.
  std::fflush(stderr);
  const std::string err_path = temp_path("reader_err");
  const int err_fd = open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int saved = dup(2);
  dup2(err_fd, 2);
  outcome o = f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  o.err = slurp(err_fd);
  close(err_fd);
  unlink(err_path.c_str());
  return o;
}

}  // namespace allocfail
