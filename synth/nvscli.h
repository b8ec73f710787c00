// nvsynth's command line: options into transmissions and a recording format,
// the recording, and the ground-truth spot lines. main.cpp holds only main().
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The whole program: exit status 0 when the recording (and the ground truth)
   was written, or after -h, -v, -V; 1 when an output could not be written;
   2 for every command-line error. */
int nvs_main(int argc, char** argv);

/* The help text, with `prog` in the usage and example lines. */
void nvs_print_usage(const char* prog, FILE* out);

#ifdef __cplusplus
}
#endif
