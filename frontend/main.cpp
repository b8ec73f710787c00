/*
 * Runs nv_front_main and lets nv_stdout_status turn its result into the exit status.
 */
#include "frontend/nolvad.h"
#include "common/nvout.h"

int main(int argc, char** argv) {
  return nv_stdout_status(NV_PROGRAM, nv_front_main(argc, argv));
}
