// nvlog's readings of a spot log: stations per family and band with their
// first and last times and SNRs, the filters, and the CSV forms.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "record/nvspotlog.h"
#include "record/nvstations.h"

namespace fs = std::filesystem;

namespace {

// Checks the readers of a spot log against a small SQLite file that is built afresh for each
// fixture test. SetUp fills the log and closes it before a test body runs, so the library calls
// and the nvlog program get only its path and open it themselves. Expected times are kNoon plus
// the offset in seconds given to each spot. The band-name test stands apart and needs no log.
constexpr double kNoon = 1797854400;  // 2026-12-21T12:00:00Z

class Stations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel on separate files.
    db_ = (fs::temp_directory_path() /
           ("nvstations_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".sqlite"))
              .string();
    // Rows left by an earlier process with the same id would add to the counts the tests expect.
    fs::remove(db_);
    nv_spotlog* log = nv_spotlog_open(db_.c_str(), nullptr, 0);
    ASSERT_NE(log, nullptr);
    // Q8YYX on 30 m at 12:00, 12:10, 12:20 (SNR -20, -10, -14) and once on
    // 20 m; a PI4 locator message without a callsign; OK1BAR "X,Y" from a
    // recording of unknown time.
    const nv_report_run dated{"kerrad", "1.0", "a.wav", "shack", 1, kNoon, 1, 10138700};
    const double snr[3] = {-20, -10, -14};
    for (int k = 0; k < 3; ++k) add(log, dated, "Q8YYX", NV_FAMILY_OPERA_BIT, 600.0 * k, snr[k]);
    nv_report_run twenty = dated;
    twenty.dial = 14095600;
    add(log, twenty, "Q8YYX", NV_FAMILY_OPERA_BIT, 100, -7);
    nv_report_spot pi4;
    nv_report_pi4(&dated, "/JO70", "", "JO70", -12, 50, 800, &pi4);
    ASSERT_EQ(nv_spotlog_add(log, &dated, &pi4, 1), 1);
    // The zeros mean that neither start time nor dial frequency is known, so this spot gets no
    // times and the band "-". The comma and quotes in the source name exercise the CSV quoting.
    const nv_report_run undated{"nolvad", "1.0", "b,\"c\".wav", "shack", 0, 0, 0, 0};
    add(log, undated, "OK1BAR", NV_FAMILY_NOLVA_S_BIT, 5, -9);
    nv_spotlog_close(log);
  }
  void TearDown() override {
    // SQLite's write-ahead mode keeps side files under these suffixes; fs::remove returns false,
    // without an error, for one that is absent.
    for (const char* x : {"", "-wal", "-shm"}) fs::remove(db_ + x);
  }
  static void add(nv_spotlog* log, const nv_report_run& run, const char* call, int family,
                  double dt, double snr) {
    nv_spot sp{};
    std::snprintf(sp.call, sizeof sp.call, "%s", call);
    sp.family = family;
    sp.dt = dt;
    sp.freq = 1500;
    sp.snr = snr;
    nv_report_spot s;
    nv_report_from_spot(&run, &sp, 0.5, &s);
    ASSERT_EQ(nv_spotlog_add(log, &run, &s, 1), 1);
  }
  // Mode 0 gives the text table of stations, 1 their CSV and 2 the CSV of single spots.
  std::string out(const nv_station_filter& f, int mode) const {
    char* buf = nullptr;
    size_t len = 0;
    FILE* o = open_memstream(&buf, &len);
    char err[256] = "";
    const int n = mode == 2 ? nv_spots_write_csv(db_.c_str(), &f, o, err, sizeof err)
                            : nv_stations_write(db_.c_str(), &f, mode, o, err, sizeof err);
    // buf and len are only final once the stream is closed; the buffer must then be freed here.
    std::fclose(o);
    std::string s(buf, len);
    std::free(buf);
    EXPECT_GE(n, 0) << err;
    return s;
  }
  std::string db_;
};

TEST_F(Stations, PerFamilyAndBandWithTimesAndSnr) {
  // The 30 m SNRs sort to -20, -14, -10, hence best -10 and median -14.
  EXPECT_EQ(out({}, 1),
            "callsign,family,band,spots,first_heard,last_heard,best_snr_db,median_snr_db\n"
            "/JO70,PI4,30m,1,2026-12-21T12:00:50.0Z,2026-12-21T12:00:50.0Z,-12.0,-12.0\n"
            "OK1BAR,NOLVA-S,-,1,,,-9.0,-9.0\n"
            "Q8YYX,OPERA,20m,1,2026-12-21T12:01:40.0Z,2026-12-21T12:01:40.0Z,-7.0,-7.0\n"
            "Q8YYX,OPERA,30m,3,2026-12-21T12:00:00.0Z,2026-12-21T12:20:00.0Z,-10.0,-14.0\n");
  const std::string text = out({}, 0);
  EXPECT_NE(text.find("Q8YYX        OPERA    30m         3  2026-12-21T12:00:00Z  "
                      "2026-12-21T12:20:00Z   -10.0   -14.0"),
            std::string::npos)
      << text;
}

TEST_F(Stations, Filters) {
  // The filter holds a flag and a time for since, the same for until, then a callsign pattern.
  // Since 12:05 also drops the spots at 12:00:50 and 12:01:40, which leaves one station. Until
  // 12:10 keeps the first 30 m spot, the 20 m spot and the PI4 message, so three.
  struct {
    nv_station_filter f;
    int lines;  // stations listed
  } cases[] = {
      {{1, kNoon + 300, 0, 0, nullptr}, 1},         // 12:10 and 12:20 on 30 m
      {{0, 0, 1, kNoon + 600, nullptr}, 3},         // before 12:10: no undated spot
      {{1, kNoon, 1, kNoon + 1, nullptr}, 1},       // since is inclusive, until is not
      {{0, 0, 0, 0, "q8yyx"}, 2},                   // any case
      {{0, 0, 0, 0, "OK1*"}, 1},
      {{0, 0, 0, 0, "/JO??"}, 1},                   // no callsign: the message
      {{0, 0, 0, 0, "Q8YYX' OR 1=1 --"}, 0},        // text, never SQL
  };
  for (const auto& c : cases) {
    const std::string s = out(c.f, 1);
    int lines = -1;  // the header
    for (char ch : s) lines += ch == '\n';
    EXPECT_EQ(lines, c.lines) << (c.f.callsign ? c.f.callsign : "") << "\n" << s;
  }
}

TEST_F(Stations, SpotExportQuotesTexts) {
  const nv_station_filter f{0, 0, 0, 0, "OK1BAR"};
  const std::string s = out(f, 2);
  EXPECT_EQ(s.substr(0, s.find('\n')),
            "utc,family,submode,callsign,locator,message,snr_db,dt_s,df_hz,rf_hz,deep,program,"
            "version,source,receiver,logged_at");
  // The row begins with a comma because an undated spot has an empty utc, and rf_hz is empty
  // without a dial frequency. The match stops before the value of logged_at.
  EXPECT_NE(s.find("\n,NOLVA-S,S,OK1BAR,,OK1BAR,-9.0,5.0,1500.0,,0,nolvad,1.0,\"b,\"\"c\"\".wav\","
                   "shack,"),
            std::string::npos)
      << s;
}

TEST(Band, Names) {
  EXPECT_STREQ(nv_band_name(1, 10140200), "30m");
  EXPECT_STREQ(nv_band_name(1, 144490000), "2m");
  EXPECT_STREQ(nv_band_name(1, 475700), "630m");
  EXPECT_STREQ(nv_band_name(1, 12e6), "other");
  EXPECT_STREQ(nv_band_name(0, 0), "-");
}

}  // namespace

