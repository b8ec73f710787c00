// The decoder interface of one family build (compiled once per build): the
// edge cases of every function in one table, the end window of
// nvdec_decode_recent, and the same spots as the command-line program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/wavread.h"
#include "frontend/nolvad.h"
#include "pipeline/nvdec.h"
#include "pipeline/nvdec_handle.h"
#include "pipeline/nvdec/nvdec_blocks.h"
#include "synth/wavwrite.h"

namespace {

using nvdec_test::frame;
using nvdec_test::kRate;

#if NV_FAMILY_OPERA
// Checks the nvdec interface of whichever family build is being compiled, from argument errors to
// complete decodes. The macro NV_FAMILY_OPERA selects the program to compare with, the family
// numbers and the test frames, so the same tests serve both builds. Synthetic blocks are converted
// to float, decoded through a handle, and the spots compared with the frames keyed in. The last
// test also sends a recording through the command-line program and expects identical text. A
// handle keeps its list of callsigns and its last error between calls, which is why the table
// gives every case a new one.
const std::string kProg = "kerrad";
constexpr int kOwn = 1, kOther = 2;  // a family of this build, one of the other
#else
const std::string kProg = "nolvad";
// kOwn names only the NOLVA-S bit, although this build also decodes family 4.
constexpr int kOwn = 2, kOther = 1;
#endif

// The block every decoding case of the table uses: 40 s of noise.
const std::vector<float>& noise_block() {
  // Built on first use and then shared, so the many table cases do not synthesise 40 s of noise
  // again.
  static const std::vector<float> x = nvdec_test::to_float(nvdec_test::block(40, {}, 11));
  return x;
}

nvdec_settings defaults() {
  nvdec_settings s;
  nvdec_settings_default(&s);
  return s;
}

// Returns only the result code and drops the spots. `capacity` must not exceed 8, the size of the
// local array.
int decode_with(nvdec* h, const nvdec_settings& s, int capacity = 8) {
  nvdec_spot spots[8];
  const std::vector<float>& x = noise_block();
  return nvdec_decode(h, x.data(), static_cast<int>(x.size()), kRate, &s, spots, capacity);
}

// `n` distinct callsigns that both builds accept (K0AAA, K0ABA, ...).
std::string many_calls(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) {
    char call[8];
    // The two letters change fastest and the digit moves on after 676 calls, so names repeat only
    // from 6760 on. For i = 27 the result is K0ABB. With its trailing space and terminator an
    // entry takes 7 of the 8 bytes.
    std::snprintf(call, sizeof call, "K%dA%c%c ", i / 676 % 10, 'A' + i % 26, 'A' + i / 26 % 26);
    t += call;
  }
  return t;
}

// One row of the table: `call` performs the action and returns the result to compare with `rc`.
// Rows that pass a null handle still get a fresh one, whose error text must stay empty.
struct edge {
  const char* what;
  std::function<int(nvdec*)> call;  // given a fresh handle of protocols 7
  int rc;
  const char* error;  // the handle's text afterwards
};

