// Hostile files and commands: each run of kerrad, nolvad or zintad is a child
// process limited to 1 GB of address space, and must end with the expected
// status and message within its peak-memory bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/iqread.h"
#include "common/wavread.h"
#include "synth/nvsynth.h"
#include "synth/wavwrite.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

constexpr rlim_t kAddressLimit = rlim_t{1} << 30;

struct result {
  int status = -1;   // exit status, or -1 when the child did not exit
  long peak_kb = 0;  // peak resident memory of the child
  std::string out, err;
};

std::string read_all(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

const fs::path& dir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("nvhostile_" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// The files of the whole run go when it ends.
struct remove_dir : ::testing::Environment {
  void TearDown() override { fs::remove_all(dir()); }
};
const auto* const kRemoveDir = ::testing::AddGlobalTestEnvironment(new remove_dir);

std::string path(const std::string& name) {
  return (dir() / name).string();
}

std::string binary(const std::string& prog) {
  return std::string(NV_BIN_DIR) + (prog == "zintad" ? "/pi4/" : "/frontend/") + prog;
}

// Runs `prog` with `args` in a child under the address-space limit.
result run(const std::string& prog, const std::vector<std::string>& args) {
  const std::string out = path("out.txt"), err = path("err.txt"), exe = binary(prog);
  std::vector<std::string> words{exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!kAsan) {
      const rlimit lim{kAddressLimit, kAddressLimit};
      setrlimit(RLIMIT_AS, &lim);
    }
    const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fo < 0 || fe < 0) _exit(120);
    dup2(fo, 1);
    dup2(fe, 2);
    execv(exe.c_str(), argv.data());
    _exit(121);
  }
  result r;
  int st = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &st, 0, &ru) != pid) return r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.peak_kb = ru.ru_maxrss;
  r.out = read_all(out);
  r.err = read_all(err);
  return r;
}

