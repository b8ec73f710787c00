/*
 * Appends decoded spots to a SQLite database that several programs may write at once. Opening sets
 * the busy timeout, switches to WAL, creates or checks the schema and prepares the one insertion
 * that later batches reuse. Adding a batch runs that statement once per spot between BEGIN
 * IMMEDIATE and COMMIT, and a failure on the way rolls the whole batch back. Duplicates are left
 * to the unique index, so callers need not look for them.
 */
#include "record/nvspotlog.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "record/nvtime.h"

// db stays null when SQLite cannot allocate a connection, and insert is null until the schema is
// in place; nv_spotlog_close copes with both.
struct nv_spotlog {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  std::string error;
};

namespace {

// The expression in spots_once decides what counts as the same spot: a utc of
// 2024-05-01T12:00:00.3Z is cut to 2024-05-01T12:00:00, and without a utc, source a.wav with dt_s
// 12.7 gives a.wav|12. SNR, DF and the deep flag are not in the key, so the row logged first
// stays. The user_version set here must agree with NV_SPOTLOG_SCHEMA, which prepare_schema
// compares it with.
const char kSchema[] =
    "CREATE TABLE spots ("
    " utc TEXT, family TEXT NOT NULL, submode TEXT, callsign TEXT, locator TEXT,"
    " message TEXT NOT NULL, snr_db REAL NOT NULL, dt_s REAL NOT NULL, df_hz REAL NOT NULL,"
    " rf_hz REAL, deep INTEGER NOT NULL CHECK (deep IN (0, 1)), program TEXT NOT NULL,"
    " version TEXT NOT NULL, source TEXT NOT NULL, receiver TEXT NOT NULL,"
    " logged_at TEXT NOT NULL);"
    "CREATE UNIQUE INDEX spots_once ON spots (receiver, family, message,"
    " ifnull(substr(utc, 1, 19), source || '|' || CAST(dt_s AS INTEGER)));"
    "CREATE INDEX spots_by_callsign ON spots (callsign, family);"
    "PRAGMA user_version = 1;";

// OR IGNORE turns a clash with the unique index into a silent no-op; it skips rows that break NOT
// NULL or CHECK in the same way. The parameter numbers must match those in bind_spot.
const char kInsert[] =
    "INSERT OR IGNORE INTO spots (utc, family, submode, callsign, locator, message, snr_db,"
    " dt_s, df_hz, rf_hz, deep, program, version, source, receiver, logged_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

void set_error(nv_spotlog* log, const char* what) {
  log->error = what;
  log->error += ": ";
  // sqlite3_errmsg describes the latest call on the connection, so the text has to be taken before
  // any ROLLBACK.
  log->error += log->db ? sqlite3_errmsg(log->db) : "out of memory";
}

// Runs `sql` (statements without results); false with the error set.
bool exec(nv_spotlog* log, const char* sql, const char* what) {
  if (sqlite3_exec(log->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  set_error(log, what);
  return false;
}

// The same for a statement that SQLite may refuse at once with "database
// is locked" rather than wait (a change of journal mode while another
// connection opens the file): tried again until the busy timeout is spent.
bool exec_waiting(nv_spotlog* log, const char* sql, const char* what) {
  constexpr int kPauseMs = 10;
  for (int waited = 0;; waited += kPauseMs) {
    const int rc = sqlite3_exec(log->db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    // The low byte is the primary result code, so an extended code such as SQLITE_BUSY_SNAPSHOT
    // (517) still counts as SQLITE_BUSY (5).
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    if (waited >= NV_SPOTLOG_BUSY_MS) break;
    sqlite3_sleep(kPauseMs);
  }
  set_error(log, what);
  return false;
}

// One integer from a query of one row, or -1.
long long query_int(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  long long v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

// Creates the schema in an empty database, or checks the version of one
// that has it; inside one write transaction so that two writers starting at
// once create it once.
bool prepare_schema(nv_spotlog* log) {
  // A plain BEGIN would put off the write lock until the first write, and two programs could then
  // both find the database empty.
  if (!exec_waiting(log, "BEGIN IMMEDIATE", "cannot lock the database")) return false;
  const long long version = query_int(log->db, "PRAGMA user_version");
  const long long tables = query_int(log->db, "SELECT count(*) FROM sqlite_schema");
  bool ok = true;
  // A new file reads 0 and 0 and gets the schema; version 0 with tables present is some other
  // database and is left as it was; version 1 passes every branch, and an empty transaction is
  // committed.
  if (version < 0 || tables < 0) {
    set_error(log, "cannot read the database");
    ok = false;
  } else if (version == 0 && tables == 0) {
    ok = exec(log, kSchema, "cannot create the spot table");
  } else if (version == 0) {
    log->error = "not a spot log (a database without the spot table's schema version)";
    ok = false;
  } else if (version > NV_SPOTLOG_SCHEMA) {
    log->error = "written by a newer version (schema " + std::to_string(version) +
                 ", this program knows " + std::to_string(NV_SPOTLOG_SCHEMA) + ")";
    ok = false;
  }
  if (!ok) {
    sqlite3_exec(log->db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return exec(log, "COMMIT", "cannot create the spot table");
}

bool bind_text(sqlite3_stmt* st, int k, const char* v) {
  if (!v || !v[0]) return sqlite3_bind_null(st, k) == SQLITE_OK;
  // SQLITE_TRANSIENT makes SQLite copy the text; bind_spot depends on that, as its utc buffer is
  // gone by the time the statement is stepped.
  return sqlite3_bind_text(st, k, v, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool bind_spot(sqlite3_stmt* st, const nv_report_run* run, const nv_report_spot& s,
               const char* logged_at) {
  char utc[NV_TIME_ISO_MAX] = "";
  if (s.utc_known) nv_time_iso(s.utc, 1, utc);
  // The message does not go through bind_text: an empty one would become NULL, and OR IGNORE would
  // then drop the row without an error.
  bool ok = bind_text(st, 1, utc) && bind_text(st, 2, nv_report_family(s.family)) &&
            bind_text(st, 3, s.submode) && bind_text(st, 4, s.callsign) &&
            bind_text(st, 5, s.locator) &&
            sqlite3_bind_text(st, 6, s.message, -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_bind_double(st, 7, s.snr_db) == SQLITE_OK &&
            sqlite3_bind_double(st, 8, s.dt_s) == SQLITE_OK &&
            sqlite3_bind_double(st, 9, s.df_hz) == SQLITE_OK &&
            (s.rf_known ? sqlite3_bind_double(st, 10, s.rf_hz) : sqlite3_bind_null(st, 10)) ==
                SQLITE_OK &&
            sqlite3_bind_int(st, 11, s.deep ? 1 : 0) == SQLITE_OK;
  const char* texts[4] = {run->program, run->version, run->source, run->receiver};
  for (int k = 0; ok && k < 4; ++k)
    ok = sqlite3_bind_text(st, 12 + k, texts[k] ? texts[k] : "", -1, SQLITE_TRANSIENT) ==
         SQLITE_OK;
  return ok && sqlite3_bind_text(st, 16, logged_at, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

}  // namespace

extern "C" nv_spotlog* nv_spotlog_open(const char* path, char* err, size_t cap) {
  nv_spotlog* log = new (std::nothrow) nv_spotlog;
  if (!log) {
    if (cap) std::snprintf(err, cap, "out of memory");
    return nullptr;
  }
  bool ok = false;
  try {
    if (sqlite3_open_v2(path, &log->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      set_error(log, "cannot open");
    } else {
      sqlite3_busy_timeout(log->db, NV_SPOTLOG_BUSY_MS);
      // WAL lets readers and writers work at once; FULL syncs each commit, so
      // a reported spot survives a power cut as it survives a killed writer.
      ok = exec_waiting(log, "PRAGMA journal_mode = WAL", "cannot open") &&
           exec(log, "PRAGMA synchronous = FULL", "cannot open") && prepare_schema(log);
      // This has to follow prepare_schema, because SQLite looks up the table while preparing.
      if (ok && sqlite3_prepare_v2(log->db, kInsert, -1, &log->insert, nullptr) != SQLITE_OK) {
        set_error(log, "cannot prepare the insertion");
        ok = false;
      }
    }
  } catch (...) {
    log->error = "out of memory";
  }
  if (ok) return log;
  if (cap) std::snprintf(err, cap, "%s", log->error.c_str());
  nv_spotlog_close(log);
  return nullptr;
}

// `run` must not be null when `count` is above 0, though its texts may be. All rows of a batch
// carry the same logged_at.
extern "C" int nv_spotlog_add(nv_spotlog* log, const nv_report_run* run,
                              const nv_report_spot* spots, int count) {
  if (!log || count < 0 || (count > 0 && !spots)) return -1;
  try {
    log->error.clear();
    if (count == 0) return 0;
    char logged_at[NV_TIME_ISO_MAX];
    nv_time_iso(nv_time_now(), 0, logged_at);
    if (!exec_waiting(log, "BEGIN IMMEDIATE", "cannot lock the database")) return -1;
    int added = 0;
    for (int k = 0; k < count; ++k) {
      // SQLite refuses new bindings on a statement that was stepped and not reset.
      sqlite3_reset(log->insert);
      sqlite3_clear_bindings(log->insert);
      if (!bind_spot(log->insert, run, spots[k], logged_at) ||
          sqlite3_step(log->insert) != SQLITE_DONE) {
        set_error(log, "cannot add a spot");
        sqlite3_reset(log->insert);
        sqlite3_exec(log->db, "ROLLBACK", nullptr, nullptr, nullptr);
        return -1;
      }
      // 1 for a new row, 0 for an ignored one: three spots of which one is already logged give 2.
      added += sqlite3_changes(log->db);
    }
    sqlite3_reset(log->insert);
    if (!exec(log, "COMMIT", "cannot commit")) {
      // A COMMIT that fails as busy leaves the transaction open, and the next BEGIN would then be
      // refused.
      sqlite3_exec(log->db, "ROLLBACK", nullptr, nullptr, nullptr);
      return -1;
    }
    return added;
  } catch (...) {
    // Outside a transaction ROLLBACK only returns an error, which is ignored here.
    sqlite3_exec(log->db, "ROLLBACK", nullptr, nullptr, nullptr);
    return -1;
  }
}

// The text belongs to the log: the next nv_spotlog_add clears it and nv_spotlog_close frees it, so
// a caller that keeps it must copy it.
extern "C" const char* nv_spotlog_error(const nv_spotlog* log) {
  return log ? log->error.c_str() : "";
}

extern "C" void nv_spotlog_close(nv_spotlog* log) {
  if (!log) return;
  // The statement goes first, since sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(log->insert);
  sqlite3_close(log->db);
  delete log;
}
