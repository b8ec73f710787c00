// nvmon as a separate process, fed a synthesised stream through a pipe:
// every transmission printed exactly once with its start time, in its
// family's spot-line format; streams that stop mid-frame; option errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nolva/nolva.h"
#include "opera/nvcenc.h"
#include "synth/beaconmix.h"
#include "synth/wavwrite.h"

namespace fs = std::filesystem;

namespace {

const std::string kBinary = std::string(NV_BIN_DIR) + "/monitor/nvmon";
constexpr int kRate = 12000;

struct result {
  int rc;
  std::string out, err;
};

std::string read_all(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // A monitor that stops reading must fail the test, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    dir_ = fs::temp_directory_path() /
           ("nvmon_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& n) const { return (dir_ / n).string(); }

  std::string command(const std::vector<std::string>& args) const {
    std::string cmd = "'" + kBinary + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    return cmd + " >'" + path("out.txt") + "' 2>'" + path("err.txt") + "'";
  }
  result finish(int st) const {
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_all(path("out.txt")),
            read_all(path("err.txt"))};
  }
  result run(const std::vector<std::string>& args) const {
    return finish(std::system(command(args).c_str()));
  }
  // Runs nvmon with INPUT "-" and writes `bytes` into its standard input.
  result pipe(std::vector<std::string> args, const std::vector<unsigned char>& bytes) const {
    args.push_back("-");
    FILE* p = popen(command(args).c_str(), "w");
    if (!p) return {-1, "", "popen failed"};
    const size_t put = std::fwrite(bytes.data(), 1, bytes.size(), p);
    EXPECT_EQ(put, bytes.size());
    return finish(pclose(p));
  }

  fs::path dir_;
};

beacon_tx opera(const char* call, double start, double freq, double snr = -15) {
  beacon_tx t;
  t.chips.resize(239);
  char norm[8];
  EXPECT_EQ(nvc_encode(call, t.chips.data(), norm), 0) << call;
  t.start = start;
  t.freq = freq;
  t.snr = snr;
  return t;
}

beacon_tx nolva(int type, const char* call, const char* loc, double start, double freq,
                double snr = -15) {
  beacon_tx t;
  t.chips.resize(static_cast<size_t>(2 * nv_ncoded(type) + 1));
  EXPECT_EQ(nv_encode(type, call, loc, t.chips.data()), 0) << call;
  t.start = start;
  t.freq = freq;
  t.snr = snr;
  return t;
}

beacon_tx pi4(const char* text, double start, double freq, double snr = -15) {
  beacon_tx t;
  t.pi4_text = text;
  t.start = start;
  t.freq = freq;
  t.snr = snr;
  return t;
}

// What one transmission must print: the mode words and message of its line.
struct expect {
  beacon_tx tx;
  std::string tail;  // e.g. "OPERA 05 : DL1ABC", "NOLVA L : DL1ABC JO31", ": DL1ABC"
};

struct line {
  std::string stamp;
  double snr, dt, df;
  std::string tail;
};

std::vector<line> parse(const std::string& out) {
  std::vector<line> v;
  std::istringstream in(out);
  std::string s;
  while (std::getline(in, s)) {
    std::istringstream w(s);
    line l;
    w >> l.stamp >> l.snr >> l.dt >> l.df;
    std::getline(w, l.tail);
    if (!l.tail.empty() && l.tail[0] == ' ') l.tail.erase(0, 1);
    v.push_back(l);
  }
  return v;
}

// The stamp of a frame starting `dt` s after a stream that began at 12:00:00.
std::string stamp_at(double dt) {
  const int s = 12 * 3600 + static_cast<int>(std::floor(dt));
  char b[16];
  std::snprintf(b, sizeof b, "%02d%02d%02d", s / 3600 % 24, s / 60 % 60, s % 60);
  return b;
}

// Every expected transmission printed once, at its time and carrier, and
// nothing else.
void check_lines(const std::vector<line>& got, const std::vector<expect>& want) {
  std::vector<int> used(got.size(), 0);
  for (const expect& e : want) {
    SCOPED_TRACE(e.tail + " at " + std::to_string(e.tx.start));
    int hits = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      if (got[k].tail != e.tail || std::fabs(got[k].dt - e.tx.start) > 0.15) continue;
      ++hits;
      ++used[k];
      EXPECT_NEAR(got[k].df, e.tx.freq, 2.0);
      // The stamp is the frame's start, not the time it was printed.
      EXPECT_EQ(got[k].stamp, stamp_at(got[k].dt));
    }
    EXPECT_EQ(hits, 1);
  }
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_EQ(used[k], 1) << "unexpected line: " << got[k].stamp << " " << got[k].dt << " "
                          << got[k].tail;
}

