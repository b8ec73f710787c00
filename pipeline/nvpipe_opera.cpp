#include "pipeline/nvpass.h"

int run_classic(const nv_baseband*, const nv_specgram*, const nv_params*, double, double, double,
                nv_spot*, int) {
  return 0;
}
