// nvopt: the check that every numeric option of the three programs passes.
// C-compatible.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Converts `arg` as the C library's atof does (text that is no number gives
   0) and stores it in `out` when it is finite and within [lo, hi]: returns 0.
   Otherwise prints "%s: -%c expects %s, got '%s'\n" (`prog`, `letter`,
   `what`, `arg`) on standard error and returns -1, `out` unchanged. */
int nv_option_number(const char* prog, char letter, const char* arg, double lo, double hi,
                     const char* what, double* out);

#ifdef __cplusplus
}
#endif
