#include "frontend/nolvad.h"

int main(int argc, char** argv) {
  return nv_front_main(argc, argv);
}
