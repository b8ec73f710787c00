// What the decoding benches share: random callsigns and locators the
// decoders accept, trial seeds, running a program for its spot lines and
// reading them, and trials on several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "common/nvcall.h"
#include "synth/nvsrng.h"

namespace nv_bench {

// A random callsign that the decoders accept without -P.
inline std::string random_call(nvs_rng::splitmix& r) {
  static const char* prefixes[] = {"K",  "W",  "N",  "G",  "M",  "F",  "I",  "DL", "PA", "ON", "OH",
                                   "SM", "LA", "OZ", "EA", "VK", "ZL", "JA", "VE", "HB", "OE"};
  for (;;) {
    std::string c = prefixes[r.next() % (sizeof prefixes / sizeof *prefixes)];
    c += static_cast<char>('0' + r.next() % 10);
    const int n = 1 + static_cast<int>(r.next() % 3);
    for (int i = 0; i < n; ++i) c += static_cast<char>('A' + r.next() % 26);
    char norm[7];
    if (nv_normalize_call(c.c_str(), norm) == 0 && nv_call_plausible(norm)) return c;
  }
}

inline std::string random_locator(nvs_rng::splitmix& r) {
  std::string l;
  l += static_cast<char>('A' + r.next() % 18);
  l += static_cast<char>('A' + r.next() % 18);
  l += static_cast<char>('0' + r.next() % 10);
  l += static_cast<char>('0' + r.next() % 10);
  if (r.next() & 1) {
    l += static_cast<char>('A' + r.next() % 24);
    l += static_cast<char>('A' + r.next() % 24);
  }
  return l;
}

// The callsign as kerrad and nolvad print it: normalised, without blanks.
inline std::string trimmed_call(const std::string& call) {
  char norm[7];
  if (nv_normalize_call(call.c_str(), norm) != 0) return call;
  std::string s = norm;
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// A spot line of any of the three programs.
struct spot {
  double snr = 0, dt = 0, df = 0;
  std::string call, locator;
};

inline bool parse_spot(const char* line, spot& s) {
  char stamp[16];
  if (std::sscanf(line, "%15s %lf %lf %lf", stamp, &s.snr, &s.dt, &s.df) != 4) return false;
  const char* colon = std::strstr(line, " : ");
  if (!colon) return false;
  std::string rest(colon + 3);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  if (rest.size() > 2 && rest.compare(rest.size() - 2, 2, " *") == 0) rest.resize(rest.size() - 2);
  const std::size_t sp = rest.find(' ');
  s.call = rest.substr(0, sp);
  if (sp != std::string::npos) s.locator = rest.substr(sp + 1);
  return true;
}

// Runs a command and returns its standard output lines; false when it could
// not be started or ended abnormally (exit status above 1).
inline bool run_lines(const std::string& cmd, std::vector<std::string>& lines) {
  lines.clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
  const int st = pclose(p);
  return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) <= 1;
}

// A seed from two numbers (a trial's configuration and its number).
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  nvs_rng::splitmix m{a * 0x9E3779B97F4A7C15ull ^ (b + 0x7F4A7C159E3779B9ull)};
  m.next();
  return m.next();
}

// Runs fn(k, worker) for k = 0 ... n-1 on `jobs` threads.
template <class F>
void parallel(int n, int jobs, F&& fn) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < jobs; ++w)
    pool.emplace_back([&, w] {
      for (int k; (k = next.fetch_add(1)) < n;) fn(k, w);
    });
  for (std::thread& t : pool) t.join();
}

}  // namespace nv_bench