TEST(NvdecEdges, Table) {
  nvdec_spot spot;
  const std::vector<float>& x = noise_block();
  const int n = static_cast<int>(x.size());
  // Applies one change to fresh defaults, so a row differs from a valid call in just the field it
  // names.
  auto with = [](auto change) {
    nvdec_settings s = defaults();
    change(s);
    return s;
  };
  const edge cases[] = {
      {"set_known without a handle", [](nvdec*) { return nvdec_set_known(nullptr, "K1ABC"); }, -1,
       ""},
      {"decode without a handle",
       [&](nvdec*) {
         const nvdec_settings s = defaults();
         return nvdec_decode(nullptr, x.data(), n, kRate, &s, &spot, 1);
       },
       -1, ""},
      {"decode_recent without a handle",
       [&](nvdec*) {
         const nvdec_settings s = defaults();
         return nvdec_decode_recent(nullptr, x.data(), n, kRate, &s, 10, &spot, 1);
       },
       -1, ""},
      {"two callsigns among separators",
       [](nvdec* h) {
         const int r = nvdec_set_known(h, "q9zzw, Q8YYX;; ");
         // The public handle points to the build's own struct, so the cast lets the test read the
         // stored list: upper case, in the order given.
         auto* own = reinterpret_cast<NV_FAMILY_NS::nvdec*>(h);
         EXPECT_STREQ(own->calls[0], "Q9ZZW");
         EXPECT_STREQ(own->calls[1], "Q8YYX");
         return r;
       },
       2, ""},
      {"a callsign the build cannot use is skipped",
       [](nvdec* h) { return nvdec_set_known(h, "ABCDEFGHIJKL\tk1abc\n"); }, 1, ""},
      {"257 callsigns keep 256",
       [](nvdec* h) {
         // Overflow is reported as an error, yet the first 256 callsigns stay in the handle.
         const int r = nvdec_set_known(h, many_calls(257).c_str());
         EXPECT_EQ(reinterpret_cast<NV_FAMILY_NS::nvdec*>(h)->call_count, 256);
         return r;
       },
       -1, "too many known callsigns (max 256)"},
      {"256 callsigns fit", [](nvdec* h) { return nvdec_set_known(h, many_calls(256).c_str()); },
       256, ""},
      {"a repeated callsign counts once, in any case",
       [](nvdec* h) {
         // The text holds 512 words but only 256 different callsigns, so repeats must be dropped
         // before the limit is applied.
         std::string twice = many_calls(256);
         for (char c : many_calls(256)) twice += static_cast<char>(std::tolower(c));
         return nvdec_set_known(h, twice.c_str());
       },
       256, ""},
      {"a new list replaces the old one and clears the error",
       [](nvdec* h) {
         // The first call overflows and leaves an error, so the row shows that the second call
         // resets both the list and the text.
         nvdec_set_known(h, many_calls(300).c_str());
         return nvdec_set_known(h, "K1ABC");
       },
       1, ""},
      {"null text", [](nvdec* h) { return nvdec_set_known(h, nullptr); }, 0, ""},
      {"separators only", [](nvdec* h) { return nvdec_set_known(h, " ,;\n"); }, 0, ""},
      {"protocols 0", [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.protocols = 0; })); },
       -1, "no protocol selected"},
      {"PI4 alone", [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.protocols = 8; })); },
       0, ""},
      {"the other build's family",
       [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.protocols = kOther; })); }, 0, ""},
      {"no family in common with the handle",
       [&](nvdec*) {
         // The selected families are those set in both the handle and the settings. Here they
         // share none, which counts as a successful decode without spots. The loop below looks
         // only at `h`, so the error text of `other` has to be checked here.
         nvdec* other = nvdec_create(kOther);
         const int r = decode_with(other, with([](auto& s) { s.protocols = kOwn; }));
         EXPECT_STREQ(nvdec_error(other), "");
         nvdec_destroy(other);
         return r;
       },
       0, ""},
      {"known_only without a list",
       [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.known_only = 1; })); }, -1,
       "known_only needs a list of known callsigns (set_known)"},
      {"capacity 0 with null spots",
       [&](nvdec* h) {
         // Null spots are accepted only together with capacity 0; the row further down with
         // capacity 1 expects an error.
         const nvdec_settings s = defaults();
         return nvdec_decode(h, x.data(), n, kRate, &s, nullptr, 0);
       },
       0, ""},
      {"a block too short",
       [&](nvdec* h) {
         // 100 samples at 8000 Hz are 12.5 ms, far less than a frame.
         const nvdec_settings s = defaults();
         return nvdec_decode(h, x.data(), 100, kRate, &s, &spot, 1);
       },
       -1, "block too short or invalid for decoding"},
      {"a frequency that is no number",
       [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.freq = std::nan(""); })); }, -1,
       "freq is not a finite frequency"},
      {"an infinite frequency",
       [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.freq = -HUGE_VAL; })); }, -1,
       "freq is not a finite frequency"},
      {"a half-width that is no number",
       [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.tol = std::nan(""); })); }, -1,
       "tol is not a half-width of 0 Hz or more"},
      {"a negative half-width",
       [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.tol = -1; })); }, -1,
       "tol is not a half-width of 0 Hz or more"},
      {"an infinite half-width",
       [&](nvdec* h) { return decode_with(h, with([](auto& s) { s.tol = HUGE_VAL; })); }, -1,
       "tol is not a half-width of 0 Hz or more"},
      {"a failure is cleared by the next success",
       [&](nvdec* h) {
         // The first result is ignored on purpose: it only plants an error text for the second
         // call to clear.
         decode_with(h, with([](auto& s) { s.protocols = 0; }));
         return decode_with(h, defaults());
       },
       0, ""},
      {"null samples",
       [&](nvdec* h) {
         const nvdec_settings s = defaults();
         return nvdec_decode(h, nullptr, n, kRate, &s, &spot, 1);
       },
       -1, "invalid argument"},
      {"null settings",
       [&](nvdec* h) { return nvdec_decode(h, x.data(), n, kRate, nullptr, &spot, 1); }, -1,
       "invalid argument"},
      {"count 0",
       [&](nvdec* h) {
         const nvdec_settings s = defaults();
         return nvdec_decode(h, x.data(), 0, kRate, &s, &spot, 1);
       },
       -1, "invalid argument"},
      {"rate 0",
       [&](nvdec* h) {
         const nvdec_settings s = defaults();
         return nvdec_decode(h, x.data(), n, 0, &s, &spot, 1);
       },
       -1, "invalid argument"},
      {"negative capacity",
       [&](nvdec* h) {
         const nvdec_settings s = defaults();
         return nvdec_decode(h, x.data(), n, kRate, &s, &spot, -1);
       },
       -1, "invalid argument"},
      {"spots null with room asked for",
       [&](nvdec* h) {
         const nvdec_settings s = defaults();
         return nvdec_decode(h, x.data(), n, kRate, &s, nullptr, 1);
       },
       -1, "invalid argument"},
      {"recent 0",
       [&](nvdec* h) {
         const nvdec_settings s = defaults();
         return nvdec_decode_recent(h, x.data(), n, kRate, &s, 0, &spot, 1);
       },
       -1, "invalid argument"},
      {"recent not a number",
       [&](nvdec* h) {
         const nvdec_settings s = defaults();
         return nvdec_decode_recent(h, x.data(), n, kRate, &s, std::nan(""), &spot, 1);
       },
       -1, "invalid argument"},
      {"recent with null settings",
       [&](nvdec* h) { return nvdec_decode_recent(h, x.data(), n, kRate, nullptr, 5, &spot, 1); },
       -1, "invalid argument"},
      {"recent with rate 0",
       [&](nvdec* h) {
         const nvdec_settings s = defaults();
         return nvdec_decode_recent(h, x.data(), n, 0, &s, 5, &spot, 1);
       },
       -1, "invalid argument"},
  };
  for (const edge& c : cases) {
    // A new handle for each row keeps an error or a callsign list from one row out of the next.
    // The value 7 enables families 1, 2 and 4.
    nvdec* h = nvdec_create(7);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(c.call(h), c.rc) << c.what;
    EXPECT_STREQ(nvdec_error(h), c.error) << c.what;
    nvdec_destroy(h);
  }
  // A null handle still yields readable text, and the two calls below must simply return when
  // given null.
  EXPECT_STREQ(nvdec_error(nullptr), "no decoder");
  nvdec_destroy(nullptr);
  nvdec_settings_default(nullptr);
}

