/*
 * Passes the status of nvs_main through nv_stdout_status to the system.
 */
#include "synth/nvscli.h"
#include "common/nvout.h"

int main(int argc, char** argv) {
  return nv_stdout_status("nvsynth", nvs_main(argc, argv));
}