std::vector<unsigned char> wav_stream(const std::vector<double>& x, std::uint32_t size) {
  std::vector<unsigned char> b = beaconmix_stream_header(kRate, size);
  const std::vector<unsigned char> d = beaconmix_s16(x.data(), x.size());
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

const double kSigma = 0.05;

// Three minutes with every family, frames ending on and around the 15-s
// window ends (OPERA Op05 at 14.2 s ends at 44.8 s, just before the window
// end at 45 s; NOLVA-L at 78.4 s ends at 119.5 s), the stream ending 0.4 s
// after the last PI4 transmission.
std::vector<expect> three_minutes() {
  return {
      {opera("DL1ABC", 14.2, 1500), "OPERA 05 : DL1ABC"},
      {pi4("G4XYZ", 21.0, 800), ": G4XYZ"},
      {nolva(NV_NOLVA_S, "PA3FOO", "", 47.3, 1380), "NOLVA S : PA3FOO"},
      {nolva(NV_NOLVA_L, "OK1BAR", "JO70", 78.4, 1620), "NOLVA L : OK1BAR JO70"},
      {opera("DL1ABC", 100.0, 1450), "OPERA 05 : DL1ABC"},
      {pi4("G4XYZ", 81.0, 830), ": G4XYZ"},
      {pi4("G4XYZ", 141.0, 800), ": G4XYZ"},
      {opera("F5QRS", 133.7, 1560), "OPERA 05 : F5QRS"},
  };
}

std::vector<double> mix(double seconds, const std::vector<expect>& e, std::uint64_t seed) {
  std::vector<beacon_tx> txs;
  for (const expect& x : e) txs.push_back(x.tx);
  return beaconmix(seconds, kRate, txs, kSigma, seed);
}

TEST_F(Monitor, ThreeMinutesOfEveryFamilyEachOnceOnTime) {
  const std::vector<expect> want = three_minutes();
  const std::vector<double> x = mix(165.7, want, 11);
  const result r = pipe({"-T", "120000"}, wav_stream(x, 0xFFFFFFFFu));
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  check_lines(parse(r.out), want);

  // The same audio as raw PCM with -R.
  const std::vector<unsigned char> raw = beaconmix_s16(x.data(), x.size());
  const result r2 = pipe({"-T", "120000", "-R", "12000"}, raw);
  EXPECT_EQ(r2.rc, 0);
  EXPECT_EQ(r2.out, r.out);
}

TEST_F(Monitor, AnyIntegerPcmOfTheWavReader) {
  // 50 s holding the first OPERA and PI4 transmissions, in other sample
  // formats and channel counts (every channel the same).
  const std::vector<expect> all = three_minutes();
  const std::vector<expect> want = {all[0], all[1]};
  const std::vector<double> x = mix(50.0, want, 11);
  struct format {
    int channels, bits;
  };
  for (const format f : {format{2, 24}, format{1, 8}, format{3, 32}}) {
    SCOPED_TRACE(std::to_string(f.channels) + " x " + std::to_string(f.bits) + " bits");
    std::vector<unsigned char> s = beaconmix_stream_header(kRate, 0xFFFFFFFFu, f.channels, f.bits);
    const std::vector<unsigned char> d = beaconmix_pcm(x.data(), x.size(), f.channels, f.bits);
    s.insert(s.end(), d.begin(), d.end());
    const result r = pipe({"-T", "120000"}, s);
    EXPECT_EQ(r.rc, 0) << r.err;
    check_lines(parse(r.out), want);
  }
}

// A frame starting at 9.97 s prints DT 10.0 and is stamped in second 10; a
// half-width of 0 is searched as the least the search resolves, said by -D.
TEST_F(Monitor, StampFollowsThePrintedDtAndNarrowSearchesAreWidened) {
  const std::vector<expect> want = {{opera("DL1ABC", 9.97, 1500), "OPERA 05 : DL1ABC"}};
  const std::vector<double> x = mix(44.0, want, 7);
  const result r = pipe({"-T", "120000", "-p", "opera", "-t", "0", "-D"}, wav_stream(x, 0));
  EXPECT_EQ(r.rc, 0) << r.err;
  const std::vector<line> got = parse(r.out);
  ASSERT_EQ(got.size(), 1u) << r.out;
  EXPECT_EQ(got[0].dt, 10.0);
  check_lines(got, want);
  EXPECT_NE(r.err.find("\nSearch half-width 0 Hz is below the least the search resolves; "
                       "searching +/-23.4 Hz\nDecoding: OPERA Op0.5 1500 +/- 23 Hz\n"),
            std::string::npos)
      << r.err;
}

// Crashes of 20 ms ten times a second, at full scale over quiet noise, cost
// no frame: each block of the stream is cleaned with its neighbours in view,
// so a crash across a block's end goes too.
TEST_F(Monitor, BurstTrainsCostNoFrame) {
  const std::vector<expect> want = {{opera("DL1ABC", 5.0, 1500, -20), "OPERA 05 : DL1ABC"},
                                    {pi4("G4XYZ", 9.0, 800, -20), ": G4XYZ"}};
  std::vector<beacon_tx> txs;
  for (const expect& e : want) txs.push_back(e.tx);
  std::vector<double> x = beaconmix(44.0, kRate, txs, 0.003, 9);
  const std::size_t len = kRate / 50;
  for (std::size_t a = kRate / 3; a + len < x.size(); a += kRate / 10)
    for (std::size_t k = a; k < a + len; ++k) x[k] = k % 2 ? -0.99 : 0.99;
  const result r = pipe({"-T", "120000"}, wav_stream(x, 0xFFFFFFFFu));
  EXPECT_EQ(r.rc, 0) << r.err;
  check_lines(parse(r.out), want);
  EXPECT_NE(r.err.find("nvmon: 104880 impulse sample(s) blanked (first at sample 4000, 0.333 s)\n"),
            std::string::npos)
      << r.err;
  // A frame 30 dB above the noise loses nothing where blocks cut its chips.
  const std::vector<expect> loud = {{opera("DL1ABC", 5.0, 1500, 30), "OPERA 05 : DL1ABC"}};
  const result l = pipe({"-T", "120000", "-p", "opera"}, wav_stream(mix(40.0, loud, 3), 0));
  EXPECT_EQ(l.rc, 0) << l.err;
  check_lines(parse(l.out), loud);
  EXPECT_EQ(l.err, "");
}

TEST_F(Monitor, FamilySubsetsAndTheirOptions) {
  // The first 122 s: the OPERA frame at 100 s is cut at 72 %, too little.
  const std::vector<expect> all = three_minutes();
  const std::vector<double> x = mix(122.0, all, 11);
  // A header giving the data size as 0, as sox writes into a pipe.
  const std::vector<unsigned char> s = wav_stream(x, 0);
  // PI4 only, and OPERA only with a narrow window around 1500 Hz.
  const result p = pipe({"-T", "120000", "-p", "pi4"}, s);
  EXPECT_EQ(p.rc, 0);
  check_lines(parse(p.out), {all[1], all[5]});
  const result o = pipe({"-T", "120000", "-p", "OPERA", "-t", "60"}, s);
  EXPECT_EQ(o.rc, 0);
  check_lines(parse(o.out), {all[0]});
  // NOLVA-L only; the PI4 window moved away from every transmission.
  const result l = pipe({"-T", "120000", "-p", "nvl,pi4", "-q", "1200", "-Q", "50"}, s);
  EXPECT_EQ(l.rc, 0);
  check_lines(parse(l.out), {all[3]});
}

// A writer that keeps its FIFO open and sends nothing more: the first
// SIGINT, SIGTERM or SIGHUP ends the stream at once, what arrived is
// decoded and printed once, and the status is that of the end of a stream.
// Before any writer has opened the FIFO the signal ends the wait for one.
TEST_F(Monitor, SignalDuringAStalledInputDecodesWhatArrived) {
  const std::vector<expect> want = {{opera("DL1ABC", 3.0, 1500), "OPERA 05 : DL1ABC"}};
  const std::vector<double> x = mix(40.0, want, 7);
  const std::vector<unsigned char> wav = wav_stream(x, 0xFFFFFFFFu),
                                   raw = beaconmix_s16(x.data(), x.size());
  struct stall_case {
    int sig;
    const std::vector<unsigned char>* bytes;  // null: no writer
    std::vector<std::string> args;
    const char* note;
  };
  const stall_case cases[] = {
      {SIGINT, &wav, {}, "nvmon: stopped after 40.0 s of audio\n"},
      {SIGTERM, &raw, {"-R", "12000"}, "nvmon: stopped after 40.0 s of audio\n"},
      {SIGHUP, &wav, {}, "nvmon: stopped after 40.0 s of audio\n"},
      {SIGTERM, nullptr, {}, "nvmon: stopped before any audio\n"},
  };
  const std::string fifo = path("rx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const stall_case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.bytes ? "" : ", no writer"));
    pid_t writer = -1;
    if (c.bytes) {
      writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        if (!f) _exit(1);
        std::fwrite(c.bytes->data(), 1, c.bytes->size(), f);
        std::fflush(f);
        pause();  // holds the FIFO open, sending nothing
        _exit(0);
      }
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-T", "120000", fifo});
    const pid_t mon = fork();
    ASSERT_GE(mon, 0);
    if (mon == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + command(args)).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    sleep(2);  // all 40 s are read, then the input stalls
    kill(mon, c.sig);
    int st = 0;
    pid_t done = 0;
    for (int k = 0; k < 200 && done == 0; ++k) {
      done = waitpid(mon, &st, WNOHANG);
      if (done == 0) usleep(100000);
    }
    if (done == 0) {
      kill(mon, SIGKILL);
      waitpid(mon, &st, 0);
      ADD_FAILURE() << "nvmon did not stop within 20 s of the signal";
    }
    if (writer > 0) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
    const result r = finish(st);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, c.note);
    if (c.bytes)
      check_lines(parse(r.out), want);
    else
      EXPECT_EQ(r.out, "");
  }
}

