// nv_pi4_message on arbitrary eight-character texts (not NUL-terminated
// when eight characters are given, since only those are looked at): never a
// read past them or a write past the 12- and 7-byte outputs; the result
// says which output holds text.
#include <cstring>
#include <memory>

#include "fuzz_util.h"
#include "pi4/pi4pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t n = size < 8 ? size : 8;
  // Exactly the bytes looked at, plus a NUL only when fewer than eight.
  std::unique_ptr<char[]> text(new char[n < 8 ? n + 1 : 8]);
  std::memcpy(text.get(), data, n);
  if (n < 8) text[n] = '\0';
  std::unique_ptr<char[]> call(new char[12]), loc(new char[7]);
  std::memset(call.get(), 'x', 12);
  std::memset(loc.get(), 'x', 7);
  const int rc = nv_pi4_message(text.get(), call.get(), loc.get());
  nv_fuzz::require(rc >= 0 && rc <= 2);
  nv_fuzz::require(std::memchr(call.get(), '\0', 12) && std::memchr(loc.get(), '\0', 7));
  nv_fuzz::require((rc == 1) == (call[0] != '\0'));
  nv_fuzz::require((rc == 2) == (loc[0] != '\0'));
  if (rc == 2) nv_fuzz::require(std::strlen(loc.get()) == 4 || std::strlen(loc.get()) == 6);
  return 0;
}