void put_le(std::vector<unsigned char>& b, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// A canonical WAVE file whose header says what it is told, whatever the body:
// format `tag`, `channels`, `rate`, `bits`, and a data size field `claim`
// (the body's own size when negative). `rf64` puts an RF64 container with a
// ds64 chunk claiming `claim` bytes around it.
void write_header_file(const std::string& p, int tag, int channels, uint32_t rate, int bits,
                       std::size_t body_bytes, int64_t claim, bool rf64 = false) {
  std::vector<unsigned char> b;
  const uint64_t data = claim < 0 ? body_bytes : static_cast<uint64_t>(claim);
  const char* riff = rf64 ? "RF64" : "RIFF";
  b.insert(b.end(), riff, riff + 4);
  put_le(b, rf64 ? 0xFFFFFFFFu : 36 + body_bytes, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  if (rf64) {
    b.insert(b.end(), {'d', 's', '6', '4'});
    put_le(b, 28, 4);
    put_le(b, data + 36, 8);
    put_le(b, data, 8);
    put_le(b, 0, 8);
    put_le(b, 0, 4);
  }
  const int frame = channels * bits / 8;
  b.insert(b.end(), {'f', 'm', 't', ' '});
  put_le(b, 16, 4);
  put_le(b, static_cast<uint64_t>(tag), 2);
  put_le(b, static_cast<uint64_t>(channels), 2);
  put_le(b, rate, 4);
  put_le(b, static_cast<uint64_t>(rate) * static_cast<uint64_t>(frame), 4);
  put_le(b, static_cast<uint64_t>(frame), 2);
  put_le(b, static_cast<uint64_t>(bits), 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put_le(b, rf64 ? 0xFFFFFFFFu : (data > 0xFFFFFFFFu ? 0xFFFFFFFFu : data), 4);
  // Pseudo-random body: noise of a few hundred LSB, never silence.
  uint32_t s = 12345;
  for (std::size_t k = 0; k < body_bytes; ++k) {
    s = s * 1664525u + 1013904223u;
    b.push_back(static_cast<unsigned char>(s >> 24));
  }
  ASSERT_TRUE(nvtest::write_file(p, b));
}

struct hostile_case {
  const char* name;
  const char* prog;
  std::vector<std::string> args;  // "@" stands for the fixture's path
  const char* fixture;            // file made by make_fixtures(), or ""
  int status;
  const char* message;  // must appear in standard error
  long peak_mb;         // bound on the peak resident memory
};

// The fixtures of the table, made once.
void make_fixtures() {
  static bool done = false;
  if (done) return;
  done = true;
  for (uint32_t rate : {1u, 2u, 64u, 124u, 2147483648u, 4294967295u}) {
    const std::string r = std::to_string(rate);
    write_header_file(path("rate" + r + ".wav"), 1, 1, rate, 16, 48000, -1);
    write_header_file(path("iqrate" + r + ".wav"), 1, 2, rate, 16, 48000, -1);
  }
  write_header_file(path("rate1000.wav"), 1, 1, 1000, 16, 48000, -1);
  // 65535 channels of 32 bits: 256 KB per frame, four frames.
  write_header_file(path("wide65535.wav"), 1, 65535, 8000, 32, 4u * 65535u * 4u, -1);
  // Size fields claiming far more than the 48 KB present.
  write_header_file(path("claims4g.wav"), 1, 1, 8000, 16, 48000, 0xFFFFFFF0);
  write_header_file(path("claims4g_iq.wav"), 1, 2, 8000, 16, 48000, 0xFFFFFFF0);
  write_header_file(path("rf64_claims.wav"), 3, 2, 48000, 32, 48000, int64_t{1} << 62, true);
  write_header_file(path("audio8k.wav"), 1, 1, 8000, 16, 8000 * 2 * 40, -1);
  write_header_file(path("iq8k.wav"), 1, 2, 8000, 16, 8000 * 4 * 40, -1);
  write_header_file(path("audio1500.wav"), 1, 1, 1500, 16, 1500 * 2 * 16, -1);
  write_header_file(path("iq48k.wav"), 1, 2, 48000, 16, 48000 * 4 * 30, -1);
}

std::vector<std::string> with_path(const hostile_case& c) {
  std::vector<std::string> a;
  for (const std::string& w : c.args) a.push_back(w == "@" ? path(c.fixture) : w);
  return a;
}

const std::string kLow = "below the lowest rate accepted";

class Hostile : public ::testing::TestWithParam<hostile_case> {};

TEST_P(Hostile, EndsWithItsStatusMessageAndMemoryBound) {
  if (kAsan) GTEST_SKIP() << "sanitizer builds cannot run under an address-space limit";
  make_fixtures();
  const hostile_case& c = GetParam();
  const result r = run(c.prog, with_path(c));
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_LE(r.peak_kb, c.peak_mb * 1024) << r.err;
  EXPECT_EQ(r.out, "");
}

// clang-format off
const hostile_case kCases[] = {
    // Rates no decoding can use, audio and I/Q, each program.
    {"kerrad_1Hz", "kerrad", {"@"}, "rate1.wav", 1, "at 1 Hz, below the lowest rate accepted (125 Hz)", 32},
    {"kerrad_2Hz_iq", "kerrad", {"-i", "@"}, "iqrate2.wav", 1, "at 2 Hz, below", 32},
    {"kerrad_64Hz_wide", "kerrad", {"-t", "5000", "@"}, "rate64.wav", 1, "at 64 Hz, below", 32},
    {"kerrad_124Hz_iq_wide", "kerrad", {"-i", "-t", "5000", "@"}, "iqrate124.wav", 1, "at 124 Hz, below", 32},
    {"nolvad_1Hz", "nolvad", {"@"}, "rate1.wav", 1, "below the lowest rate accepted (125 Hz)", 32},
    {"nolvad_64Hz_iq", "nolvad", {"-i", "@"}, "iqrate64.wav", 1, "at 64 Hz, below", 32},
    {"nolvad_2Hz_wide", "nolvad", {"-t", "3000", "@"}, "rate2.wav", 1, "at 2 Hz, below", 32},
    {"zintad_1Hz", "zintad", {"@"}, "rate1.wav", 1, "at 1 Hz, below the lowest rate accepted (1500 Hz)", 32},
    {"zintad_2Hz", "zintad", {"@"}, "rate2.wav", 1, "at 2 Hz, below", 32},
    {"zintad_64Hz", "zintad", {"@"}, "rate64.wav", 1, "at 64 Hz, below", 32},
    {"zintad_1000Hz", "zintad", {"@"}, "rate1000.wav", 1, "at 1000 Hz, below", 32},
    {"zintad_64Hz_iq", "zintad", {"-i", "@"}, "iqrate64.wav", 1, "at 64 Hz, below", 32},
    // Rates of 2^31 Hz and more, as the header says them.
    {"kerrad_2p31Hz", "kerrad", {"@"}, "rate2147483648.wav", 1, "rate2147483648.wav' is sampled at 2147483648 Hz, above the highest rate accepted (2147483647 Hz)\n", 32},
    {"nolvad_max_u32_Hz_iq", "nolvad", {"-i", "-D", "@"}, "iqrate4294967295.wav", 1, "(4294967295 Hz, 16-bit, 12000 samples = 0.0 s)\nnolvad: '", 32},
    {"zintad_2p31Hz_iq", "zintad", {"-i", "@"}, "iqrate2147483648.wav", 1, "at 2147483648 Hz, above the highest rate accepted (2147483647 Hz)", 32},
    {"zintad_max_u32_Hz", "zintad", {"-D", "@"}, "rate4294967295.wav", 1, "(4294967295 Hz, 1 channel(s), 16-bit, 24000 samples = 0.0 s)", 32},
    // Huge channel counts: the read buffer stays bounded.
    {"kerrad_65535_channels", "kerrad", {"@"}, "wide65535.wav", 1, "could not be processed", 64},
    {"zintad_65535_channels", "zintad", {"@"}, "wide65535.wav", 1, "less than one PI4 transmission", 64},
    {"nolvad_65535_channels_iq", "nolvad", {"-i", "@"}, "wide65535.wav", 1, "has 65535 channel(s)", 32},
    // Sizes claiming far more than the file: truncated, decoded, nothing found.
    {"kerrad_claims_4GB", "kerrad", {"@"}, "claims4g.wav", 1, "no OPERA spot found", 64},
    {"nolvad_claims_4GB_iq", "nolvad", {"-i", "@"}, "claims4g_iq.wav", 1, "no NOLVA spot found", 64},
    {"kerrad_rf64_claims_2e62", "kerrad", {"-i", "@"}, "rf64_claims.wav", 1, "truncating", 64},
    {"zintad_rf64_claims_2e62", "zintad", {"-i", "@"}, "rf64_claims.wav", 1, "truncating", 64},
    {"zintad_short_audio", "zintad", {"@"}, "audio1500.wav", 1, "less than one PI4 transmission needs (24.5 s)", 64},
    // Endless or huge sources and counts from the command line.
    {"kerrad_c_dev_zero", "kerrad", {"-c", "/dev/zero", "@"}, "audio8k.wav", 1, "is larger than 1 MB", 64},
    {"nolvad_c_dev_zero_k", "nolvad", {"-k", "-c", "/dev/zero", "@"}, "audio8k.wav", 2, "holds a NUL byte at offset 0", 32},
    {"kerrad_S_max", "kerrad", {"-i", "-t", "3900", "-S", "2147483647", "@"}, "iq8k.wav", 1, "no OPERA spot found", 256},
    {"nolvad_S_max_audio", "nolvad", {"-t", "3900", "-S", "2147483647", "@"}, "audio8k.wav", 1, "no NOLVA spot found", 256},
    {"zintad_t_1e9_iq", "zintad", {"-i", "-s", "-t", "1e9", "@"}, "iq48k.wav", 1, "no PI4 candidate found", 512},
    {"zintad_d_1e9", "zintad", {"-d", "1e9", "-t", "1e9", "@"}, "audio8k.wav", 1, "zintad: no", 256},
    // Option values that are no numbers or out of range.
    {"kerrad_t_nan", "kerrad", {"-t", "nan", "@"}, "audio8k.wav", 2, "-t expects a half-width from 0 to 1e9 Hz, got 'nan'", 32},
    {"kerrad_t_negative", "kerrad", {"-t", "-1", "@"}, "audio8k.wav", 2, "-t expects a half-width", 32},
    {"kerrad_f_inf", "kerrad", {"-f", "inf", "@"}, "audio8k.wav", 2, "-f expects a frequency from -1e9 to 1e9 Hz, got 'inf'", 32},
    {"nolvad_w_1e308", "nolvad", {"-w", "1e308", "@"}, "audio8k.wav", 2, "-w expects a width from 0 to 1000 Hz, got '1e308'", 32},
    {"nolvad_d_nan", "nolvad", {"-d", "nan:5", "@"}, "audio8k.wav", 2, "-d expects [MIN:]MAX, s from -1e9 to 1e9", 32},
    {"kerrad_e_inf", "kerrad", {"-e", "3:inf", "@"}, "audio8k.wav", 2, "-e expects [MIN:]MAX", 32},
    {"kerrad_r_negative", "kerrad", {"-r", "-2", "@"}, "audio8k.wav", 2, "-r expects a drift from 0 to 1e6 Hz/min", 32},
    {"kerrad_F_inf", "kerrad", {"-F", "inf", "@"}, "audio8k.wav", 2, "-F expects a false-alarm rate", 32},
    {"kerrad_M_nan", "kerrad", {"-M", "nan", "@"}, "audio8k.wav", 2, "-M expects a margin", 32},
    {"nolvad_G_inf", "nolvad", {"-G", "-inf", "@"}, "audio8k.wav", 2, "-G expects a margin", 32},
    {"nolvad_O_nan", "nolvad", {"-O", "nan", "@"}, "audio8k.wav", 2, "-O expects a limit", 32},
    {"kerrad_Z_nan", "kerrad", {"-Z", "nan", "@"}, "audio8k.wav", 2, "-Z expects a threshold", 32},
    {"kerrad_S_negative", "kerrad", {"-S", "-1", "@"}, "audio8k.wav", 2, "-S expects a count of at least 0", 32},
    {"zintad_t_nan", "zintad", {"-t", "nan", "@"}, "audio8k.wav", 2, "-t expects a half-width from 0 to 1e9 Hz, got 'nan'", 32},
    {"zintad_f_1e308", "zintad", {"-f", "1e308", "@"}, "audio8k.wav", 2, "-f expects a frequency", 32},
    {"zintad_d_negative", "zintad", {"-d", "-1", "@"}, "audio8k.wav", 2, "-d expects a time bound from 0 to 1e9 s", 32},
    // A list argument that looks like a file but is none: warned, then a list.
    {"nolvad_c_missing_file", "nolvad", {"-k", "-c", "calls.txt", "@"}, "audio8k.wav", 1, "warning - cannot open 'calls.txt' as a list file; taking it as a list", 64},
    {"kerrad_c_missing_path", "kerrad", {"-c", "lists/Q9ZZW", "@"}, "audio8k.wav", 1, "warning - cannot open 'lists/Q9ZZW'", 64},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<hostile_case>& i) {
                           return std::string(i.param.name);
                         });

// A decodable recording, clean and with non-finite samples (float I/Q only),
// single-sample impulses and short bursts written over it; or, with
// `burst_ms`, bursts of that length every `every` s (trains when below 1 s).
struct impulse_case {
  const char* name;
  const char* prog;
  std::vector<std::string> args;  // the path is appended
  int family;
  const char* message;
  bool iq;
  int rate;
  double seconds, start, freq, snr, noise_dbfs;
  double burst_ms = 0, every = 0;
};

// Overwrites samples of `x` (and `q`, I/Q) in place: NaN, +Inf and -Inf when
// `nonfinite`, impulses of `peak` at three single samples and two bursts of 20
// samples of alternating sign.
void spoil(std::vector<double>& x, std::vector<double>* q, bool nonfinite, double peak) {
  const std::size_t n = x.size();
  auto at = [n](double f) { return static_cast<std::size_t>(f * static_cast<double>(n)); };
  if (nonfinite) {
    x[at(0.1)] = std::numeric_limits<double>::quiet_NaN();
    x[at(0.3)] = std::numeric_limits<double>::infinity();
    (q ? (*q) : x)[at(0.5)] = -std::numeric_limits<double>::infinity();
  }
  for (double f : {0.2, 0.4, 0.6}) x[at(f)] = peak;
  for (double f : {0.7, 0.85})
    for (std::size_t k = 0; k < 20; ++k) {
      x[at(f) + k] = (k % 2 ? -peak : peak);
      if (q) (*q)[at(f) + k] = peak;
    }
}

// Bursts of `ms` of noise-like crashes (random signs; I/Q: random phases) of
// `peak` every `every` s from 0.37 s on, as lightning or ignition gives.
void add_bursts(std::vector<double>& x, std::vector<double>* q, int rate, double ms, double every,
                double peak) {
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  const std::size_t len = static_cast<std::size_t>(std::lround(ms * rate / 1000));
  for (double t = 0.37; t * rate + len < x.size(); t += every) {
    const std::size_t a = static_cast<std::size_t>(t * rate);
    for (std::size_t k = a; k < a + len; ++k) {
      const double m = peak * (0.5 + 0.5 * next());
      if (q) {
        const double ph = 6.283185307179586 * next();
        x[k] = m * std::cos(ph);
        (*q)[k] = m * std::sin(ph);
      } else {
        x[k] = next() < 0.5 ? -m : m;
      }
    }
  }
}

// Spot lines without their SNR (the second word), which blanked samples lower.
std::string without_snr(const std::string& lines) {
  std::string out;
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    const std::string l = lines.substr(at, end - at);
    const std::size_t a = l.find_first_not_of(' ', l.find(' '));
    const std::size_t b = a == std::string::npos ? a : l.find(' ', a);
    out += (b == std::string::npos ? l : l.substr(0, l.find(' ')) + l.substr(b)) + "\n";
    at = end + 1;
  }
  return out;
}

class Impulses : public ::testing::TestWithParam<impulse_case> {};

// The spoilt recording gives the clean one's spot lines byte for byte, with
// one notice per kind of repair; the clean one gives no notice.
TEST_P(Impulses, DecodeAsTheCleanRecording) {
  const impulse_case& c = GetParam();
  nvs_format fmt{};
  fmt.rate = c.rate;
  fmt.channels = c.iq ? 2 : 1;
  fmt.bits = c.iq ? 32 : 16;
  fmt.is_float = c.iq ? 1 : 0;
  fmt.iq = c.iq ? 1 : 0;
  fmt.frames = static_cast<int64_t>(c.seconds * c.rate);
  fmt.noise_dbfs = c.noise_dbfs;
  fmt.noise = 1;
  fmt.seed = 77;
  nvs_tx tx{};
  tx.family = c.family;
  tx.mode = 0.5;
  std::snprintf(tx.message, sizeof tx.message, "%s", c.message);
  if (c.family == NVS_NOLVA_L) std::snprintf(tx.locator, sizeof tx.locator, "JO65AB");
  tx.start = c.start;
  tx.freq = c.freq;
  tx.snr = c.snr;
  tx.phase = 0.7;
  const std::string made = path(std::string(c.name) + "_made.wav");
  ASSERT_EQ(nvs_write(made.c_str(), &fmt, &tx, 1, nullptr), 0);

  // Read back and written again by the same writer, clean and spoilt.
  const std::string clean = path(std::string(c.name) + "_clean.wav");
  const std::string bad = path(std::string(c.name) + "_bad.wav");
  if (c.iq) {
    iq_data d{};
    ASSERT_EQ(iq_read(made.c_str(), &d), 0);
    std::vector<double> i(d.i, d.i + d.count), q(d.q, d.q + d.count);
    iq_free(&d);
    ASSERT_TRUE(nvtest::write_iq_float(clean, i.data(), q.data(), i.size(), c.rate));
    if (c.burst_ms > 0)
      add_bursts(i, &q, c.rate, c.burst_ms, c.every, 30.0);  // 30 times full scale
    else
      spoil(i, &q, true, 100.0);
    ASSERT_TRUE(nvtest::write_iq_float(bad, i.data(), q.data(), i.size(), c.rate));
  } else {
    wav_data d{};
    ASSERT_EQ(wav_read(made.c_str(), &d), 0);
    std::vector<double> x(d.samples, d.samples + d.count);
    wav_free(&d);
    ASSERT_TRUE(nvtest::write_wav16(clean, x, c.rate));
    if (c.burst_ms > 0)
      add_bursts(x, nullptr, c.rate, c.burst_ms, c.every, 1.0);  // clipped at full scale
    else
      spoil(x, nullptr, false, 1.0);  // full scale
    ASSERT_TRUE(nvtest::write_wav16(bad, x, c.rate));
  }

  std::vector<std::string> args = c.args;
  args.insert(args.begin(), {"-T", "123456"});
  args.push_back(clean);
  const result a = run(c.prog, args);
  args.back() = bad;
  const result b = run(c.prog, args);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find(c.message), std::string::npos) << a.out;
  EXPECT_EQ(a.err.find("sample(s)"), std::string::npos) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  const std::string prog = c.prog;
  if (c.burst_ms > 0) {
    // Every frame stays, where it was; the blanked crashes are noticed.
    EXPECT_EQ(without_snr(b.out), without_snr(a.out));
    EXPECT_NE(b.err.find(prog + ": "), std::string::npos);
    EXPECT_NE(b.err.find(" impulse sample(s) blanked (first at sample "), std::string::npos)
        << b.err;
    return;
  }
  EXPECT_EQ(b.out, a.out);
  if (c.iq) {
    EXPECT_NE(b.err.find(prog + ": 3 non-finite sample(s) replaced by 0 (first at sample "),
              std::string::npos)
        << b.err;
  }
  EXPECT_NE(b.err.find(prog + ": 43 impulse sample(s) blanked (first at sample "),
            std::string::npos)
      << b.err;
}

