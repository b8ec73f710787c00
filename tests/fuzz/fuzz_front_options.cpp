// The option scan of kerrad and nolvad (built once for each) on arbitrary
// command lines: never a crash; it either lets the run go on with a path,
// or ends it with status 0 (-h, -v, -V) or 2.
#include <unistd.h>

#include "frontend/nolvad.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nv_fuzz::enter_empty_folder();
  nv_fuzz::command_line cl;
  if (!cl.parse(NV_PROGRAM, data, size)) return 0;
  nv_front front;
  const int rc = nv_front_parse(cl.argc(), cl.argv(), &front);
  nv_fuzz::require(rc == -1 || rc == 0 || rc == 2);
  if (rc == -1) {
    nv_fuzz::require(front.path != nullptr && front.stamp[6] == '\0');
    nv_fuzz::require(front.known_count >= 0 && front.known_count <= NV_KNOWN_MAX);
    nv_fuzz::require(front.params.list_depth >= 1);
  }
  return 0;
}
