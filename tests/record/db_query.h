// One integer read from a spot log as it is now, for the record's tests.
#pragma once

#include <sqlite3.h>

#include <string>

// The first column of the first row of `sql` on the database at `db`
// (opened read-only), or -1.
inline long long db_int(const std::string& db, const char* sql) {
  sqlite3* h = nullptr;
  sqlite3_stmt* st = nullptr;
  long long v = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return v;
}
