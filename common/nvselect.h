// nvselect: exact order statistics of long arrays, found among the few
// values of a bracket. Internal (C++).
#pragma once

#include <algorithm>
#include <cstddef>

// Element k of the ascending order of v[0 .. n) when it lies in [lo, hi]:
// one pass counts the values below and inside the bracket (no branches, no
// stores), and only then a second gathers those inside into `in` (room for
// n) for the selection, which runs on these alone. False, with *out
// untouched, when the element lies outside the bracket or anything is
// unordered (NaN); the element is then to be found another way. When true,
// *out is the same value a selection over the whole array gives.
template <class T>
bool nv_select_in_bracket(const T* v, std::size_t n, std::size_t k, T lo, T hi, T* in, T* out) {
  std::size_t below = 0, upto = 0, above = 0;
  for (std::size_t t = 0; t < n; ++t) {
    below += v[t] < lo;
    upto += v[t] <= hi;
    above += v[t] > hi;
  }
  if (upto + above != n || k < below || k >= upto) return false;
  std::size_t inside = 0;
  for (std::size_t t = 0; t < n; ++t) {
    in[inside] = v[t];
    inside += static_cast<std::size_t>(v[t] >= lo) & static_cast<std::size_t>(v[t] <= hi);
  }
  std::nth_element(in, in + (k - below), in + inside);
  *out = in[k - below];
  return true;
}
