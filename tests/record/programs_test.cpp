// The record options of the decoding programs, run as processes on a
// recording with an OPERA and a NOLVA frame: spot times from the file name
// and --start, JSON lines, the log shared by two programs, the picture, and
// failures to write either.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nolva/nolva.h"
#include "record/db_query.h"
#include "opera/nvcenc.h"
#include "synth/beaconmix.h"
#include "synth/wavwrite.h"

namespace fs = std::filesystem;

namespace {

// The build passes NV_BIN_DIR as a string literal. The four program paths below are built from
// kBin while the statics are initialised, which happens in order of definition within one source
// file, so kBin must stay above them.
const std::string kBin = NV_BIN_DIR;
const std::string kKerrad = kBin + "/frontend/kerrad";
const std::string kNolvad = kBin + "/frontend/nolvad";
const std::string kZintad = kBin + "/pi4/zintad";
const std::string kNvmon = kBin + "/monitor/nvmon";

// The outcome of one finished process: its exit status, or -1 if it did not exit normally, and
// what it wrote. When the caller sent standard output elsewhere, `out` is left empty.
struct result {
  int rc;
  std::string out, err;
};

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// One recording is synthesised for the whole suite and shared by its tests. Whatever a test writes
// stays in the folder until the suite ends, so logs and pictures need names that other tests don't
// reuse. The process id in the folder name keeps concurrent test processes apart.
class Programs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("nvprograms_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    // DL1ABC (OPERA) at 10 s on 1500 Hz, PA3FOO (NOLVA-S) at 55 s on 1400 Hz,
    // G4XYZ (PI4) at 1 s on 800 Hz.
    beacon_tx op, nl, p4;
    // The encoder writes through the raw pointer, so the vector has to have its full size
    // beforehand. The same holds for the NOLVA chips below.
    op.chips.resize(239);
    char norm[8];
    ASSERT_EQ(nvc_encode("DL1ABC", op.chips.data(), norm), 0);
    op.start = 10;
    op.freq = 1500;
    op.snr = -12;
    nl.chips.resize(static_cast<size_t>(2 * nv_ncoded(NV_NOLVA_S) + 1));
    ASSERT_EQ(nv_encode(NV_NOLVA_S, "PA3FOO", "", nl.chips.data()), 0);
    nl.start = 55;
    nl.freq = 1400;
    nl.snr = -12;
    p4.pi4_text = "G4XYZ";
    p4.start = 1;
    p4.freq = 800;
    p4.snr = -12;
    const std::vector<double> x = beaconmix(100, 12000, {op, nl, p4}, 0.05, 3);
    ASSERT_TRUE(nvtest::write_wav16((*dir_ / "rx_20261221_120000.wav").string(), x, 12000));
    // The same samples under a name that carries no time, for the cases where the start is either
    // unknown or given by --start.
    fs::copy_file(*dir_ / "rx_20261221_120000.wav", *dir_ / "beacon.wav");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string path(const std::string& n) { return (*dir_ / n).string(); }

  // Builds a shell command line. Program and arguments are put in single quotes, so spaces and
  // double quotes reach the program unchanged, but an argument must not contain a single quote
  // itself. `out` is inserted as it is, so the caller quotes it where needed. Standard error is
  // appended, so that several commands joined in one line can share err.txt.
  static std::string command(const std::string& prog, const std::vector<std::string>& args,
                             const std::string& out) {
    std::string cmd = "'" + prog + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    return cmd + " >" + out + " 2>>'" + path("err.txt") + "'";
  }
  static result run(const std::string& prog, const std::vector<std::string>& args,
                    const std::string& out = "") {
    // Errors are appended by the command, so messages of an earlier run would otherwise show up in
    // this result.
    fs::remove(*dir_ / "err.txt");
    std::string target = out;
    if (target.empty()) target = "'" + path("out.txt").append("'");
    const int st = std::system(command(prog, args, target).c_str());
    // std::system returns a wait status, not an exit code, hence the macros. Both files are read
    // after the process has ended.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out.empty() ? read_all(*dir_ / "out.txt") : "",
            read_all(*dir_ / "err.txt")};
  }
  // Gives -1 when the database cannot be opened or queried, which keeps a missing log distinct
  // from an empty one (0).
  static long long rows(const std::string& db, const char* sql = "SELECT count(*) FROM spots") {
    return db_int(db, sql);
  }

  // A pointer, so that the folder's path is made in SetUpTestSuite and released in
  // TearDownTestSuite.
  static fs::path* dir_;
};
fs::path* Programs::dir_ = nullptr;

