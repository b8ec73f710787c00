// nolvad: the command line shared by the OPERA decoder kerrad and the NOLVA
// decoder nolvad. One source set, built twice; the frame family is chosen at
// build time (NV_FAMILY_OPERA or NV_FAMILY_NOLVA), never at run time.
//
// A run: defaults, options in order, checks, input, decoding, report, exit.
// Exit status: 0 when at least one spot was printed (or after -h, -v, -V),
// 1 when nothing was found or the input could not be read or processed,
// 2 for every error of the command line or of the callsign list.
#pragma once

#include <stdio.h>

#include "pipeline/nvpipe.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  NV_KNOWN_MAX = 256,   /* entries of the known-callsign table */
  NV_KNOWN_TOKEN = 15,  /* characters of a list token that are used */
  NV_SPOT_CAPACITY = 64 /* spots one run can report */
};

extern const char NV_VERSION[];     /* "1.0.0-rc.1" */
extern const char NV_RELEASE_TAG[]; /* short fixed text of -v and the help banner */
extern const char NV_PROGRAM[];     /* "kerrad" (OPERA build) or "nolvad" (NOLVA build) */

/* The decoding entry points a run calls (the pipeline's nv_decode_real,
   nv_decode_iq and nv_decode_wide unless a host or a test puts others in). */
typedef struct nv_front_decoders {
  int (*real)(const double* samples, long count, int rate, const nv_params* params, nv_spot* spots,
              int capacity);
  int (*iq)(const double* i, const double* q, long count, int rate, const nv_params* params,
            nv_spot* spots, int capacity);
  int (*wide)(const double* i, const double* q, long count, int rate, const nv_params* params,
              double sigma, int max_freqs, nv_spot* spots, int capacity);
} nv_front_decoders;

/* Everything one run keeps between the command line and the decoding. */
typedef struct nv_front {
  nv_params params;         /* defaults, then the options */
  const char* path;         /* the recording (points into argv) */
  int iq;                   /* -i: the input is an I/Q capture */
  int freq_given;           /* -f was given */
  char stamp[7];            /* timestamp text of every spot line */
  int stamp_given;          /* -T was given */
  double wide_sigma;        /* -Z: wideband pre-detection threshold, robust sigmas */
  int wide_max_freqs;       /* -S: most wideband frequencies decoded */
  int known_count;          /* entries in the known-callsign table */
  nv_front_decoders decode; /* set by nv_front_parse */
} nv_front;

/* Writes the help text to `stream`; `prog` (normally argv[0]) appears in the
   usage and example lines. */
void print_usage(const char* prog, FILE* stream);

/* 1 when the first n characters of a and b are equal after tolower (a
   shorter text ends the comparison when both end together), else 0. */
int ieq(const char* a, const char* b, int n);

/* Parses one callsign list (commas and white space separate, '#' starts a
   comment to the end of the line, at most 15 characters of a token are used)
   and appends the callsigns to the program's static table, advancing *count.
   kerrad keeps only callsigns that can be encoded in OPERA, nolvad only those
   of at most 11 characters (stored in upper case); others are reported and
   skipped. Returns 0, or -1 after "too many known callsigns" when the table
   of NV_KNOWN_MAX entries is full. `prog` prefixes the messages. */
int add_known_text(const char* text, int* count, const char* prog);

/* The static known-callsign table: kerrad's holds struct nvc_known entries,
   nolvad's 12-byte texts. */
const void* nv_known_table(void);

/* Mode text of -m into *mode: "05"/"0.5" (after an optional Op/op prefix),
   and in kerrad also 1, 2, 4, 8, 16, 32. Returns 0, or -1 for any other text
   (*mode untouched). */
int nv_parse_mode(const char* text, double* mode);

/* Window text "[MIN:]MAX" of -d / -e: without a colon only *max is set;
   with one, *min = the text before it and *max = the text after it, or -1
   when nothing follows the colon. */
void nv_parse_window(const char* text, double* min, double* max);

/* Frame list of -p into *mask (cleared first). Returns 0, or -1 after its
   message (prefixed with `prog`) for an unknown frame or an empty result. */
int nv_parse_protocols(const char* text, int* mask, const char* prog);

/* The command line into `front`, followed by the checks that need no input
   (path given, -k with a list, I/Q centre, list depth, known list attached,
   timestamp). Returns -1 when the run goes on, else the exit status
   (0 after -h, -v, -V; 2 after a command-line or callsign-list error). */
int nv_front_parse(int argc, char** argv, nv_front* front);

/* Reads the recording, describes it with -D, decodes it and prints the spots
   or the ending line. Returns the exit status (0 spots printed, 1 otherwise). */
int nv_front_decode(nv_front* front);

/* One whole run; returns the exit status. */
int nv_front_main(int argc, char** argv);

/* Writes one spot line: timestamp, SNR, DT, DF (signed offset with `iq`),
   MODE, SUB (S / L for NOLVA-S / NOLVA-L, else the sub-mode text of `mode`:
   "05" or %g), callsign, locator after a blank when present, and " *" for a
   deep-search spot. */
void nv_print_spot(FILE* out, const char* stamp, const nv_spot* spot, double mode, int iq);

#ifdef __cplusplus
}
#endif
