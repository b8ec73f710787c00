#include "pipeline/nvpass.h"

int run_nolva(const nv_baseband*, const nv_specgram*, const nv_params*, int, double, nv_spot*,
              int count, int) {
  return count;
}
