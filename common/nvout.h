// nvout: the last step of every program: its standard output written out,
// or the failure said. C-compatible.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Flushes standard output. When it or any earlier write to it failed,
   prints "%s: failed to write standard output: %s\n" (`prog`, the system's
   reason; without ": %s" when the reason is gone) on standard error and
   returns 1; otherwise returns `status`. */
int nv_stdout_status(const char* prog, int status);

#ifdef __cplusplus
}
#endif
