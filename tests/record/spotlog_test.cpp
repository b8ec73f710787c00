// The spot log: one row per transmission however often a recording is
// decoded, two writers at once losing nothing, a killed writer leaving every
// row it reported whole, and databases it must not write into.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "record/db_query.h"
#include "record/nvspotlog.h"

namespace fs = std::filesystem;

namespace {

class SpotLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nvspotlog_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = (dir_ / "log.sqlite").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A query of one integer on the database as it is now.
  long long count(const char* sql = "SELECT count(*) FROM spots") const {
    return db_int(db_, sql);
  }

  fs::path dir_;
  std::string db_;
};

nv_report_run run_of(const char* source, int start_known) {
  return nv_report_run{"kerrad", "1.0", source, "shack", start_known, 1797854400, 0, 0};
}

// Spot k of a run: a different transmission for every k (its own time).
nv_report_spot spot(const nv_report_run& run, int k, const char* call = "Q8YYX") {
  nv_spot sp{};
  std::snprintf(sp.call, sizeof sp.call, "%s", call);
  sp.family = NV_FAMILY_OPERA_BIT;
  sp.dt = 31.0 * k + 0.4;
  sp.freq = 1500;
  sp.snr = -20 + k % 7;
  nv_report_spot s;
  nv_report_from_spot(&run, &sp, 0.5, &s);
  return s;
}

TEST_F(SpotLog, DecodingAgainAddsNoRow) {
  // With and without a known time: a NULL utc must not defeat the key.
  for (int known : {1, 0}) {
    SCOPED_TRACE(known);
    const nv_report_run run = run_of(known ? "a.wav" : "b.wav", known);
    std::vector<nv_report_spot> s = {spot(run, 0), spot(run, 1), spot(run, 2)};
    nv_spotlog* log = nv_spotlog_open(db_.c_str(), nullptr, 0);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(nv_spotlog_add(log, &run, s.data(), 3), 3);
    nv_spotlog_close(log);
    const long long before = count();
    // A second run, by another program and with slightly different
    // measurements of the same frames (another -t, another window).
    nv_report_run again = run;
    again.program = "nvmon";
    for (nv_report_spot& x : s) {
      x.snr_db += 1;
      x.df_hz += 0.3;
      x.dt_s += 0.1;
      x.utc += 0.1;
    }
    log = nv_spotlog_open(db_.c_str(), nullptr, 0);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(nv_spotlog_add(log, &again, s.data(), 3), 0);
    // Another callsign at the same time is another transmission.
    nv_report_spot other = spot(run, 0, "Q9ZZW");
    EXPECT_EQ(nv_spotlog_add(log, &run, &other, 1), 1);
    nv_spotlog_close(log);
    EXPECT_EQ(count(), before + 1);
  }
  EXPECT_EQ(count("SELECT count(*) FROM spots WHERE utc IS NULL"), 4);
  EXPECT_EQ(count("PRAGMA user_version"), NV_SPOTLOG_SCHEMA);
  EXPECT_EQ(count("SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
}

// A child process that adds `n` spots of its own one transaction each and
// writes one byte to `report` after each commit; exits 0 when all went in.
[[noreturn]] void writer(const std::string& db, int id, int n, int go, int report) {
  char c;
  if (read(go, &c, 1) != 1) _exit(3);
  char err[256];
  nv_spotlog* log = nv_spotlog_open(db.c_str(), err, sizeof err);
  if (!log) {
    std::fprintf(stderr, "writer %d: %s\n", id, err);
    _exit(4);
  }
  const std::string source = "writer" + std::to_string(id) + ".wav";
  const nv_report_run run = run_of(source.c_str(), 0);
  for (int k = 0; k < n; ++k) {
    const nv_report_spot s = spot(run, k);
    if (nv_spotlog_add(log, &run, &s, 1) != 1) _exit(5);
    if (report >= 0 && write(report, "+", 1) != 1) _exit(6);
  }
  nv_spotlog_close(log);
  _exit(0);
}

TEST_F(SpotLog, TwoWritersAtOnceLoseNoRow) {
  constexpr int kEach = 150;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid[2];
  for (int w = 0; w < 2; ++w) {
    pid[w] = fork();
    ASSERT_GE(pid[w], 0);
    if (pid[w] == 0) writer(db_, w, kEach, go[0], -1);
  }
  // Both start together, on a database neither has created yet.
  ASSERT_EQ(write(go[1], "gg", 2), 2);
  for (pid_t p : pid) {
    int st = 0;
    ASSERT_EQ(waitpid(p, &st, 0), p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  close(go[0]);
  close(go[1]);
  EXPECT_EQ(count(), 2 * kEach);
  EXPECT_EQ(count("SELECT count(DISTINCT source) FROM spots"), 2);
}

TEST_F(SpotLog, KilledWriterLeavesEveryReportedRowWhole) {
  int go[2], rep[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(rep), 0);
  const pid_t p = fork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    close(rep[0]);
    writer(db_, 0, 1000000, go[0], rep[1]);
  }
  close(rep[1]);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  // Kill it mid-stream, after 40 reported rows.
  int reported = 0;
  char c;
  while (reported < 40 && read(rep[0], &c, 1) == 1) ++reported;
  kill(p, SIGKILL);
  int st = 0;
  ASSERT_EQ(waitpid(p, &st, 0), p);
  ASSERT_TRUE(WIFSIGNALED(st));
  while (read(rep[0], &c, 1) == 1) ++reported;  // reports written before the kill
  close(rep[0]);
  close(go[0]);
  close(go[1]);
  EXPECT_GE(reported, 40);
  // Every reported row is there, whole; at most the batch in flight is not.
  EXPECT_GE(count(), reported);
  EXPECT_LE(count(), reported + 1);
  EXPECT_EQ(count("SELECT count(*) FROM spots WHERE message = 'Q8YYX' AND family = 'OPERA'"
                  " AND snr_db BETWEEN -20 AND -14 AND logged_at LIKE '____-__-__T__:__:__Z'"),
            count());
  EXPECT_EQ(count("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
  // And the log takes the next writer.
  nv_spotlog* log = nv_spotlog_open(db_.c_str(), nullptr, 0);
  ASSERT_NE(log, nullptr);
  nv_spotlog_close(log);
}

TEST_F(SpotLog, RefusesWhatIsNotItsLog) {
  struct {
    const char* name;
    const char* sql;      // made with sqlite; null: a text file
    const char* reason;   // part of the message
  } cases[] = {
      {"other.sqlite", "CREATE TABLE t (x)", "not a spot log"},
      {"newer.sqlite", "CREATE TABLE spots (x); PRAGMA user_version = 2", "newer version"},
      {"text.sqlite", nullptr, "not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = (dir_ / c.name).string();
    if (c.sql) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    } else {
      FILE* f = std::fopen(p.c_str(), "w");
      std::fputs("these are notes, not a database; these are notes, not a database\n", f);
      std::fclose(f);
    }
    char err[256] = "";
    EXPECT_EQ(nv_spotlog_open(p.c_str(), err, sizeof err), nullptr);
    EXPECT_NE(std::string(err).find(c.reason), std::string::npos) << err;
  }
  char err[256] = "";
  EXPECT_EQ(nv_spotlog_open((dir_ / "no/such/dir.sqlite").c_str(), err, sizeof err), nullptr);
  EXPECT_NE(std::string(err), "");
}

}  // namespace