TEST(NvdecRecords, DefaultsAndNewHandle) {
  const nvdec_settings s = defaults();
  // 7 is 1 + 2 + 4, so PI4, bit 8, is off by default.
  EXPECT_EQ(s.protocols, 7);
  EXPECT_EQ(s.freq, 1500);
  EXPECT_EQ(s.tol, 200);
  EXPECT_EQ(s.spread_hz, 0);
  EXPECT_EQ(s.deep_search, 1);
  EXPECT_EQ(s.known_only, 0);
  EXPECT_EQ(s.end_min, -1e9);
  EXPECT_EQ(s.end_max, -1);
  EXPECT_EQ(s.pi4_freq, 800);
  EXPECT_EQ(s.pi4_tol, 150);

  nvdec* h = nvdec_create(5);
  auto* own = reinterpret_cast<NV_FAMILY_NS::nvdec*>(h);
  NV_FAMILY_NS::nvdec zero{};
  zero.protocols = 5;
  // Compares the whole record byte for byte: a new handle is zero except for `protocols`, which
  // keeps 5 as given in both builds. A field that starts with another value would have to be set
  // in `zero` too.
  EXPECT_EQ(std::memcmp(own, &zero, sizeof zero), 0);
  nvdec_destroy(h);
}

// Three frames of this build's families in 120 s.
std::vector<frame> three_frames() {
#if NV_FAMILY_OPERA
  return {{1, "DL1ABC", 5, 1400, -14}, {1, "K1ABC", 40, 1500, -14}, {1, "G4XYZ", 85, 1600, -14}};
#else
  // The frames end at about 35.6, 81.1 and 115.6 s; in the OPERA build the middle one ends at 70.6
  // s. RecentKeepsFramesEndingInTheLastSeconds depends on these times.
  return {{2, "DL1ABC", 5, 1400, -15}, {4, "K1ABC", 40, 1500, -15}, {2, "G4XYZ", 85, 1600, -15}};
#endif
}

