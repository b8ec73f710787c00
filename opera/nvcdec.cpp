#include "opera/nvcdec.h"

extern "C" {

static void score_row(const float*, int, float*, float*, float*) {}

double nvc_frame_metric(const float*) {
  return 0;
}

const nv_code_ops nvc_code_ops = {score_row, nvc_frame_metric};

const unsigned char NVC_TWINS[NVC_TWIN_ROWS][9] = {};

int nvc_check_frame(const nvc_frame*, char*, uint32_t*) {
  return -1;
}
int nvc_list_frames(const float*, int, nvc_frame*) {
  return 0;
}
int nvc_decode_soft(const float*, int, char*, uint32_t*, nvc_decode_info*) {
  return -1;
}
double nvc_twin_margin(const float*, const nvc_frame*, int, char* twin_call) {
  if (twin_call) twin_call[0] = '\0';
  return 1e30;
}

}  // extern "C"
