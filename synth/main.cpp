#include "synth/nvscli.h"

int main(int argc, char** argv) {
  return nvs_main(argc, argv);
}
