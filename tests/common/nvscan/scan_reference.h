// Reference wideband scan for the tests (see scan_reference.cpp).
#pragma once

#include "common/nvscan.h"

// nv_scan_w as it was, without the summary line: with double-precision
// transforms, or with `single` the single-precision ones of today's scan.
int ref_scan_w(const double* i, const double* q, long count, int rate, double chip, double f_lo,
               double f_hi, double nsigma, double min_spacing, int max_hits, nv_scan_hit* hits,
               int* bins_out, int span, double min_var, bool single);
