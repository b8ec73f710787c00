// The C names of one family build's entry points (nvpipe.h), each calling the
// same function of the family's namespace.
#include "pipeline/nvfamily.h"

#ifndef NV_FAMILY_NS
#error "build the C interface with NV_FAMILY_OPERA=1 or NV_FAMILY_NOLVA=1"
#endif

// Exports the decoder's entry points under unmangled C names, so that C code can link to them.
// Each wrapper hands its arguments on unchanged and returns the callee's int as it comes, with no
// state or checks of its own. Every family build defines these same global names, so two builds
// cannot be linked statically into one program.
extern "C" int nv_decode_real(const double* samples, long count, int rate, const nv_params* params,
                              nv_spot* spots, int capacity) {
  // The namespace qualifier is essential: a bare nv_decode_real would name this wrapper and
  // recurse without end.
  return NV_FAMILY_NS::nv_decode_real(samples, count, rate, params, spots, capacity);
}

extern "C" int nv_decode_iq(const double* i, const double* q, long count, int rate,
                            const nv_params* params, nv_spot* spots, int capacity) {
  return NV_FAMILY_NS::nv_decode_iq(i, q, count, rate, params, spots, capacity);
}

extern "C" int nv_decode_wide(const double* i, const double* q, long count, int rate,
                              const nv_params* params, double sigma, int max_freqs, nv_spot* spots,
                              int capacity) {
  return NV_FAMILY_NS::nv_decode_wide(i, q, count, rate, params, sigma, max_freqs, spots,
                                      capacity);
}

extern "C" int nv_window_geometry(const nv_params* params, int rate, nv_window_plan* plan) {
  return NV_FAMILY_NS::nv_window_geometry(params, rate, plan);
}

extern "C" int nv_decode_windows(long count, int rate, int iq, const nv_params* params,
                                 const nv_window_io* io, int window_capacity, nv_spot_list* out) {
  // Unlike the calls above, this one passes no sample pointers, and results go through out, not a
  // spots array with its capacity.
  return NV_FAMILY_NS::nv_decode_windows(count, rate, iq, params, io, window_capacity, out);
}
