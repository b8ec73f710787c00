// zintad: PI4 decoder program entry.
#include "pi4/zintad.h"
#include "common/nvout.h"

int main(int argc, char** argv) {
  return nv_stdout_status("zintad", zintad_main(argc, argv));
}