// The OPERA frame starts 10 s into the recording, so the stamp is the start plus 10 s: 12:00:00
// gives 120010, and 23:59:55 runs past midnight to 000005.
TEST_F(Programs, SpotTimeIsTheFramesUtc) {
  struct {
    std::vector<std::string> args;
    const char* stamp;  // of the OPERA line
  } cases[] = {
      {{path("rx_20261221_120000.wav")}, "120010 "},
      {{"--start", "2026-12-21T08:30:00Z", path("rx_20261221_120000.wav")}, "083010 "},
      {{"--start", "2026-12-21T23:59:55Z", path("beacon.wav")}, "000005 "},
      // -T is shown as given; a name without a time keeps the clock's stamp.
      {{"-T", "ABCDEF", path("rx_20261221_120000.wav")}, "ABCDEF "},
      {{"-T", "123456", path("beacon.wav")}, "123456 "},
  };
  for (const auto& c : cases) {
    const result r = run(kKerrad, c.args);
    EXPECT_EQ(r.rc, 0) << r.err;
    // Searching backwards from position 0 can match at the very beginning and nowhere else, so
    // this tests for a prefix.
    EXPECT_EQ(r.out.rfind(c.stamp, 0), 0u) << c.args[0] << ": " << r.out;
    EXPECT_NE(r.out.find("OPERA 05 : DL1ABC"), std::string::npos) << r.out;
  }
  // zintad the same way: its transmission starts at 12:00:01.
  const result z = run(kZintad, {path("rx_20261221_120000.wav")});
  EXPECT_EQ(z.rc, 0) << z.err;
  EXPECT_EQ(z.out.rfind("120001 ", 0), 0u) << z.out;
  EXPECT_NE(z.out.find(": G4XYZ"), std::string::npos) << z.out;
  // A start time without its closing Z and a number with trailing text are refused with status 2,
  // unlike the status 1 of failed writes.
  EXPECT_EQ(run(kKerrad, {"--start", "2026-12-21T12:00:00", path("beacon.wav")}).rc, 2);
  EXPECT_EQ(run(kKerrad, {"--dial", "10.1e6x", path("beacon.wav")}).rc, 2);
}

TEST_F(Programs, JsonLineInPlaceOfTheSpotLine) {
  const result r = run(kNolvad, {"--json", "--dial", "10138700", "--receiver", "sh\"ack",
                                 path("rx_20261221_120000.wav")});
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  // Fragments rather than the whole line, since the tenths of the time are left open. The radio
  // frequency is dial plus audio: 10138700 + 1400 = 10140100. The quote in the receiver's name
  // must come out escaped.
  for (const char* field :
       {"{\"utc\":\"2026-12-21T12:00:55.", "\"family\":\"NOLVA-S\"", "\"submode\":\"S\"",
        "\"callsign\":\"PA3FOO\"", "\"locator\":null", "\"rf_hz\":10140100.0", "\"deep\":0",
        "\"program\":\"nolvad\"", "\"receiver\":\"sh\\\"ack\"}\n"})
    EXPECT_NE(r.out.find(field), std::string::npos) << field << " in " << r.out;
}

TEST_F(Programs, LogSharedByTwoProgramsOneRowPerTransmission) {
  const std::string db = path("station.sqlite");
  // kerrad, nolvad and zintad at the same time on a log that does not exist
  // yet.
  std::string both = command(kKerrad, {"--log", db, path("rx_20261221_120000.wav")}, "/dev/null");
  both += " & ";
  both += command(kNolvad, {"--log", db, path("rx_20261221_120000.wav")}, "/dev/null");
  both += " & ";
  both += command(kZintad, {"--log", db, path("rx_20261221_120000.wav")}, "/dev/null");
  // A bare wait exits with 0 whatever the background jobs returned, so it is the row counts below
  // that show all three programs logged their spot.
  both += "; wait";
  ASSERT_EQ(std::system(both.c_str()), 0);
  EXPECT_EQ(rows(db), 3) << read_all(*dir_ / "err.txt");
  EXPECT_EQ(rows(db, "SELECT count(DISTINCT program) FROM spots"), 3);
  // Again, and on the copy that carries no time (its rows have no utc).
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(run(kKerrad, {"--log", db, path("rx_20261221_120000.wav")}).rc, 0);
    EXPECT_EQ(run(kKerrad, {"--log", db, path("beacon.wav")}).rc, 0);
  }
  // The timed recording adds nothing when decoded again. The untimed copy adds one row in the
  // first round and none in the second, so 3 + 1 = 4.
  EXPECT_EQ(rows(db), 4);
  // In LIKE an underscore stands for one arbitrary character, here the tenths digit.
  EXPECT_EQ(rows(db, "SELECT count(*) FROM spots WHERE utc LIKE '2026-12-21T12:00:10._Z'"
                     " AND family = 'OPERA' AND message = 'DL1ABC' AND program = 'kerrad'"),
            1);
  EXPECT_EQ(rows(db, "SELECT count(*) FROM spots WHERE utc IS NULL AND source LIKE '%beacon.wav'"),
            1);
}

TEST_F(Programs, WaterfallSameBytesEachRun) {
  for (const char* n : {"a.png", "b.png"})
    ASSERT_EQ(run(kKerrad, {"--waterfall", path(n), "--dial", "10138700", path("beacon.wav")}).rc,
              0);
  const std::string a = read_all(*dir_ / "a.png");
  EXPECT_EQ(a, read_all(*dir_ / "b.png"));
  // Two missing files would also compare equal, as read_all gives an empty string for them.
  // Loading the picture shows that it is a real PNG. On failure cairo returns an error surface
  // rather than null, so the status is what to check, and destroying it is fine either way.
  cairo_surface_t* s = cairo_image_surface_create_from_png(path("a.png").c_str());
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 1000);
  cairo_surface_destroy(s);
}