TEST(NvdecDecode, RecentKeepsFramesEndingInTheLastSeconds) {
  const std::vector<frame> frames = three_frames();
  const std::vector<float> x = nvdec_test::to_float(nvdec_test::block(120, frames, 3));
  nvdec* h = nvdec_create(7);
  nvdec_settings s = defaults();
  nvdec_spot spots[8];
  const int all = nvdec_decode(h, x.data(), static_cast<int>(x.size()), kRate, &s, spots, 8);
  ASSERT_EQ(all, 3) << nvdec_error(h);
  for (int k = 0; k < 3; ++k) {
    const frame& f = frames[static_cast<size_t>(k)];
    EXPECT_STREQ(spots[k].call, f.call);
    EXPECT_EQ(spots[k].family, f.family);
    EXPECT_NEAR(spots[k].dt, f.start, 0.1);
    EXPECT_NEAR(spots[k].freq, f.freq, 1);
    // Family 4 has 321 chips and lasts 41.088 s; the others have 239 chips and last 30.592 s.
    const double frame_s = f.family == 4 ? 321 * 0.128 : 239 * 0.128;
    EXPECT_DOUBLE_EQ(spots[k].t_end, spots[k].dt + frame_s);
    // block() encodes JO22 into its NOLVA frames, but only family 4 is expected to report a
    // locator.
    EXPECT_STREQ(spots[k].locator, f.family == 4 ? "JO22" : "");
    EXPECT_GT(spots[k].contrast, 1);
  }
  // The last 60 s of the block begin at 60 s. The first frame ends before that and drops out,
  // while the second starts at 40 s and still counts, because the end of a frame decides and not
  // its start.
  const int recent = nvdec_decode_recent(h, x.data(), static_cast<int>(x.size()), kRate, &s, 60,
                                         spots, 8);
  ASSERT_EQ(recent, 2) << nvdec_error(h);
  EXPECT_STREQ(spots[0].call, frames[1].call);
  EXPECT_STREQ(spots[1].call, frames[2].call);
  for (int k = 0; k < recent; ++k) {
    EXPECT_GE(spots[k].t_end, 60);
    EXPECT_LE(spots[k].t_end, 120);
  }
  EXPECT_EQ(s.end_min, -1e9);  // the host's record is untouched
  EXPECT_EQ(s.end_max, -1);
  EXPECT_EQ(nvdec_decode(h, x.data(), static_cast<int>(x.size()), kRate, &s, spots, 1), 1);
  EXPECT_STREQ(spots[0].call, frames[0].call);  // the earliest when the room is short
  nvdec_destroy(h);
}

// A frame right on the expected carrier is found with half-widths narrower
// than the search resolves, down to 0, as with the default one.
TEST(NvdecDecode, NarrowHalfWidthsFindAFrameOnTheCarrier) {
  const std::vector<frame> one = {{kOwn, "DL1ABC", 3, 1500, -15}};
  const std::vector<float> x = nvdec_test::to_float(nvdec_test::block(40, one, 5));
  nvdec* h = nvdec_create(7);
  // A half-width of 0 is valid and must still find the frame, whereas the table expects an error
  // for -1.
  for (double tol : {0.0, 1.0, 5.0, 200.0}) {
    nvdec_settings s = defaults();
    s.tol = tol;
    nvdec_spot spots[4];
    EXPECT_EQ(nvdec_decode(h, x.data(), static_cast<int>(x.size()), kRate, &s, spots, 4), 1)
        << tol << ": " << nvdec_error(h);
    EXPECT_STREQ(spots[0].call, "DL1ABC") << tol;
  }
  nvdec_destroy(h);
}

// ---- the same block through the program --------------------------------

