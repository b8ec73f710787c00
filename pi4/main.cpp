// zintad: PI4 decoder program entry.
#include "pi4/zintad.h"

int main(int argc, char** argv) {
  return zintad_main(argc, argv);
}
