/*
 * Reads a spot log and writes it out either as a summary per station, family and band or as one
 * CSV line per spot. Both writers open the database read only through open_query, which checks the
 * schema version and prepares the same filtered and ordered query, and then step through its rows.
 * The summary gathers all rows in a sorted map before it prints, while the spot list prints as it
 * reads. Both return through finish, which turns a stream error into -1 and fills the caller's
 * error text.
 */
#include "record/nvstations.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "record/nvspotlog.h"
#include "record/nvtime.h"

namespace {

struct band {
  const char* name;
  double lo, hi;  // Hz
};

// The amateur bands, widest allocation of any region.
constexpr band kBands[] = {
    {"2200m", 135.7e3, 137.8e3}, {"630m", 472e3, 479e3},      {"160m", 1.8e6, 2.0e6},
    {"80m", 3.5e6, 4.0e6},       {"60m", 5.25e6, 5.45e6},     {"40m", 7.0e6, 7.3e6},
    {"30m", 10.1e6, 10.15e6},    {"20m", 14.0e6, 14.35e6},    {"17m", 18.068e6, 18.168e6},
    {"15m", 21.0e6, 21.45e6},    {"12m", 24.89e6, 24.99e6},   {"10m", 28.0e6, 29.7e6},
    {"6m", 50e6, 54e6},          {"4m", 70e6, 70.5e6},        {"2m", 144e6, 148e6},
    {"1.25m", 222e6, 225e6},     {"70cm", 420e6, 450e6},      {"33cm", 902e6, 928e6},
    {"23cm", 1240e6, 1300e6},    {"13cm", 2300e6, 2450e6},    {"9cm", 3300e6, 3500e6},
    {"6cm", 5650e6, 5925e6},     {"3cm", 10.0e9, 10.5e9},
};

// The database, read only, checked to be a spot log of a known version.
struct reader {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  std::string error;
  // The statement is finalized before the connection is closed, as SQLite requires. Both calls
  // accept null, so this also cleans up after an open_query that stopped half way.
  ~reader() {
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  bool fail(const char* what) {
    error = what;
    if (db) error += std::string(": ") + sqlite3_errmsg(db);
    return false;
  }
};

// A parameter left unbound is NULL, which switches its condition off. GLOB is case-sensitive,
// hence upper on both sides. "utc IS NULL" is 0 or 1, so undated spots come last, and rowid
// settles equal times. nv_stations_write reads these columns by position, so a change of their
// order must be made there too.
const char kSelect[] =
    "SELECT utc, family, submode, callsign, locator, message, snr_db, dt_s, df_hz, rf_hz, deep,"
    " program, version, source, receiver, logged_at FROM spots"
    " WHERE (?1 IS NULL OR (utc IS NOT NULL AND julianday(utc) >= julianday(?1)))"
    " AND (?2 IS NULL OR (utc IS NOT NULL AND julianday(utc) < julianday(?2)))"
    " AND (?3 IS NULL OR upper(ifnull(callsign, message)) GLOB upper(?3))"
    " ORDER BY utc IS NULL, utc, rowid";

bool open_query(const char* path, const nv_station_filter* f, reader* r) {
  if (sqlite3_open_v2(path, &r->db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return r->fail("cannot open");
  sqlite3_busy_timeout(r->db, NV_SPOTLOG_BUSY_MS);
  sqlite3_stmt* v = nullptr;
  long long version = -1;
  // SQLite reads the file only on first use, so a file that is not a database is noticed here and
  // not by the open above.
  if (sqlite3_prepare_v2(r->db, "PRAGMA user_version", -1, &v, nullptr) == SQLITE_OK &&
      sqlite3_step(v) == SQLITE_ROW)
    version = sqlite3_column_int64(v, 0);
  sqlite3_finalize(v);
  if (version < 0) return r->fail("cannot read");
  // 0 is what SQLite reports for a database that never set user_version.
  if (version != NV_SPOTLOG_SCHEMA) {
    r->error = version == 0 ? "not a spot log" : "a spot log of an unknown schema version";
    return false;
  }
  if (sqlite3_prepare_v2(r->db, kSelect, -1, &r->st, nullptr) != SQLITE_OK)
    return r->fail("cannot query");
  char since[NV_TIME_ISO_MAX], until[NV_TIME_ISO_MAX];
  bool ok = true;
  if (f && f->since_known) {
    // The bound is cut to tenths like the stored utc: a since of 12:00:00.25 becomes 12:00:00.2
    // and still takes in a spot logged at 12:00:00.2.
    nv_time_iso(f->since, 1, since);
    ok = ok && sqlite3_bind_text(r->st, 1, since, -1, SQLITE_TRANSIENT) == SQLITE_OK;
  }
  if (f && f->until_known) {
    nv_time_iso(f->until, 1, until);
    ok = ok && sqlite3_bind_text(r->st, 2, until, -1, SQLITE_TRANSIENT) == SQLITE_OK;
  }
  if (f && f->callsign)
    ok = ok && sqlite3_bind_text(r->st, 3, f->callsign, -1, SQLITE_TRANSIENT) == SQLITE_OK;
  return ok || r->fail("cannot query");
}

// Copies the text, because SQLite's pointer holds only until the next step; NULL becomes an empty
// string.
std::string column_text(sqlite3_stmt* st, int k) {
  const unsigned char* t = sqlite3_column_text(st, k);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// An entry is created by the first spot that falls in its group, so `snr` holds at least one value
// once the rows are read.
struct station {
  long spots = 0;
  std::string first, last;  // utc texts, empty when none is known
  std::vector<double> snr;
};

// "YYYY-MM-DDTHH:MM:SSZ" of a stored utc, "-" when unknown.
std::string short_utc(const std::string& u) {
  return u.size() >= 19 ? u.substr(0, 19) + "Z" : "-";
}

// `v` must not be empty. It is taken by value so that sorting leaves the caller's order alone. An
// even count averages the middle two: -20 and -14 give -17.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Output is buffered, so a full disk may show only at the flush; ferror also catches failures of
// the earlier writes, which are not checked one by one. `err` is left alone when `cap` is 0.
int finish(int rc, const std::string& why, FILE* out, char* err, size_t cap) {
  if (rc >= 0 && (std::fflush(out) != 0 || std::ferror(out))) {
    rc = -1;
    if (cap) std::snprintf(err, cap, "write error");
  } else if (rc < 0 && cap) {
    std::snprintf(err, cap, "%s", why.c_str());
  }
  return rc;
}

}  // namespace

extern "C" const char* nv_band_name(int rf_known, double rf) {
  if (!rf_known) return "-";
  // Both edges belong to the band, so 14.0e6 and 14.35e6 are "20m" and 14.36e6 is "other". The
  // ranges do not overlap, so the order of the table does not matter.
  for (const band& b : kBands)
    if (rf >= b.lo && rf <= b.hi) return b.name;
  return "other";
}

extern "C" void nv_csv_field(FILE* out, const char* text) {
  const char* t = text ? text : "";
  if (!std::strpbrk(t, ",\"\r\n")) {
    std::fputs(t, out);
    return;
  }
  // Quotes inside are doubled: the text A"B comes out as "A""B".
  std::fputc('"', out);
  for (; *t; ++t) {
    if (*t == '"') std::fputc('"', out);
    std::fputc(*t, out);
  }
  std::fputc('"', out);
}

// Nothing is printed until every row has been read, so a database error leaves `out` without a
// partial table. Exceptions are caught here because they must not pass into C callers.
extern "C" int nv_stations_write(const char* path, const nv_station_filter* f, int csv, FILE* out,
                                 char* err, size_t cap) {
  try {
    reader r;
    if (!open_query(path, f, &r)) return finish(-1, r.error, out, err, cap);
    using key = std::tuple<std::string, std::string, std::string>;
    std::map<key, station> heard;
    int rc;
    while ((rc = sqlite3_step(r.st)) == SQLITE_ROW) {
      std::string who = column_text(r.st, 3);
      if (who.empty()) who = column_text(r.st, 5);
      // SQLite returns 0.0 for a NULL real, so the type has to be asked to tell an unknown
      // frequency from a number.
      const bool rf_known = sqlite3_column_type(r.st, 9) != SQLITE_NULL;
      // The map's key order is the output order. Bands sort as text, so "160m" comes before "2m".
      station& s = heard[key{who, column_text(r.st, 1),
                             nv_band_name(rf_known, sqlite3_column_double(r.st, 9))}];
      ++s.spots;
      const std::string utc = column_text(r.st, 0);
      if (!utc.empty()) {
        // The stored texts have fixed-width fields from year down to tenths, so comparing them as
        // strings compares the times.
        if (s.first.empty() || utc < s.first) s.first = utc;
        if (s.last.empty() || utc > s.last) s.last = utc;
      }
      s.snr.push_back(sqlite3_column_double(r.st, 6));
    }
    // The loop also ends on an error, and only SQLITE_DONE means that all rows were seen.
    if (rc != SQLITE_DONE) {
      r.fail("cannot read");
      return finish(-1, r.error, out, err, cap);
    }
    if (csv)
      std::fputs("callsign,family,band,spots,first_heard,last_heard,best_snr_db,median_snr_db\n",
                 out);
    else
      std::fprintf(out, "%-12s %-8s %-6s %6s  %-20s  %-20s  %6s  %6s\n", "CALLSIGN", "FAMILY",
                   "BAND", "SPOTS", "FIRST HEARD (UTC)", "LAST HEARD (UTC)", "BEST", "MEDIAN");
    for (const auto& [k, s] : heard) {
      const double best = *std::max_element(s.snr.begin(), s.snr.end());
      const double med = median(s.snr);
      if (csv) {
        nv_csv_field(out, std::get<0>(k).c_str());
        // The CSV form keeps the stored utc with its tenths, and an empty field when none is
        // known, where the table uses short_utc and "-".
        std::fprintf(out, ",%s,%s,%ld,%s,%s,%.1f,%.1f\n", std::get<1>(k).c_str(),
                     std::get<2>(k).c_str(), s.spots, s.first.c_str(), s.last.c_str(), best, med);
      } else {
        std::fprintf(out, "%-12s %-8s %-6s %6ld  %-20s  %-20s  %6.1f  %6.1f\n",
                     std::get<0>(k).c_str(), std::get<1>(k).c_str(), std::get<2>(k).c_str(),
                     s.spots, short_utc(s.first).c_str(), short_utc(s.last).c_str(), best, med);
      }
    }
    return finish(static_cast<int>(heard.size()), "", out, err, cap);
  } catch (...) {
    return finish(-1, "out of memory", out, err, cap);
  }
}

// Rows go out while the query runs, so after -1 `out` may already hold the header and some of the
// spots.
extern "C" int nv_spots_write_csv(const char* path, const nv_station_filter* f, FILE* out,
                                  char* err, size_t cap) {
  try {
    reader r;
    if (!open_query(path, f, &r)) return finish(-1, r.error, out, err, cap);
    const int ncol = sqlite3_column_count(r.st);
    for (int k = 0; k < ncol; ++k) {
      if (k) std::fputc(',', out);
      std::fputs(sqlite3_column_name(r.st, k), out);
    }
    std::fputc('\n', out);
    int n = 0, rc;
    while ((rc = sqlite3_step(r.st)) == SQLITE_ROW) {
      for (int k = 0; k < ncol; ++k) {
        if (k) std::fputc(',', out);
        // NULL leaves the field empty. Reals get one decimal, the precision the record keeps, so
        // an SNR of -12 is written as -12.0.
        switch (sqlite3_column_type(r.st, k)) {
          case SQLITE_NULL: break;
          case SQLITE_INTEGER: std::fprintf(out, "%lld", sqlite3_column_int64(r.st, k)); break;
          case SQLITE_FLOAT: std::fprintf(out, "%.1f", sqlite3_column_double(r.st, k)); break;
          default: nv_csv_field(out, column_text(r.st, k).c_str()); break;
        }
      }
      std::fputc('\n', out);
      ++n;
    }
    if (rc != SQLITE_DONE) {
      r.fail("cannot read");
      return finish(-1, r.error, out, err, cap);
    }
    return finish(n, "", out, err, cap);
  } catch (...) {
    return finish(-1, "out of memory", out, err, cap);
  }
}