// clang-format off
const impulse_case kImpulses[] = {
    // name, program, options, family, message, I/Q, rate, s, start, carrier, SNR, noise dBFS
    {"kerrad_iq_float", "kerrad", {"-i"}, NVS_OPERA, "DL1ABC", true, 8000, 45, 4.0, 120, -18, -30},
    {"kerrad_iq_float_wide", "kerrad", {"-i", "-t", "3000"}, NVS_OPERA, "DL1ABC", true, 8000, 45, 4.0, 1250, -15, -30},
    {"kerrad_audio16", "kerrad", {}, NVS_OPERA, "DL1ABC", false, 8000, 45, 5.2, 1523, -18, -50},
    {"nolvad_audio16_wide", "nolvad", {"-t", "3000"}, NVS_NOLVA_S, "DL1ABC", false, 8000, 45, 2.0, 1800, -10, -50},
    {"zintad_audio16", "zintad", {}, NVS_PI4, "Q7XZ", false, 12000, 30, 1.0, 800, -12, -50},
    {"zintad_iq_float", "zintad", {"-i", "-f", "0", "-t", "5000"}, NVS_PI4, "Q7XZ", true, 12000, 30, 1.0, 2000, -12, -30},
    // Bursts of 6 to 50 ms, one every few seconds, and trains of 10 a second.
    //                                                                                                      burst ms, every s
    {"kerrad_iq_float_6ms", "kerrad", {"-i", "-f", "23"}, NVS_OPERA, "DL1ABC", true, 8000, 45, 5.0, 23, -20, -30, 6.25, 11.1},
    {"kerrad_audio16_50ms", "kerrad", {}, NVS_OPERA, "DL1ABC", false, 11025, 40, 3.0, 1500, -20, -40, 50, 4.3},
    {"nolvad_iq_float_train20ms", "nolvad", {"-i", "-f", "-700"}, NVS_NOLVA_S, "DL1ABC", true, 48000, 40, 2.0, -700, -20, -30, 20, 0.1},
    {"nolvad_nvl_audio16_train50ms", "nolvad", {}, NVS_NOLVA_L, "K1ABC", false, 8000, 47, 1.5, 1500, -17, -40, 50, 0.1},
    {"zintad_audio16_train50ms", "zintad", {}, NVS_PI4, "Q7XZ", false, 12000, 30, 1.0, 800, -17, -40, 50, 0.1},
    {"zintad_iq_float_50ms", "zintad", {"-i", "-f", "1000"}, NVS_PI4, "Q7XZ", true, 48000, 30, 1.0, 1000, -18, -30, 50, 3.1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Impulses, ::testing::ValuesIn(kImpulses),
                         [](const ::testing::TestParamInfo<impulse_case>& i) {
                           return std::string(i.param.name);
                         });

// Standard output that cannot be written (a full disk: /dev/full) is a
// failure of every program, said on standard error, with status 1: after
// spots, after help, and for nvsynth's recording or ground truth.
TEST(Hostile, AFullStandardOutputIsAnErrorOfEveryProgram) {
  const std::string op05 = std::string(NV_SOURCE_DIR) + "/examples/opera_op05.wav";
  const std::string pi4 = path("full_pi4.wav"), nolva = path("full_nolva.wav");
  const std::string synth = std::string(NV_BIN_DIR) + "/synth/nvsynth";
  ASSERT_EQ(std::system(("'" + synth + "' -T 000000 -p pi4 -x OZ7IGY '" + pi4 + "' >/dev/null && '" +
                         synth + "' -T 000000 -p nvs -x DL1ABC '" + nolva + "' >/dev/null")
                            .c_str()),
            0);
  struct full_case {
    const char* prog;  // the program's path under the build
    std::string args;
  };
  const full_case cases[] = {
      {"frontend/kerrad", "'" + op05 + "'"},
      {"frontend/kerrad", "-h"},
      {"frontend/nolvad", "'" + nolva + "'"},
      {"pi4/zintad", "'" + pi4 + "'"},
      {"pi4/zintad", "-v"},
      {"monitor/nvmon", "'" + op05 + "'"},
      {"synth/nvsynth", "-x DL1ABC '" + path("full_truth.wav") + "'"},
      {"synth/nvsynth", "-o /dev/null -x DL1ABC -"},
  };
  for (const full_case& c : cases) {
    SCOPED_TRACE(std::string(c.prog) + " " + c.args);
    const std::string err = path("full_err.txt");
    std::string cmd = std::string("'") + NV_BIN_DIR + "/" + c.prog + "' ";
    cmd.append(c.args).append(" >/dev/full 2>'").append(err).append("'");
    const int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    const std::string name = fs::path(c.prog).filename().string();
    const std::string text = read_all(err);
    EXPECT_TRUE(text.find(name + ": failed to write standard output") != std::string::npos ||
                text.find(name + ": failed to write the ") != std::string::npos)
        << text;
  }
}

}  // namespace
