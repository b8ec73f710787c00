/*
 * Converts between seconds since 1970 and the texts used for times: ISO 8601 in UTC, stamps in
 * recording names and a bare hhmmss. Parsing collects digits into a `fields` record, checks it
 * with `valid` and only then computes seconds from the day number. Writing goes the other way,
 * from whole milliseconds through the day number to the civil date. Everything is UTC without leap
 * seconds, so each day has 86400 s.
 */
#include "record/nvtime.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kDay = 86400;
// 9999-12-31T23:59:59Z + 1 s.
constexpr int64_t kEnd = 253402300800;

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table.
int month_days(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), after
// H. Hinnant's days_from_civil.
int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil: 19783 becomes 739251, era 5, doe 8766, yoe 24, doy 0 and mp 0,
// which is March 1st of 2024. January and February have mp 10 and 11 and move on to the next civil
// year.
void civil_from_days(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

struct fields {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};

// The month is tested before month_days uses it. The lower limits of the clock fields need no
// test, as `digits` yields no negative number. A leap second (:60) is refused.
bool valid(const fields& f) {
  return f.y >= 1970 && f.y <= 9999 && f.mo >= 1 && f.mo <= 12 && f.d >= 1 &&
         f.d <= month_days(f.y, f.mo) && f.h <= 23 && f.mi <= 59 && f.s <= 59;
}

double seconds_of(const fields& f) {
  return static_cast<double>(days_from_civil(f.y, f.mo, f.d) * kDay + f.h * 3600 + f.mi * 60 +
                             f.s);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `n` digits at p into *v; false when one of them is not a digit.
bool digits(const char* p, int n, int* v) {
  int x = 0;
  for (int k = 0; k < n; ++k) {
    if (!is_digit(p[k])) return false;
    x = 10 * x + (p[k] - '0');
  }
  *v = x;
  return true;
}

// A file-name pattern: '9' stands for a digit, other characters for
// themselves; the fields are read from fixed offsets.
struct name_pattern {
  const char* shape;
  int year_at, year_len, mo_at, d_at, h_at, mi_at, s_at;  // s_at < 0: no seconds
};

constexpr name_pattern kPatterns[] = {
    {"9999-99-99T999999Z", 0, 4, 5, 8, 11, 13, 15},
    {"99999999_999999", 0, 4, 4, 6, 9, 11, 13},
    {"999999_9999", 0, 2, 2, 4, 7, 9, -1},
};

bool matches(const char* p, const char* shape) {
  for (; *shape; ++p, ++shape) {
    if (*shape == '9' ? !is_digit(*p) : *p != *shape) return false;
  }
  return true;
}

// Milliseconds since the epoch, clamped to the years written.
int64_t to_ms(double t) {
  // Written as a negation so that NaN, which fails every comparison, gives 0 just as a negative
  // time does.
  if (!(t >= 0)) return 0;
  if (t >= static_cast<double>(kEnd)) return 0;
  return static_cast<int64_t>(std::llround(t * 1000.0));
}

}  // namespace

// Accepts a date, then T, t or a blank, then hh:mm with optional seconds and fraction, and a zone
// that must be UTC. A date alone passes only with NV_TIME_DATE_OK and means midnight. `*t` is
// untouched when -1 is returned.
extern "C" int nv_time_parse_iso(const char* text, int flags, double* t) {
  if (!text) return -1;
  fields f;
  const char* p = text;
  if (!digits(p, 4, &f.y) || p[4] != '-' || !digits(p + 5, 2, &f.mo) || p[7] != '-' ||
      !digits(p + 8, 2, &f.d))
    return -1;
  p += 10;
  double frac = 0;
  if (*p == '\0') {
    if (!(flags & NV_TIME_DATE_OK) || !valid(f)) return -1;
    *t = seconds_of(f);
    return 0;
  }
  if (*p != 'T' && *p != 't' && *p != ' ') return -1;
  ++p;
  if (!digits(p, 2, &f.h) || p[2] != ':' || !digits(p + 3, 2, &f.mi)) return -1;
  p += 5;
  if (*p == ':') {
    if (!digits(p + 1, 2, &f.s)) return -1;
    p += 3;
    if (*p == '.' || *p == ',') {
      ++p;
      if (!is_digit(*p)) return -1;
      double scale = 0.1;
      // Each digit counts a tenth of the one before: ".25" adds 0.2 and 0.05.
      for (; is_digit(*p); ++p, scale /= 10) frac += (*p - '0') * scale;
    }
  }
  // Comparing the whole rest also refuses trailing text and a missing zone.
  if (!(std::strcmp(p, "Z") == 0 || std::strcmp(p, "z") == 0 || std::strcmp(p, "+00:00") == 0))
    return -1;
  if (!valid(f)) return -1;
  *t = seconds_of(f) + frac;
  return 0;
}

// Tries the patterns in turn at each position of the name without its directories; the first valid
// match wins. rec_20240501_120000.wav gives 2024-05-01 12:00:00.
extern "C" int nv_time_from_name(const char* path, double* t) {
  if (!path) return -1;
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  const std::size_t n = std::strlen(base);
  for (const name_pattern& pat : kPatterns) {
    const std::size_t len = std::strlen(pat.shape);
    for (std::size_t at = 0; at + len <= n; ++at) {
      const char* p = base + at;
      // A stamp must not touch further digits; otherwise the short pattern could match inside a
      // longer number. p[len] is at most the closing NUL.
      if (at > 0 && is_digit(p[-1])) continue;
      if (is_digit(p[len])) continue;
      if (!matches(p, pat.shape)) continue;
      fields f;
      digits(p + pat.year_at, pat.year_len, &f.y);
      if (pat.year_len == 2) f.y += 2000;
      digits(p + pat.mo_at, 2, &f.mo);
      digits(p + pat.d_at, 2, &f.d);
      digits(p + pat.h_at, 2, &f.h);
      digits(p + pat.mi_at, 2, &f.mi);
      if (pat.s_at >= 0) digits(p + pat.s_at, 2, &f.s);
      // Digits of the right shape that form no date, such as month 13, do not end the search.
      if (!valid(f)) continue;
      *t = seconds_of(f);
      return 0;
    }
  }
  return -1;
}

// `out` needs room for NV_TIME_ISO_MAX bytes. Tenths are cut, not rounded: 12.96 s is written as
// 12.9, so a time never shows a later second through its tenths.
extern "C" void nv_time_iso(double t, int tenths, char* out) {
  const int64_t ms = to_ms(t);
  const int64_t sec = ms / 1000;
  int y, mo, d;
  civil_from_days(sec / kDay, &y, &mo, &d);
  const int64_t s = sec % kDay;
  const int h = static_cast<int>(s / 3600), mi = static_cast<int>(s / 60 % 60),
            ss = static_cast<int>(s % 60);
  char text[80];
  if (tenths)
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%dZ", y, mo, d, h, mi, ss,
                  static_cast<int>(ms % 1000 / 100));
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, ss);
  const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(NV_TIME_ISO_MAX - 1));
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Writes six digits and a NUL, so `out` needs 7 bytes. The date is dropped: 45296 s gives
// "123456", as does the same time on any later day.
extern "C" void nv_time_hhmmss(double t, char* out) {
  const int64_t s = to_ms(t) / 1000 % kDay;
  const int v = static_cast<int>(s);
  const int part[3] = {v / 3600, v / 60 % 60, v % 60};
  for (int k = 0; k < 3; ++k) {
    out[2 * k] = static_cast<char>('0' + part[k] / 10);
    out[2 * k + 1] = static_cast<char>('0' + part[k] % 10);
  }
  out[6] = '\0';
}

// Reads the system's wall clock, which can be set back, so two calls need not give rising times.
extern "C" double nv_time_now(void) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6;
}
