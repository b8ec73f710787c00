// nvrecord: what a decoding program keeps of one run beyond its spot lines:
// the recording's UTC start, the dial frequency, the spot log, JSON lines
// and the waterfall picture. One record per run; the programs give it the
// options, the spots and (for the picture) the samples. C-compatible.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "record/nvreport.h"
#include "record/nvwaterfall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record options of a command line. */
typedef struct nv_record_options {
  int start_given;       /* --start TIME */
  double start;          /* s since 1970 */
  int dial_given;        /* --dial HZ */
  double dial;           /* Hz */
  const char* log;       /* --log FILE, or null */
  const char* receiver;  /* --receiver NAME, or null (the host name) */
  int json;              /* --json */
  const char* waterfall; /* --waterfall FILE.png, or null */
} nv_record_options;

typedef struct nv_record nv_record; /* opaque */

/* Reads the argument of --start (ISO 8601 UTC) or --dial (Hz, 0 to 1e12)
   into `o`. Returns 0, or -1 after "PROG: --start expects ..." on standard
   error. */
int nv_record_parse_start(const char* prog, const char* arg, nv_record_options* o);
int nv_record_parse_dial(const char* prog, const char* arg, nv_record_options* o);

/* Starts the record of a run of `program` (its version) on `source`: the
   start time is --start, else (with `name_time`) the time the source's file
   name carries, else unknown; opens the log when asked. Returns the
   record, or null after "PROGRAM: cannot open the spot log 'FILE': ..." on
   standard error (the run then ends with status 1). */
nv_record* nv_record_begin(const nv_record_options* o, const char* program, const char* version,
                           const char* source, int name_time);

/* Sets the start time (nvmon: the clock at the first sample). */
void nv_record_set_start(nv_record* r, double start);

/* The run as the spots carry it (start, dial, names). */
const nv_report_run* nv_record_run(const nv_record* r);

/* 1 when --json replaces the spot lines. */
int nv_record_json(const nv_record* r);

/* With --waterfall: prepares the picture of `rate` Hz samples (I/Q with
   `iq`), band [f_lo, f_hi] Hz, over `span_s` s. 0, or -1 after a message. */
int nv_record_picture_begin(nv_record* r, int rate, int iq, double f_lo, double f_hi,
                            double span_s);

/* 1 when a picture is being made. */
int nv_record_picture_wanted(const nv_record* r);

/* Samples as the decoder reads them, from `first` on: ranges in
   non-decreasing order of `first` may overlap, only the part not given
   before is taken. A range that leaves a gap is dropped, and the picture is
   then remade from the file by nv_record_picture_complete. 0, or -1 when
   memory runs out. */
int nv_record_picture_samples(nv_record* r, long first, const double* i, const double* q,
                              long count);

/* Makes sure the picture holds all `count` samples of the recording: when
   the decoder skipped some and `path` is a seekable file, the picture is
   made anew from the file (cleaned as the decoders clean their samples).
   0, or -1 when that fails. */
int nv_record_picture_complete(nv_record* r, const char* path, int iq, long count);

/* Keeps the spots of a run: logs them in one transaction (committed when
   this returns) and notes their outlines for the picture (`mode`: the OPERA
   sub-mode). Returns 0, or -1 after "PROGRAM: cannot write the spot log
   'FILE': ..." on standard error. */
int nv_record_spots(nv_record* r, const nv_report_spot* spots, int count, double mode);

/* Writes one spot's report on `out`: its JSON line. 0, or -1 on a write
   error. */
int nv_record_print_json(const nv_record* r, FILE* out, const nv_report_spot* spot);

/* Draws and writes the picture of [from_s, to_s] with the outlines of the
   spots kept so far, titled `title`. 0, or -1 after "PROGRAM: cannot write
   the waterfall 'FILE': ..." on standard error. `path` null: --waterfall. */
int nv_record_picture_write(nv_record* r, const char* path, double from_s, double to_s,
                            const char* title);

/* Forgets the picture's rows and outlines that end before `before_s`. */
void nv_record_picture_forget(nv_record* r, double before_s);

/* Closes the log and releases everything; nothing for null. */
void nv_record_end(nv_record* r);

#ifdef __cplusplus
}
#endif