std::string program_lines(const std::string& args) {
  const std::string cmd = std::string(NV_BIN_DIR) + "/frontend/" + kProg + " -T 000000 " + args +
                          " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  // A text no spot line can equal, so a failed start is not mistaken for a run without spots.
  if (!p) return "popen failed";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// The spot lines the program would print for the decoder's spots.
std::string lines_of(const nvdec_spot* spots, int n) {
  char* text = nullptr;
  size_t size = 0;
  // The stream allocates the buffer itself. `text` and `size` are dependable only after fclose,
  // and the buffer must then be freed by the caller.
  FILE* f = open_memstream(&text, &size);
  for (int k = 0; k < n; ++k) {
    // Fields that the decoder's spot does not fill stay zero.
    nv_spot s{};
    // The copies below take the full source arrays, so the targets must be at least as large.
    static_assert(sizeof s.call >= sizeof spots[k].call);
    static_assert(sizeof s.locator >= sizeof spots[k].locator);
    std::memcpy(s.call, spots[k].call, sizeof spots[k].call);
    std::memcpy(s.locator, spots[k].locator, sizeof spots[k].locator);
    s.family = spots[k].family;
    s.deep = spots[k].deep;
    s.dt = spots[k].dt;
    s.freq = spots[k].freq;
    s.snr = spots[k].snr;
    // The time text must match the -T 000000 given in program_lines, or the lines would differ.
    nv_print_spot(f, "000000", &s, 0.5, 0);
  }
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

struct same_case {
  const char* what;
  const char* known;  // -c list, or null
  int known_only;
  int spots;  // lines the program prints
};

TEST(NvdecDecode, SameSpotsAsTheProgram) {
#if NV_FAMILY_OPERA
  // A blind frame and one only the deep search finds.
  const std::vector<frame> frames = {{1, "DL1ABC", 3, 1450, -17}, {1, "K1ABC", 50, 1550, -22.5}};
#else
  const std::vector<frame> frames = {{2, "DL1ABC", 3, 1450, -18}, {4, "K1ABC", 45, 1550, -18}};
#endif
  // Program name and process id keep test runs going on at the same time from overwriting each
  // other's recording.
  const std::string wav = ::testing::TempDir() + "nvdec_same_" + kProg + "_" +
                          std::to_string(getpid()) + ".wav";
  ASSERT_TRUE(nvtest::write_wav16(wav, nvdec_test::block(90, frames, 5), kRate));
  // The samples the program reads, as the host hands them over.
  wav_data w{};
  ASSERT_EQ(wav_read(wav.c_str(), &w), 0);
  // Reading the samples back gives the decoder the same 16-bit rounding as the program. They are
  // copied before wav_free releases them.
  const std::vector<float> x(w.samples, w.samples + w.count);
  wav_free(&w);

#if NV_FAMILY_OPERA
  // At -22.5 dB K1ABC is out of reach without a list, so the rows expect one spot, then two, then
  // K1ABC alone.
  const same_case cases[] = {
      {"no list", nullptr, 0, 1},
      {"a list: the deep search finds the weak frame", "k1abc, G4XYZ", 0, 2},
      {"known only", "K1ABC", 1, 1},
  };
#else
  // Both frames decode without help here, so a list adds nothing and known_only leaves K1ABC
  // alone.
  const same_case cases[] = {
      {"no list", nullptr, 0, 2},
      {"a list", "k1abc, G4XYZ", 0, 2},
      {"known only", "K1ABC", 1, 1},
  };
#endif
  for (const same_case& c : cases) {
    // -k and -c mirror known_only and nvdec_set_known below; the quotes keep a list containing
    // spaces as one shell argument.
    std::string args = c.known_only ? "-k " : "";
    if (c.known) args += "-c '" + std::string(c.known) + "' ";
    const std::string expected = program_lines(args + wav);
    nvdec* h = nvdec_create(7);
    if (c.known) nvdec_set_known(h, c.known);
    nvdec_settings s = defaults();
    s.known_only = c.known_only;
    nvdec_spot spots[16];
    const int n = nvdec_decode(h, x.data(), static_cast<int>(x.size()), kRate, &s, spots, 16);
    // The fixed count is needed as well, since two empty results would also compare equal.
    EXPECT_EQ(n, c.spots) << c.what << ": " << nvdec_error(h);
    EXPECT_EQ(lines_of(spots, n), expected) << c.what;
    nvdec_destroy(h);
  }
  std::remove(wav.c_str());
}

}  // namespace