// /dev/full can be opened but fails writes for lack of space. An unusable log stops the program
// before a spot line is printed, while a failed waterfall leaves the spot line in place; both end
// with status 1.
TEST_F(Programs, WriteFailuresEndWithStatus1) {
  struct {
    std::string prog;
    std::vector<std::string> args;
    const char* message;
    bool spots;  // the spot line is still printed
  } cases[] = {
      {kKerrad, {"--log", path("no/such/dir/x.sqlite"), path("beacon.wav")},
       "kerrad: cannot open the spot log", false},
      {kNolvad, {"--log", path("out.txt"), path("beacon.wav")}, "nolvad: cannot open the spot log",
       false},
      {kKerrad, {"--waterfall", "/dev/full", path("beacon.wav")},
       "kerrad: cannot write the waterfall '/dev/full': No space left on device", true},
      {kNolvad, {"--waterfall", path("no/such/dir/x.png"), path("beacon.wav")},
       "nolvad: cannot write the waterfall", true},
      {kZintad, {"--log", path("no/such/dir/x.sqlite"), path("beacon.wav")},
       "zintad: cannot open the spot log", false},
      {kZintad, {"--waterfall", "/dev/full", path("beacon.wav")},
       "zintad: cannot write the waterfall '/dev/full': No space left on device", true},
  };
  for (const auto& c : cases) {
    // The log case writes its message over out.txt, a text file: refused.
    std::ofstream(path("out.txt")) << "not a database, not a database, not a database\n";
    // Standard output goes to lines.txt because out.txt serves as the unusable log in one of the
    // cases. The shell empties lines.txt at each run, so its content belongs to the current case.
    const result r = run(c.prog, c.args, "'" + path("lines.txt").append("'"));
    EXPECT_EQ(r.rc, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_all(*dir_ / "lines.txt").empty(), !c.spots) << c.message;
  }
}

TEST_F(Programs, NvmonGrabsEveryTenMinutesNamedByUtcAndKeepsTheNewest) {
  const fs::path grabs = *dir_ / "grabs";
  fs::create_directories(grabs);
  // An older grab of someone else's naming stays; one of ours is pruned.
  std::ofstream(grabs / "nvmon_20261221_113000.png") << "old";
  std::ofstream(grabs / "notes.png") << "mine";
  // 100 s from 11:59:10: the 11:50 grab holds 50 s, the 12:00 one the rest.
  const std::vector<std::string> args = {"--start", "2026-12-21T11:59:10Z", "--grab",
                                         grabs.string(), "--keep", "2", "--json",
                                         "--log", path("nvmon.sqlite"),
                                         path("beacon.wav")};
  // With --keep 2 the two new grabs push out the one from 11:30, while notes.png is neither
  // counted nor removed.
  const result r = run(kNvmon, args);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(grabs)) names.push_back(e.path().filename());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"notes.png", "nvmon_20261221_115000.png",
                                             "nvmon_20261221_120000.png"}));
  // Each family's spot once, in JSON with its UTC, and in the log.
  for (const char* utc : {"\"utc\":\"2026-12-21T11:59:11.0Z\",\"family\":\"PI4\"",
                          "\"utc\":\"2026-12-21T11:59:20.0Z\",\"family\":\"OPERA\"",
                          "\"utc\":\"2026-12-21T12:00:05.0Z\",\"family\":\"NOLVA-S\""})
    EXPECT_NE(r.out.find(utc), std::string::npos) << utc << " in " << r.out;
  EXPECT_EQ(rows(path("nvmon.sqlite")), 3);
  // The same stream, the same pictures.
  const std::string first = read_all(grabs / "nvmon_20261221_115000.png");
  // The second run writes into the same folder and log: the 11:50 picture must be replaced by
  // identical bytes, and the three transmissions must not be logged twice.
  ASSERT_EQ(run(kNvmon, args).rc, 0);
  EXPECT_EQ(read_all(grabs / "nvmon_20261221_115000.png"), first);
  EXPECT_EQ(rows(path("nvmon.sqlite")), 3);
  // A folder that cannot take grabs is refused before any audio is read.
  const result bad = run(kNvmon, {"--grab", path("no/such/dir"), path("beacon.wav")});
  EXPECT_EQ(bad.rc, 1);
  EXPECT_NE(bad.err.find("nvmon: cannot write grabs into"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");
  const result badlog = run(kNvmon, {"--log", path("no/such/dir/x.sqlite"), path("beacon.wav")});
  EXPECT_EQ(badlog.rc, 1);
  EXPECT_NE(badlog.err.find("nvmon: cannot open the spot log"), std::string::npos) << badlog.err;
}

}  // namespace
