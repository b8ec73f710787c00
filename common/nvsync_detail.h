// nvsync_detail: constants and C-heap arrays shared by the sources of the
// keyed-frame signal code (chip map, candidate search, refinement, SNR).
// Internal (C++).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace nv_sync_detail {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Median of an exponentially distributed power = mean x ln 2.
constexpr double kLn2 = 0.6931472;
// Most score-map values the candidate statistics look at.
constexpr long long kScoreSamples = 200000;

struct c_free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using c_array = std::unique_ptr<T[], c_free>;

// Zeroed C-heap array of n elements (at least one); null when memory runs out.
template <class T>
c_array<T> c_alloc(std::size_t n) noexcept {
  if (n == 0) n = 1;
  return c_array<T>(static_cast<T*>(std::calloc(n, sizeof(T))));
}

}  // namespace nv_sync_detail
