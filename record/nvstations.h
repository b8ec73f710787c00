// nvstations: what nvlog reads out of a spot log (record/nvspotlog.h): the
// stations heard, per family and band, and the spots themselves as CSV.
// C-compatible.
#pragma once

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Which spots count. A time bound leaves out the spots without a UTC. */
typedef struct nv_station_filter {
  int since_known;
  double since;         /* spots whose frame started at or after (s since 1970) */
  int until_known;
  double until;         /* ... and before */
  const char* callsign; /* shell-style pattern (* and ?), any case; null = all */
} nv_station_filter;

/* The amateur band of a radio frequency ("2200m" ... "3cm"), "-" when the
   frequency is unknown (rf_known 0), "other" outside the bands. */
const char* nv_band_name(int rf_known, double rf_hz);

/* Writes one line per station, family and band, sorted by callsign, family
   and band: number of spots, first and last heard (UTC), best and median
   SNR. A station is its callsign, or the message when there is none. With
   `csv` the same as comma-separated values with a header line. Returns the
   number of lines written after the header, or -1 with the reason in `err`
   (`cap` bytes): the database cannot be read, is not a spot log, or
   `out` reports a write error. */
int nv_stations_write(const char* db_path, const nv_station_filter* filter, int csv, FILE* out,
                      char* err, size_t cap);

/* Writes every matching spot as CSV (a header with the column names, then
   one line per spot in the order of their UTC). Returns the number of spots
   or -1 as above. */
int nv_spots_write_csv(const char* db_path, const nv_station_filter* filter, FILE* out, char* err,
                       size_t cap);

/* Writes `text` as one CSV field: quoted when it holds a comma, a quote or
   a line break, quotes doubled. */
void nv_csv_field(FILE* out, const char* text);

#ifdef __cplusplus
}
#endif
