// nvtime: UTC times of recordings and spots. A time is a count of seconds
// since 1970-01-01T00:00:00Z on the UTC time scale without leap seconds (as
// time_t counts), held in a double: a millisecond is kept exactly for any
// date of this millennium. C-compatible.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for nv_time_iso's text with its NUL. */
#define NV_TIME_ISO_MAX 32

/* Flags of nv_time_parse_iso. */
enum {
  NV_TIME_DATE_OK = 1 /* a date alone (YYYY-MM-DD) is accepted, as its midnight */
};

/* Reads an ISO 8601 UTC time: YYYY-MM-DDTHH:MM[:SS[.fraction]]Z, the T also
   as a blank or t, the Z also as z or +00:00. With NV_TIME_DATE_OK a date
   alone is midnight UTC of that day. Years 1970 to 9999; leap seconds
   (second 60) are refused. Returns 0 with the time in *t, or -1 (nothing
   written) for any other text. */
int nv_time_parse_iso(const char* text, int flags, double* t);

/* The recording time a file name carries, as receivers and recorders write
   it into their names: YYYY-MM-DDTHHMMSSZ, YYYYMMDD_HHMMSS or YYMMDD_HHMM
   (years 2000 to 2099), looked for in that order in the last component of
   `path`. A pattern counts only where no digit stands right before or after
   it and its fields form a valid date and time. Returns 0 with the time of
   the first one found in *t, or -1 when the name carries none. */
int nv_time_from_name(const char* path, double* t);

/* Writes "YYYY-MM-DDTHH:MM:SS.dZ" (tenths of a second, cut, after rounding
   to the millisecond), or with `tenths` 0 "YYYY-MM-DDTHH:MM:SSZ", into
   `out` (at least NV_TIME_ISO_MAX bytes). Times before 1970 or after 9999
   give "1970-01-01T00:00:00Z" or its tenths form. */
void nv_time_iso(double t, int tenths, char* out);

/* The six-character spot-line time "HHMMSS" of `t` (same rounding as
   nv_time_iso) into `out` (at least 7 bytes). */
void nv_time_hhmmss(double t, char* out);

/* The system clock now, with its sub-second part. */
double nv_time_now(void);

#ifdef __cplusplus
}
#endif
