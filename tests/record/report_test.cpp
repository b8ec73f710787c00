// Spots as reported: the fields taken from a decoder's spot, and the JSON
// line, whose strings must stay valid JSON whatever bytes a path holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "record/nvreport.h"

namespace {

struct quote_case {
  const char* in;
  const char* out;
};

// Each byte that is not part of valid UTF-8 gets a replacement of its own: the three bytes of the
// surrogate give three, the two left of a cut-off character give two.
const quote_case kQuotes[] = {
    {"plain.wav", "\"plain.wav\""},
    {"a\"b\\c", "\"a\\\"b\\\\c\""},
    {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
    {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
    // UTF-8 is kept; a stray byte, an overlong form and a surrogate are not.
    {"Z\xc3\xbcrich \xe2\x82\xac", "\"Z\xc3\xbcrich \xe2\x82\xac\""},
    {"bad\xff", "\"bad\\ufffd\""},
    {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
    {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
    {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},
    {"", "\"\""},
};

class JsonQuote : public ::testing::TestWithParam<quote_case> {};

TEST_P(JsonQuote, MatchesTable) {
  char out[128];
  // The returned length counts the surrounding quotes but not the terminating null.
  const size_t n = nv_json_quote(GetParam().in, out, sizeof out);
  EXPECT_STREQ(out, GetParam().out);
  EXPECT_EQ(n, std::strlen(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(Table, JsonQuote, ::testing::ValuesIn(kQuotes));

// Five bytes hold the opening quote, three letters and the null. The result is still 10, eight
// letters plus two quotes, so a caller can detect the cut by comparing it with the buffer size.
TEST(JsonQuote, ShortBufferIsCutButSaysTheWholeLength) {
  char out[5];
  EXPECT_EQ(nv_json_quote("abcdefgh", out, sizeof out), 10u);
  EXPECT_STREQ(out, "\"abc");
}

// The stream sets `buf` and `len` when it is flushed or closed, so it is closed before they are
// read. The buffer then belongs to the caller, who frees it.
std::string json_of(const nv_report_run& run, const nv_report_spot& s) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  EXPECT_EQ(nv_report_json(f, &run, &s), 0);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// The run starts at 12:00:00 UTC, and 78.4499 s later is 12:01:18.4. The submode comes from the
// family here, not from the 0.5 passed in.
TEST(Report, NolvaLongSpotWithTimeAndDial) {
  nv_report_run run{"nolvad", "1.0", "/rx/a \"b\".wav", "shack", 1, 1797854400, 1, 10138700};
  nv_spot sp{};
  std::snprintf(sp.call, sizeof sp.call, "OK1BAR");
  std::snprintf(sp.locator, sizeof sp.locator, "JO70");
  sp.family = NV_FAMILY_NOLVA_L_BIT;
  sp.dt = 78.4499;
  sp.freq = 1620.04;
  sp.snr = -15.26;
  nv_report_spot s;
  nv_report_from_spot(&run, &sp, 0.5, &s);
  EXPECT_STREQ(s.message, "OK1BAR JO70");
  EXPECT_STREQ(s.submode, "L");
  // 10138700 + 1620.04 is 10140320.04, so the field is already rounded when the spot is filled in,
  // before any printing.
  EXPECT_DOUBLE_EQ(s.rf_hz, 10140320.0);
  EXPECT_EQ(json_of(run, s),
            "{\"utc\":\"2026-12-21T12:01:18.4Z\",\"family\":\"NOLVA-L\",\"submode\":\"L\","
            "\"callsign\":\"OK1BAR\",\"locator\":\"JO70\",\"message\":\"OK1BAR JO70\","
            "\"snr_db\":-15.3,\"dt_s\":78.4,\"df_hz\":1620.0,\"rf_hz\":10140320.0,\"deep\":0,"
            "\"program\":\"nolvad\",\"version\":\"1.0\",\"source\":\"/rx/a \\\"b\\\".wav\","
            "\"receiver\":\"shack\"}\n");
}

// With the known flags at 0, time and radio frequency must be null rather than values computed
// from a zero start or dial. For OPERA the submode does come from the number passed, 16.
TEST(Report, UnknownTimeAndDialAreNull) {
  nv_report_run run{"kerrad", "1.0", "x.wav", "r", 0, 0, 0, 0};
  nv_spot sp{};
  std::snprintf(sp.call, sizeof sp.call, "Q8YYX");
  sp.family = NV_FAMILY_OPERA_BIT;
  sp.deep = 1;
  nv_report_spot s;
  nv_report_from_spot(&run, &sp, 16, &s);
  const std::string j = json_of(run, s);
  EXPECT_NE(j.find("\"utc\":null"), std::string::npos) << j;
  EXPECT_NE(j.find("\"submode\":\"16\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"locator\":null"), std::string::npos) << j;
  EXPECT_NE(j.find("\"rf_hz\":null"), std::string::npos) << j;
  EXPECT_NE(j.find("\"deep\":1"), std::string::npos) << j;
}

TEST(Report, WriteErrorIsReported) {
  FILE* f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  // Without a buffer the write fails inside nv_report_json. Otherwise the short line could sit in
  // memory until fclose. This must precede any output on the stream.
  setvbuf(f, nullptr, _IONBF, 0);
  nv_report_run run{"zintad", "1.0", "x.wav", "r", 0, 0, 0, 0};
  nv_report_spot s;
  nv_report_pi4(&run, "G4XYZ", "G4XYZ", "", -10, 1, 800, &s);
  EXPECT_EQ(nv_report_json(f, &run, &s), -1);
  std::fclose(f);
}

}  // namespace
