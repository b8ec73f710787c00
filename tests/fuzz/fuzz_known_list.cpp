// The -c list parser on arbitrary text (built once for kerrad's table and
// once for nolvad's): never a crash or an access past the text; the count
// stays within the table, and a full table is the only failure.
#include <cstring>
#include <vector>

#include "frontend/nolvad.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  int count = 0;
  const int rc = add_known_text(text.data(), &count, "fuzz");
  nv_fuzz::require(rc == 0 || rc == -1);
  nv_fuzz::require(count >= 0 && count <= NV_KNOWN_MAX);
  nv_fuzz::require(rc == 0 || count == NV_KNOWN_MAX);
#if NV_FAMILY_NOLVA
  // nolvad keeps upper-case texts of at most 11 characters.
  const auto* table = static_cast<const char(*)[12]>(nv_known_table());
  for (int k = 0; k < count; ++k) {
    nv_fuzz::require(std::memchr(table[k], '\0', 12) != nullptr);
    nv_fuzz::require(std::strlen(table[k]) >= 1 && std::strlen(table[k]) <= 11);
  }
#endif
  return 0;
}
