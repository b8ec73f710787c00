// The C names of one family build's decoder for host programs (nvdec.h),
// each calling the same function of the family's namespace. The C handle
// type is the family's record seen from outside.
#include "pipeline/nvdec_handle.h"

namespace {

NV_FAMILY_NS::nvdec* own(nvdec* dec) {
  return reinterpret_cast<NV_FAMILY_NS::nvdec*>(dec);
}

}  // namespace

extern "C" nvdec* nvdec_create(int protocols) {
  return reinterpret_cast<nvdec*>(NV_FAMILY_NS::nvdec_create(protocols));
}

extern "C" void nvdec_destroy(nvdec* dec) {
  NV_FAMILY_NS::nvdec_destroy(own(dec));
}

extern "C" int nvdec_set_known(nvdec* dec, const char* text) {
  return NV_FAMILY_NS::nvdec_set_known(own(dec), text);
}

extern "C" int nvdec_decode(nvdec* dec, const float* samples, int count, int rate,
                            const nvdec_settings* settings, nvdec_spot* spots, int capacity) {
  return NV_FAMILY_NS::nvdec_decode(own(dec), samples, count, rate, settings, spots, capacity);
}

extern "C" int nvdec_decode_recent(nvdec* dec, const float* samples, int count, int rate,
                                   const nvdec_settings* settings, double recent,
                                   nvdec_spot* spots, int capacity) {
  return NV_FAMILY_NS::nvdec_decode_recent(own(dec), samples, count, rate, settings, recent, spots,
                                           capacity);
}

extern "C" const char* nvdec_error(const nvdec* dec) {
  return NV_FAMILY_NS::nvdec_error(reinterpret_cast<const NV_FAMILY_NS::nvdec*>(dec));
}
