// nvscan_detail: the wideband scan with its memory budget as a parameter,
// for the tests of the scan's passes over blocks of bins. Internal (C++).
#pragma once

#include <cstddef>

#include "common/nvscan.h"

namespace nv_scan_detail {

// Most bytes of sampled window powers held at once for the noise levels:
// beyond it the bins are taken in blocks, one pass over the windows each.
constexpr std::size_t kRowBytes = std::size_t{256} << 20;

// nv_scan_source with that budget.
int scan_source(nv_scan_read_fn read, void* ctx, int iq, long count, int rate, double chip,
                double f_lo, double f_hi, double nsigma, double min_spacing, int max_hits,
                nv_scan_hit* hits, int* bins_out, int span, double min_var, int diagnostics,
                std::size_t row_bytes);

}  // namespace nv_scan_detail
