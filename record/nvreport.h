// nvreport: a decoded spot as the station record keeps it: dated, with its
// radio frequency and the run that heard it, the same fields in the SQLite
// spot log (record/nvspotlog.h) and in JSON lines. C-compatible.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "pipeline/nvpipe.h"
#include "record/nvwaterfall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What every spot of one run shares. The texts are owned by the caller and
   outlive the run. */
typedef struct nv_report_run {
  const char* program;  /* "kerrad", "nolvad", "zintad", "nvmon" */
  const char* version;
  const char* source;   /* the recording or stream as named on the command line */
  const char* receiver; /* --receiver, or the host name */
  int start_known;      /* 1: `start` holds the UTC of the first sample */
  double start;         /* s since 1970 (record/nvtime.h) */
  int dial_known;       /* 1: `dial` holds the dial (I/Q: centre) frequency */
  double dial;          /* Hz */
} nv_report_run;

/* One spot as logged. Numbers are rounded as the record stores them:
   SNR, DT, DF and RF to 0.1. */
typedef struct nv_report_spot {
  int utc_known;     /* 1: `utc` is the frame's start */
  double utc;        /* s since 1970 */
  int family;        /* NV_FAMILY_*_BIT */
  char submode[8];   /* OPERA: "05", "1" ... "32"; NOLVA: "S" or "L"; PI4: empty */
  char callsign[16];
  char locator[12];  /* empty when the frame carries none */
  char message[32];  /* the message as the spot line shows it */
  double snr_db;
  double dt_s;       /* frame start, s from the first sample */
  double df_hz;      /* audio frequency, or offset from the I/Q centre */
  int rf_known;
  double rf_hz;      /* dial + DF */
  int deep;          /* 1 for a deep-search spot */
} nv_report_spot;

/* Text of a family bit: "OPERA", "NOLVA-S", "NOLVA-L", "PI4", or "?". */
const char* nv_report_family(int family);

/* Fills `out` from a decoder's spot: the OPERA sub-mode text from `mode`
   ("05" for 0.5, else %g), the message as kerrad and nolvad print it
   (callsign, a blank and the locator), times and RF from `run`. */
void nv_report_from_spot(const nv_report_run* run, const nv_spot* spot, double mode,
                         nv_report_spot* out);

/* The PI4 form: `message` as zintad prints it, `callsign` and `locator` as
   the message reads (either may be empty). */
void nv_report_pi4(const nv_report_run* run, const char* message, const char* callsign,
                   const char* locator, double snr_db, double dt_s, double df_hz,
                   nv_report_spot* out);

/* Writes `text` as a quoted JSON string into `out` (`cap` bytes, NUL
   ended): quotes, backslashes and control characters escaped, bytes that
   are not UTF-8 replaced by U+FFFD, so any C string gives valid JSON.
   Returns the length the whole text needs (without the NUL); when that is
   `cap` or more the output is cut (still NUL ended). */
size_t nv_json_quote(const char* text, char* out, size_t cap);

/* Writes the spot as one JSON object on one line, the fields named as the
   log's columns except logged_at (so the same input gives the same bytes);
   unknown values are null. Returns 0, or -1 when the stream reports a write
   error. */
int nv_report_json(FILE* stream, const nv_report_run* run, const nv_report_spot* spot);

/* The outline of a spot in a waterfall: its frame's time span (`mode`
   gives the OPERA chip), the band its carrier keys (PI4: its four tones),
   labelled with the callsign (else the message) and the SNR. */
void nv_report_mark(const nv_report_spot* spot, double mode, nv_waterfall_mark* out);

/* The host name into `out` (`cap` bytes), "unknown" when it cannot be read. */
void nv_report_hostname(char* out, size_t cap);

#ifdef __cplusplus
}
#endif
