// The code of pipeline/ and frontend/ is built once per frame family: the
// OPERA build (NV_FAMILY_OPERA=1, kerrad) and the NOLVA build
// (NV_FAMILY_NOLVA=1, nolvad). Each build puts its functions in the namespace
// of its family, nv_opera or nv_nolva, so that one program can link both
// builds side by side. The C names of a build's library (the entry points of
// nvpipe.h and the nvdec_ functions of nvdec.h) are a thin layer on top of
// its namespace (the *_capi.cpp files), linked only into programs and
// libraries of that one family.
//
// A translation unit built for one family sees NV_FAMILY_NS, the name of its
// family's namespace; any C++ code may call either family by its namespace.
// Call these entry points qualified (NV_FAMILY_NS::nv_decode_real) even
// inside the namespace: where the C names are declared too, argument-dependent
// lookup finds both.
#pragma once

#include "pipeline/nvdec.h"
#include "pipeline/nvpipe.h"

#if NV_FAMILY_OPERA && NV_FAMILY_NOLVA
#error "a family build is made for one frame family at a time"
#elif NV_FAMILY_OPERA
#define NV_FAMILY_NS nv_opera
#elif NV_FAMILY_NOLVA
#define NV_FAMILY_NS nv_nolva
#endif

namespace nv_opera {
#include "pipeline/nvfamily.inc"
}  // namespace nv_opera

namespace nv_nolva {
#include "pipeline/nvfamily.inc"
}  // namespace nv_nolva