// --reopen: when a FIFO's writer ends, the stream is decoded to its end and
// printed, and the FIFO is opened again for the next writer; a signal while
// it waits for one ends the run with status 0. Standard input cannot be
// opened again.
// Slow under the sanitizers on a busy machine: two streams decoded in turn.
TEST_F(Monitor, SlowReopenGoesOnWithTheNextWriter) {
  const std::vector<expect> first = {{opera("DL1ABC", 3.0, 1500), "OPERA 05 : DL1ABC"}};
  const std::vector<expect> second = {{opera("G4XYZ", 3.0, 1500), "OPERA 05 : G4XYZ"}};
  const std::vector<unsigned char> a = wav_stream(mix(40.0, first, 7), 0),
                                   b = wav_stream(mix(40.0, second, 8), 0);
  const std::string fifo = path("rx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    for (const auto* bytes : {&a, &b}) {
      FILE* f = std::fopen(fifo.c_str(), "wb");  // waits for the reader
      if (!f) _exit(1);
      std::fwrite(bytes->data(), 1, bytes->size(), f);
      std::fclose(f);
      usleep(200000);
    }
    _exit(0);
  }
  const pid_t mon = fork();
  ASSERT_GE(mon, 0);
  if (mon == 0) {
    const std::string cmd = "exec " + command({"--reopen", "-p", "opera", fifo});
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Both spots out, then the wait for a third writer.
  for (int k = 0; k < 900 && parse(read_all(path("out.txt"))).size() < 2; ++k) usleep(100000);
  sleep(1);  // the second stream's end decoded, the FIFO opened again
  kill(mon, SIGTERM);
  int st = 0;
  pid_t done = 0;
  for (int k = 0; k < 100 && done == 0; ++k) {
    done = waitpid(mon, &st, WNOHANG);
    if (done == 0) usleep(100000);
  }
  if (done == 0) {
    kill(mon, SIGKILL);
    waitpid(mon, &st, 0);
    ADD_FAILURE() << "nvmon did not stop within 10 s of the signal";
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  const result r = finish(st);
  EXPECT_EQ(r.rc, 0) << r.err;
  // Stamped by the clock; each stream's DT counts from its own first sample.
  const std::vector<line> got = parse(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  EXPECT_EQ(got[0].tail, first[0].tail);
  EXPECT_EQ(got[1].tail, second[0].tail);
  for (const line& l : got) EXPECT_NEAR(l.dt, 3.0, 0.15);
  // The signal finds it waiting for a third writer or, on a slow machine,
  // still at the second stream's end: stopped either way.
  EXPECT_NE(r.err.find("nvmon: stopped "), std::string::npos) << r.err;

  const result in = run({"--reopen", "-"});
  EXPECT_EQ(in.rc, 2);
  EXPECT_NE(in.err.find(": --reopen needs a FIFO or a file, not - (standard input)\n"),
            std::string::npos) << in.err;
}

// --status: a line at the first block read past each period of audio, the
// level and the full-scale count those of the samples since the last line.
TEST_F(Monitor, StatusLineEveryPeriodOfAudio) {
  std::vector<double> x(12000 * 25, 0.0);
  for (size_t k = 0; k < x.size(); ++k) x[k] = 0.1 * std::sin(0.3 * static_cast<double>(k));
  x[5] = 1.0;
  const result r = pipe({"-T", "120000", "-p", "pi4", "--status", "10"}, wav_stream(x, 0));
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.err.find("nvmon: status 10.2 s of audio, 0 spot(s), level -23.0 dBFS RMS, 1 at full scale, 0 overruns\n"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nvmon: status 20.1 s of audio, 0 spot(s), level -23.0 dBFS RMS, 0 at full scale, 0 overruns\n"),
            std::string::npos) << r.err;
}

TEST_F(Monitor, StreamStoppingMidFrameEndsCleanly) {
  // An OPERA frame runs 10 s past the end (a third of it missing), another
  // stops 4 s into the frame; the data ends in the middle of a sample.
  const std::vector<expect> want = {
      {opera("DL1ABC", 5.0, 1500), "OPERA 05 : DL1ABC"},
      {pi4("G4XYZ", 40.0, 800), ": G4XYZ"},
  };
  std::vector<expect> sent = want;
  sent.push_back({opera("F5QRS", 79.4, 1400), "OPERA 05 : F5QRS"});
  sent.push_back({nolva(NV_NOLVA_L, "OK1BAR", "JO70", 60.0, 1620), ""});
  const std::vector<double> x = mix(83.4, sent, 5);
  std::vector<unsigned char> s = wav_stream(x, 0xFFFFFFFFu);
  s.push_back(0x12);
  const result r = pipe({"-T", "235950"}, s);
  EXPECT_EQ(r.rc, 0) << r.err;
  std::vector<line> got = parse(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  EXPECT_EQ(got[0].tail, "OPERA 05 : DL1ABC");
  EXPECT_EQ(got[0].stamp, "235955");
  EXPECT_EQ(got[1].tail, ": G4XYZ");
  EXPECT_EQ(got[1].stamp, "000030");  // past midnight

  // Noise alone: nothing found, one line saying so, and the status of the
  // end of a stream.
  const std::vector<double> n = beaconmix(40, kRate, {}, kSigma, 3);
  const result e = pipe({"-T", "120000"}, wav_stream(n, 0xFFFFFFFFu));
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.out, "");
  EXPECT_NE(e.err.find("nvmon: no spot found in 40.0 s (OPERA Op0.5 1500 +/- 200 Hz, NOLVA "
                       "1500 +/- 200 Hz, PI4 800 +/- 150 Hz)"),
            std::string::npos)
      << e.err;
  // An endless source stopped by SIGINT: the rest is decoded, status as at
  // the end of a stream.
  const std::string cmd = "cat /dev/zero 2>/dev/null | " + command({"-R", "8000", "-"}) +
                          " & sleep 1; kill -INT $!; wait $!";
  const result z = finish(std::system(cmd.c_str()));
  EXPECT_EQ(z.rc, 0) << z.err;
  EXPECT_NE(z.err.find("nvmon: stopped after "), std::string::npos) << z.err;
  EXPECT_NE(z.err.find("nvmon: no spot found in "), std::string::npos) << z.err;
  // Clicks are blanked: the first noticed at once, the total at the end.
  std::vector<double> q = beaconmix(30, kRate, {}, 0.003, 4);
  q[5000] = 0.9;
  q[200000] = -0.9;
  const result c = pipe({"-T", "120000", "-p", "pi4"}, wav_stream(q, 0xFFFFFFFFu));
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.err.find("nvmon: 1 impulse sample(s) blanked (first at sample 5000, 0.417 s)\n"
                       "nvmon: 2 impulse sample(s) blanked (first at sample 5000, 0.417 s)\n"),
            0u)
      << c.err;
  // A header and no samples: the reader's error.
  const result h = pipe({}, beaconmix_stream_header(kRate, 0xFFFFFFFFu));
  EXPECT_EQ(h.rc, 1);
  EXPECT_NE(h.err.find("holds no audio"), std::string::npos) << h.err;
}

// Twenty minutes: OPERA on three carriers every 50 s or so, NOLVA-S and
// NOLVA-L every 100 s on carriers of their own (not at the same time: the
// sidelobes of a long frame can take the short-frame pass's candidates),
// PI4 every minute with callsign and locator messages. Many frames end
// within a guard of a window end (every 15 s), a few exactly on it.
std::vector<expect> twenty_minutes() {
  std::vector<expect> e;
  const char* op_calls[] = {"DL1ABC", "F5QRS", "PA0XYZ", "OK2ZZ", "SP9AB"};
  const double op_freqs[] = {1330, 1500, 1660};
  double t = 3.0;
  for (int k = 0; t + 30.6 < 1195; ++k) {
    const char* c = op_calls[k % 5];
    e.push_back({opera(c, t, op_freqs[k % 3]), std::string("OPERA 05 : ") + c});
    // Ends 0.3 s before, on, and 0.4, 0.8 s after a window end in turn.
    const double end = t + 30.592;
    const double next_end = 15.0 * std::ceil((end + 35.0) / 15.0);
    const double offsets[] = {-0.3, 0.0, 0.4, 0.8, 7.3};
    t = next_end + offsets[k % 5] - 30.592;
  }
  for (int k = 0; k < 11; ++k) {
    e.push_back({nolva(NV_NOLVA_S, "PA3FOO", "", 40.0 + 100 * k + 1.3 * k, 1415),
                 "NOLVA S : PA3FOO"});
    e.push_back({nolva(NV_NOLVA_L, "OK1BAR", "JO70", 88.0 + 100 * k - 0.9 * k, 1580),
                 "NOLVA L : OK1BAR JO70"});
  }
  for (int k = 0; k < 19; ++k)
    e.push_back(k % 2 ? expect{pi4("/JO31", 1.0 + 60 * k, 790), ": /JO31"}
                      : expect{pi4("G4XYZ", 1.0 + 60 * k, 810), ": G4XYZ"});
  return e;
}

TEST_F(Monitor, SlowTwentyMinutesEachTransmissionOnce) {
  const std::vector<expect> want = twenty_minutes();
  const std::vector<double> x = mix(1200.0, want, 23);
  const result r = pipe({"-T", "093000"}, wav_stream(x, 0xFFFFFFFFu));
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<line> got = parse(r.out);
  for (line& l : got) {
    // stamp_at counts from 12:00:00
    const int s = 9 * 3600 + 30 * 60 + static_cast<int>(std::floor(l.dt));
    char b[16];
    std::snprintf(b, sizeof b, "%02d%02d%02d", s / 3600, s / 60 % 60, s % 60);
    EXPECT_EQ(l.stamp, b);
    l.stamp = stamp_at(l.dt);
  }
  check_lines(got, want);
}

struct cli_case {
  std::vector<std::string> args;
  int rc;
  const char* err;  // expected in standard error (or standard output for rc 0)
};

TEST_F(Monitor, CommandLineErrorsAndInfo) {
  // A header claiming 2^31 Hz, which the readers hold as a negative int.
  std::vector<unsigned char> fast = nvtest::wav_bytes(1, 1, 8000, 16, std::vector<unsigned char>(64));
  fast[24] = fast[25] = fast[26] = 0;
  fast[27] = 0x80;
  ASSERT_TRUE(nvtest::write_file(path("fast.wav"), fast));
  const std::string fast_err =
      "nvmon: '" + path("fast.wav") +
      "': 2147483648 Hz is outside the rates nvmon decodes (1000 to 1000000 Hz)\n";
  // Lists: a NUL byte ends one, with a warning; a callsign listed again, in
  // any case, counts once toward the 256.
  const std::string nul = path("nul.txt");
  ASSERT_TRUE(nvtest::write_file(nul, {'K', '1', 'A', 'B', 'C', ' ', 0, 'G', '4', 'X', 'Y', 'Z'}));
  const std::string nul_err =
      "nvmon: warning - '" + nul + "' holds a NUL byte at offset 6; the list ends there\n";
  std::string calls;
  for (int k = 0; k < 256; ++k) {
    char call[16];
    std::snprintf(call, sizeof call, "K%d%c%c\n", k % 10, 'A' + k / 10, 'A' + k % 7);
    calls += call;
  }
  std::string twice = calls;
  for (char c : calls) twice += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string list = path("twice.txt");
  ASSERT_TRUE(nvtest::write_file(list, std::vector<unsigned char>(twice.begin(), twice.end())));
  const std::vector<cli_case> cases = {
      {{path("fast.wav")}, 1, fast_err.c_str()},
      {{"-c", nul, "-"}, 1, nul_err.c_str()},
      {{"-c", list, "-c", "k0aa", "-"}, 1, "nvmon: failed to read '-'\n"},
      {{}, 2, "nvmon: missing input (a file, a FIFO or - for standard input)\n\nnvmon 1.0.0-rc.1"},
      {{"-x", "in.wav"}, 2, "nvmon: unknown option '-x'\n\n"},
      {{"-p", "pi5", "-"}, 2, "nvmon: unknown family 'pi5' (opera, nvs, nvl, nolva, pi4, all)\n"},
      {{"-p", ",", "-"}, 2, "nvmon: -p: no protocol\n"},
      {{"-m", "3", "-"}, 2, "nvmon: unknown mode '3' (05, 1, 2, 4, 8, 16, 32)\n"},
      {{"-T", "250000", "-"}, 2, "nvmon: -T expects 6 digits (HHMMSS), got '250000'\n"},
      {{"-T", "12h000", "-"}, 2, "nvmon: -T expects 6 digits (HHMMSS), got '12h000'\n"},
      {{"-T", "12000", "-"}, 2, "nvmon: -T expects 6 digits (HHMMSS), got '12000'\n"},
      {{"-R", "12k", "-"}, 2, "nvmon: -R expects a sample rate in Hz (1000 to 1000000), got '12k'\n"},
      {{"-R", "500", "-"}, 2, "nvmon: -R expects a sample rate in Hz (1000 to 1000000), got '500'\n"},
      {{"-t", "nan", "-"}, 2, "nvmon: -t expects a half-width from 0 to 1e9 Hz, got 'nan'\n"},
      {{"-q", "inf", "-"}, 2, "nvmon: -q expects a frequency from -1e9 to 1e9 Hz, got 'inf'\n"},
      {{"-w", "1e308", "-"}, 2, "nvmon: -w expects a width from 0 to 1000 Hz, got '1e308'\n"},
      {{"-k", "-"}, 2, "nvmon: -k needs a list of known callsigns (-c)\n"},
      {{"-k", "-p", "opera", "-c", "Q", "-"}, 2, "nvmon: 'Q' cannot be encoded in OPERA, ignored\n"},
      {{"-R", "12000", "-"}, 0, "nvmon: '-' holds no audio\n"},
      {{"-"}, 1, "nvmon: failed to read '-'\n"},
      {{"-c", "calls.TXT", "-"}, 1,
       "nvmon: warning - cannot open 'calls.TXT' as a list file; taking it as a list\n"},
      {{"-", "-f"}, 2, "nvmon: option -f requires an argument\n"},
      {{"a.wav", "b.wav"}, 2, "nvmon: unexpected extra argument 'b.wav'\n\n"},
      {{"/nonexistent/in.wav"}, 1, "nvmon: failed to read '/nonexistent/in.wav'\n"},
      {{"-R", "8000", "/nonexistent/in.raw"}, 1, "nvmon: failed to open '/nonexistent/in.raw'"},
      {{"-h", "-x"}, 0, "Usage: nvmon [options] INPUT\n"},
      {{"-v"}, 0, "nvmon 1.0.0-rc.1 - first light\n"},
      {{"-V"}, 0, "nvmon 1.0.0-rc.1\n"},
  };
  for (const cli_case& c : cases) {
    std::string all;
    for (const std::string& a : c.args) all += a + " ";
    SCOPED_TRACE(all);
    // Standard input is empty; a program name without its path, as typed.
    std::string cmd = "cd '" + fs::path(kBinary).parent_path().string() + "' && PATH=.:$PATH nvmon";
    for (const std::string& a : c.args) cmd += " '" + a + "'";
    cmd += " </dev/null >'" + path("out.txt") + "' 2>'" + path("err.txt") + "'";
    const result r = finish(std::system(cmd.c_str()));
    EXPECT_EQ(r.rc, c.rc) << r.err;
    const std::string& text = c.rc == 0 && !r.out.empty() ? r.out : r.err;
    EXPECT_NE(text.find(c.err), std::string::npos) << text;
  }
}

}  // namespace
