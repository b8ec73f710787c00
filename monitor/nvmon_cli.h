// nvmon_cli: the command line of the live monitor nvmon. Reads a WAV stream
// (or raw 16-bit PCM with -R) from a file, a FIFO or standard input, feeds it
// to the engine (monitor/nvmon.h) with one schedule per frame family and
// prints each spot as one flushed line in the format of its family's program.
//
// Exit status: 0 at the end of the stream, spots or none (also after a
// SIGINT, SIGTERM or SIGHUP, and after -h, -v, -V); 1 when the input could
// not be opened or read, standard output not written, or memory ran out; 2
// for every error of the command line or of the callsign list.
#pragma once

#include <stdio.h>

#include "monitor/nvmon.h"
#include "pipeline/nvpipe.h"
#include "record/nvrecord.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  NVMON_KNOWN_MAX = 256, /* known callsigns */
  NVMON_KNOWN_TOKEN = 15 /* characters of a list token that are used */
};

/* The decoders a run calls: the OPERA and NOLVA narrow-band entry points,
   the PI4 pipeline, and the parameter defaults (a test may put in others). */
typedef struct nvmon_decoders {
  nvmon_decode_fn opera;
  nvmon_decode_fn nolva;
  nvmon_decode_fn pi4;
  void (*params_default)(nv_params* params);
} nvmon_decoders;

/* Everything one run keeps between the command line and the stream. */
typedef struct nvmon_options {
  nv_params params;     /* defaults, then the options (OPERA and NOLVA) */
  int families;         /* -p: 1 OPERA, 2 NOLVA-S, 4 NOLVA-L, 8 PI4 */
  double pi4_freq;      /* -q */
  double pi4_tol;       /* -Q */
  int raw_rate;         /* -R: raw 16-bit mono PCM at this rate; 0 = WAV */
  const char* path;     /* INPUT (points into argv); "-" = standard input */
  int start_given;      /* -T was given */
  double start_s;       /* -T: UTC second of the day of the first sample */
  int known_count;      /* callsigns in the known list */
  nv_record_options rec; /* --start, --dial, --log, --receiver, --json */
  const char* grab;     /* --grab DIR, or null */
  int keep;             /* --keep N: grabs kept, 0 = all */
  int reopen;           /* --reopen: INPUT is opened again at each end */
  double status_s;      /* --status SECONDS of audio between status lines; 0 = none */
} nvmon_options;

/* Writes the help text to `stream`; `prog` appears in the usage and
   example lines. */
void nvmon_print_usage(const char* prog, FILE* stream);

/* The command line into `opt`. Returns -1 when the run goes on, else the
   exit status (0 after -h, -v, -V; 2 after an error, with its message). */
int nvmon_parse(int argc, char** argv, const nvmon_decoders* dec, nvmon_options* opt);

/* The family schedules of a run: fills up to 3 entries of `out` and returns
   their number. */
int nvmon_families(const nvmon_options* opt, const nvmon_decoders* dec, nvmon_family* out);

/* Writes one spot line: OPERA and NOLVA spots as kerrad and nolvad print
   them ("05" or %g of `mode` as the OPERA sub-mode), PI4 spots as zintad
   does, with the callsign or "/" and the locator as the message. */
void nvmon_print_spot(FILE* out, const char* stamp, const nv_spot* spot, double mode);

/* One whole run; returns the exit status. */
int nvmon_main(int argc, char** argv, const nvmon_decoders* dec);

#ifdef __cplusplus
}
#endif
