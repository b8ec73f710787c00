/*
 * Turns decoder results into one uniform spot report and formats it as a JSON line or as an
 * outline for the waterfall. A report is built from a decoded spot or from PI4 values; both ways
 * round the numbers to tenths first and then derive UTC and radio frequency from the run. The JSON
 * writer takes the spot's values from the report and the program, source and receiver names from
 * the run. Unknown or empty values become null there, and text is escaped so that malformed bytes
 * cannot break the line.
 */
#include "record/nvreport.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "record/nvtime.h"

namespace {

// Rounded to 0.1 as the record keeps it; -0.0 shown as 0.0.
double tenth(double x) {
  // NaN and infinities pass through unchanged; the JSON writer later prints them as null.
  if (!std::isfinite(x)) return x;
  const double r = std::round(x * 10.0) / 10.0;
  // -0.04 rounds to -0.0, which compares equal to 0 and is replaced, so no "-0.0" is printed.
  return r == 0 ? 0.0 : r;
}

// `n` bytes of `src`, cut at its NUL, into `dst` of `cap` bytes.
void copy_text(char* dst, std::size_t cap, const char* src, std::size_t n) {
  // Takes fixed arrays that are full and have no NUL, hence the limit n. One byte of dst is kept
  // for the terminator, so cap must be at least 1; a null src gives an empty string.
  std::size_t k = 0;
  for (; src && k < n && k + 1 < cap && src[k]; ++k) dst[k] = src[k];
  dst[k] = '\0';
}

// Call after dt_s and df_hz are set, as it adds their rounded values. A dial of 136000 Hz and a DF
// of 1500.3 Hz give 137500.3 Hz. Without a start or dial the value is 0 and its flag says unknown.
void set_times(const nv_report_run* run, nv_report_spot* o) {
  o->utc_known = run->start_known;
  o->utc = run->start_known ? run->start + o->dt_s : 0;
  o->rf_known = run->dial_known;
  o->rf_hz = run->dial_known ? tenth(run->dial + o->df_hz) : 0;
}

// Length of the UTF-8 sequence at p (1 to 4), or 0 when it is not valid:
// overlong forms, surrogates and code points above U+10FFFF are refused.
int utf8_length(const unsigned char* p) {
  const unsigned c = p[0];
  int n;
  unsigned cp;
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong two-byte forms. For C3 A9, cp
  // starts as 3 and ends as 3 * 64 + 41 = 233, U+00E9.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  for (int k = 1; k < n; ++k) {
    // The terminating NUL is not a continuation byte, so a sequence cut off by the end of the
    // string stops here and nothing past it is read.
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  // The shortest form is required: E0 80 80 decodes to 0, below 0x800, and is refused.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

void quote_into(const char* text, std::string* out) {
  out->push_back('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
      ++p;
    } else if (c < 0x20 || c == 0x7F) {
      static const char kShort[] = "btnvfr";
      char buf[8];
      if (c >= 8 && c <= 13 && c != 11)
        std::snprintf(buf, sizeof buf, "\\%c", kShort[c - 8]);
      else
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out->append(buf);
      ++p;
    } else {
      const int n = utf8_length(p);
      if (n == 0) {
        // Each bad byte becomes one replacement character and only that byte is skipped, so valid
        // text right after it survives.
        out->append("\\ufffd");
        ++p;
      } else {
        out->append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        p += n;
      }
    }
  }
  out->push_back('"');
}

void add_number(std::string* out, const char* name, double v, bool known) {
  char buf[64];
  // JSON has no NaN or infinity, so those become null as well as unknown values. One decimal
  // matches the rounding in tenth.
  if (known && std::isfinite(v))
    std::snprintf(buf, sizeof buf, ",\"%s\":%.1f", name, v);
  else
    std::snprintf(buf, sizeof buf, ",\"%s\":null", name);
  out->append(buf);
}

void add_text(std::string* out, const char* name, const char* v) {
  // The leading comma means a member must already be in the object; nv_report_json writes utc
  // first for that.
  out->append(",\"").append(name).append("\":");
  if (v && v[0])
    quote_into(v, out);
  else
    out->append("null");
}

}  // namespace

extern "C" const char* nv_report_family(int family) {
  switch (family) {
    case NV_FAMILY_OPERA_BIT: return "OPERA";
    case NV_FAMILY_NOLVA_S_BIT: return "NOLVA-S";
    case NV_FAMILY_NOLVA_L_BIT: return "NOLVA-L";
    case NV_FAMILY_PI4_BIT: return "PI4";
    default: return "?";
  }
}

extern "C" void nv_report_from_spot(const nv_report_run* run, const nv_spot* s, double mode,
                                    nv_report_spot* o) {
  *o = nv_report_spot{};
  o->family = s->family;
  if (s->family == NV_FAMILY_NOLVA_S_BIT)
    std::snprintf(o->submode, sizeof o->submode, "S");
  else if (s->family == NV_FAMILY_NOLVA_L_BIT)
    std::snprintf(o->submode, sizeof o->submode, "L");
  else if (s->family == NV_FAMILY_OPERA_BIT)
    std::snprintf(o->submode, sizeof o->submode, mode == 0.5 ? "05" : "%g", mode);
  copy_text(o->callsign, sizeof o->callsign, s->call, sizeof s->call);
  copy_text(o->locator, sizeof o->locator, s->locator, sizeof s->locator);
  // Built from the copied fields, with the space only when there is a locator.
  std::snprintf(o->message, sizeof o->message, "%s%s%s", o->callsign, o->locator[0] ? " " : "",
                o->locator);
  o->snr_db = tenth(s->snr);
  o->dt_s = tenth(s->dt);
  o->df_hz = tenth(s->freq);
  o->deep = s->deep ? 1 : 0;
  set_times(run, o);
}

