// Random plausible callsigns for the OPERA benchmarks.
#pragma once

#include <random>
#include <string>

#include "common/nvcall.h"

namespace opera_bench {

// A random callsign that normalises, packs and passes the plausibility test.
inline std::string random_call(std::mt19937_64& rng) {
  static const char* prefixes[] = {"K",  "W",  "N",  "G",  "M",  "F",  "I",  "DL", "PA", "ON", "OH",
                                   "SM", "LA", "OZ", "EA", "VK", "ZL", "JA", "VE", "HB", "OE"};
  for (;;) {
    std::string c = prefixes[rng() % (sizeof prefixes / sizeof *prefixes)];
    c += static_cast<char>('0' + rng() % 10);
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) c += static_cast<char>('A' + rng() % 26);
    char norm[7];
    if (nv_normalize_call(c.c_str(), norm) == 0 && nv_call_plausible(norm)) return c;
  }
}

}  // namespace opera_bench
