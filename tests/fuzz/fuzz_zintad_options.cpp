// zintad's command line on arbitrary words: never a crash; every run ends
// with status 0 (-h, -v, -V), 1 (the named file cannot be read: the target
// runs in an empty folder) or 2 (a command-line error).
#include "fuzz_util.h"
#include "pi4/zintad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nv_fuzz::enter_empty_folder();
  nv_fuzz::command_line cl;
  if (!cl.parse("zintad", data, size)) return 0;
  const int rc = zintad_main(cl.argc(), cl.argv());
  nv_fuzz::require(rc == 0 || rc == 1 || rc == 2);
  return 0;
}