namespace {

// The shell sees args as they stand, so callers quote paths and patterns themselves.
int nvlog_status(const std::string& args, const char* out) {
  const std::string cmd = std::string("'") + NV_BIN_DIR + "/record/nvlog' " + args + " >" + out +
                          " 2>/dev/null";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(Stations, ProgramExitStatus) {
  const std::string db = "'" + db_ + "'";
  // /dev/full opens normally but refuses writes, so status 1 there shows that nvlog checks its
  // output as well as its input.
  struct {
    std::string args;
    const char* out;
    int status;
  } cases[] = {
      {db, "/dev/null", 0},
      {"--csv --since 2026-12-21 --until 2026-12-22T00:00:00Z " + db, "/dev/null", 0},
      {"--spots --callsign 'Q8*' " + db, "/dev/null", 0},
      {"--since 2026-12-21T12:00 " + db, "/dev/null", 2},  // a time without its zone
      {"--bogus " + db, "/dev/null", 2},
      {"", "/dev/null", 2},
      {db + " extra", "/dev/null", 2},
      {"/no/such/log.sqlite", "/dev/null", 1},
      {db, "/dev/full", 1},
      {"--spots " + db, "/dev/full", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nvlog_status(c.args, c.out), c.status) << c.args << " > " << c.out;
}

}  // namespace
