// nolvad: the command line shared by the OPERA decoder kerrad and the NOLVA
// decoder nolvad. One source set, built twice; the frame family is chosen at
// build time (NV_FAMILY_OPERA or NV_FAMILY_NOLVA), never at run time.
//
// Both builds share the records below; each declares its functions in the
// namespace of its family (nv_opera, nv_nolva; see pipeline/nvfamily.h), and
// a program built for one family calls its own unqualified.
//
// A run: defaults, options in order, checks, input, decoding, report, exit.
// Exit status: 0 when at least one spot was printed (or after -h, -v, -V),
// 1 when nothing was found or the input could not be read or processed,
// 2 for every error of the command line or of the callsign list.
#pragma once

#include <stdio.h>

#include "pipeline/nvfamily.h"
#include "pipeline/nvpipe.h"
#include "record/nvrecord.h"

enum {
  NV_KNOWN_MAX = 256,   /* entries of the known-callsign table */
  NV_KNOWN_TOKEN = 15  /* characters of a list token that are used */
};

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
  nv_record_options rec;    /* --start, --dial, --log, --receiver, --json, --waterfall */
  nv_front_decoders decode; /* set by nv_front_parse */
} nv_front;

namespace nv_opera {
#include "frontend/nolvad.inc"
}  // namespace nv_opera

namespace nv_nolva {
#include "frontend/nolvad.inc"
}  // namespace nv_nolva

#ifdef NV_FAMILY_NS
// The front end of the family being built, called unqualified.
using NV_FAMILY_NS::NV_VERSION;
using NV_FAMILY_NS::NV_RELEASE_TAG;
using NV_FAMILY_NS::NV_PROGRAM;
using NV_FAMILY_NS::print_usage;
using NV_FAMILY_NS::ieq;
using NV_FAMILY_NS::add_known_text;
using NV_FAMILY_NS::nv_known_table;
using NV_FAMILY_NS::nv_parse_mode;
using NV_FAMILY_NS::nv_parse_window;
using NV_FAMILY_NS::nv_parse_protocols;
using NV_FAMILY_NS::nv_front_parse;
using NV_FAMILY_NS::nv_front_decode;
using NV_FAMILY_NS::nv_front_main;
using NV_FAMILY_NS::nv_print_spot;
using NV_FAMILY_NS::nv_window_spots;
#endif
