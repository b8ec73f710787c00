// nvspotlog: the station's spot log, a SQLite database that any number of
// programs append to at the same time. C-compatible.
//
// Schema version 1 (PRAGMA user_version = 1), one table:
//
//   spots(utc TEXT, family TEXT NOT NULL, submode TEXT, callsign TEXT,
//         locator TEXT, message TEXT NOT NULL, snr_db REAL NOT NULL,
//         dt_s REAL NOT NULL, df_hz REAL NOT NULL, rf_hz REAL,
//         deep INTEGER NOT NULL, program TEXT NOT NULL, version TEXT NOT NULL,
//         source TEXT NOT NULL, receiver TEXT NOT NULL, logged_at TEXT NOT NULL)
//
// utc is the frame's start as "YYYY-MM-DDTHH:MM:SS.dZ" (NULL when the
// recording's time is unknown), logged_at the writer's clock as
// "YYYY-MM-DDTHH:MM:SSZ"; empty texts are NULL. One transmission heard by
// one receiver is one row: the unique index spots_once covers receiver,
// family, message and the frame's start to the second (utc, or the source
// and the whole seconds of dt_s when utc is NULL), so decoding a recording again adds
// nothing. The database runs in WAL mode with a busy timeout; every batch is
// one transaction, committed before the caller reports its spots.
#pragma once

#include "record/nvreport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NV_SPOTLOG_SCHEMA 1

/* How long a writer waits for another one, ms. */
#define NV_SPOTLOG_BUSY_MS 30000

typedef struct nv_spotlog nv_spotlog; /* opaque */

/* Opens the database at `path` (created with its schema when it does not
   exist or is empty), in WAL mode. Returns the log, or null with the reason
   in `err` (`cap` bytes): the file cannot be opened or created, is not a
   SQLite database, is one without the spot table or of a newer schema. */
nv_spotlog* nv_spotlog_open(const char* path, char* err, size_t cap);

/* Adds `count` spots of one run in one transaction, waiting up to
   NV_SPOTLOG_BUSY_MS for other writers. Returns the number of new rows (a
   spot already logged adds none), or -1 with nothing added; the reason is
   in nv_spotlog_error. */
int nv_spotlog_add(nv_spotlog* log, const nv_report_run* run, const nv_report_spot* spots,
                   int count);

/* The last failure's text ("" when none). */
const char* nv_spotlog_error(const nv_spotlog* log);

/* Closes the database; nothing for null. */
void nv_spotlog_close(nv_spotlog* log);

#ifdef __cplusplus
}
#endif
