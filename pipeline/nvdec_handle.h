// The decoder handle of nvdec.h as the family being built lays it out. Only
// the code of one family build includes it; everyone else holds a pointer.
#pragma once

#include "pipeline/nvdec.h"
#include "pipeline/nvfamily.h"
#if NV_FAMILY_OPERA
#include "opera/nvcdeep.h"
#endif

#ifndef NV_FAMILY_NS
#error "the decoder handle is built with NV_FAMILY_OPERA=1 or NV_FAMILY_NOLVA=1"
#endif

namespace NV_FAMILY_NS {

// A new handle is all zero apart from `protocols`.
struct nvdec {
  int protocols;                      // families this decoder may decode, fixed at creation
  char calls[NVDEC_MAX_KNOWN][12];    // texts of the accepted known callsigns
  int call_count;                     // texts in `calls`
#if NV_FAMILY_OPERA
  nvc_known known[NVDEC_MAX_KNOWN];   // deep-search entries of the accepted callsigns
  int known_count;                    // entries in `known`
#endif
  double* samples;                    // conversion buffer, grown as needed
  int capacity;                       // doubles `samples` can hold
  char error[NVDEC_ERROR_LEN];        // last error, empty after a successful call
};

}  // namespace NV_FAMILY_NS