extern "C" void nv_report_pi4(const nv_report_run* run, const char* message, const char* callsign,
                              const char* locator, double snr_db, double dt_s, double df_hz,
                              nv_report_spot* o) {
  *o = nv_report_spot{};
  o->family = NV_FAMILY_PI4_BIT;
  copy_text(o->message, sizeof o->message, message, sizeof o->message);
  copy_text(o->callsign, sizeof o->callsign, callsign, sizeof o->callsign);
  copy_text(o->locator, sizeof o->locator, locator, sizeof o->locator);
  o->snr_db = tenth(snr_db);
  o->dt_s = tenth(dt_s);
  o->df_hz = tenth(df_hz);
  set_times(run, o);
}

// Returns the full quoted length even when out is too small, so a result of cap or more means it
// was cut, possibly inside an escape. Success gives at least 2 for the quotes, which leaves 0 to
// mean out of memory.
extern "C" size_t nv_json_quote(const char* text, char* out, size_t cap) {
  std::string s;
  try {
    quote_into(text, &s);
  } catch (...) {
    if (cap) out[0] = '\0';
    return 0;
  }
  if (cap) {
    const std::size_t n = s.size() < cap ? s.size() : cap - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
  }
  return s.size();
}

extern "C" int nv_report_json(FILE* stream, const nv_report_run* run, const nv_report_spot* s) {
  try {
    std::string line = "{\"utc\":";
    if (s->utc_known) {
      char iso[NV_TIME_ISO_MAX];
      nv_time_iso(s->utc, 1, iso);
      quote_into(iso, &line);
    } else {
      line.append("null");
    }
    add_text(&line, "family", nv_report_family(s->family));
    add_text(&line, "submode", s->submode);
    add_text(&line, "callsign", s->callsign);
    add_text(&line, "locator", s->locator);
    add_text(&line, "message", s->message);
    add_number(&line, "snr_db", s->snr_db, true);
    add_number(&line, "dt_s", s->dt_s, true);
    add_number(&line, "df_hz", s->df_hz, true);
    add_number(&line, "rf_hz", s->rf_hz, s->rf_known != 0);
    line.append(s->deep ? ",\"deep\":1" : ",\"deep\":0");
    add_text(&line, "program", run->program);
    add_text(&line, "version", run->version);
    add_text(&line, "source", run->source);
    add_text(&line, "receiver", run->receiver);
    line.append("}\n");
    // The line is put together first and written in one call, so running out of memory leaves no
    // partial line on the stream.
    return std::fwrite(line.data(), 1, line.size(), stream) == line.size() ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

extern "C" void nv_report_mark(const nv_report_spot* s, double mode, nv_waterfall_mark* m) {
  *m = nv_waterfall_mark{};
  m->t0_s = s->dt_s;
  if (s->family == NV_FAMILY_PI4_BIT) {
    // Tone 0 lies 117.1875 Hz below the carrier, tone 3 three spacings of
    // 234.375 Hz above tone 0; 146 symbols of 1/6 s.
    m->t1_s = s->dt_s + 146.0 / 6.0;
    // Three spacings above tone 0 is 703.125 - 117.1875 = 585.9375 Hz above the carrier. Both
    // edges get 8 Hz of margin.
    m->f_lo = s->df_hz - 117.1875 - 8;
    m->f_hi = s->df_hz + 585.9375 + 8;
  } else {
    // mode scales only OPERA and must be above 0 there, since the width divides by chip. OPERA
    // mode 2 has chips of 0.512 s, so 239 of them last 122.368 s and the outline reaches about 2.9
    // Hz to each side.
    const double chip = s->family == NV_FAMILY_OPERA_BIT ? 0.256 * mode : 0.128;
    const int chips = s->family == NV_FAMILY_NOLVA_L_BIT ? 321 : 239;
    m->t1_s = s->dt_s + chips * chip;
    // The keyed carrier's main lobe and a half.
    m->f_lo = s->df_hz - 1.5 / chip;
    m->f_hi = s->df_hz + 1.5 / chip;
  }
  std::snprintf(m->label, sizeof m->label, "%s %.0f dB", s->callsign[0] ? s->callsign : s->message,
                s->snr_db);
}

extern "C" void nv_report_hostname(char* out, size_t cap) {
  if (cap == 0) return;
  char name[256] = {};
  // The array starts zeroed and its last byte is not offered to gethostname, so a name cut to fit
  // is still terminated. Failure and an empty name both become "unknown".
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) std::snprintf(name, sizeof name, "unknown");
  std::snprintf(out, cap, "%s", name);
}
