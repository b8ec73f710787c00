// nv_band: mixes a band recording from other modes' signals, keyed
// carriers, Morse and seeded noise, for the interference corpus
// (make_corpus.sh). Every level is an SNR in 2500 Hz against the noise, so
// the recordings do not depend on how loud a simulator writes its files.
//
//   nv_band [-R RATE] [-L SECONDS] [-n SEED] [-g DBFS] [-i CENTRE] OUT.wav SOURCE...
//   nv_band --calls COUNT SEED      prints COUNT random plausible callsigns
//
// Sources (fields separated by ':'):
//   wav:PATH:SNR:START[:SHIFT]   a mono recording at RATE placed at START s,
//                                its power while on at SNR, moved up SHIFT Hz
//   c2:PATH:SNR:START:FREQ       a WSPR .c2 baseband (375 Hz) centred on FREQ
//   cw:FREQ:SNR:WPM:START:SEED   Morse of seeded text, repeated to the end
//   carrier:FREQ:SNR:ON:OFF:START  a carrier keyed ON s on, OFF s off (OFF 0: steady)
//   hop:FREQ:SPAN:SNR:DWELL:SEED   a carrier hopping within FREQ +/- SPAN/2 every DWELL s
//   noise:START:DB               the noise level changes by DB dB from START on
// -i writes an I/Q capture instead (stereo 16-bit, the analytic signal moved
// down by CENTRE Hz, so audio CENTRE is the capture's centre).
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/opera/random_call.h"
#include "common/wavread.h"
#include "synth/nvsrng.h"
#include "synth/ooksynth.h"
#include "synth/wavwrite.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct band {
  int rate = 12000;
  double seconds = 60;
  std::uint64_t seed = 1;
  double sigma = 0.0316;  // noise per sample
  std::vector<double> x;  // the mix without noise
  std::vector<std::pair<double, double>> noise_steps;  // start s, dB
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t a = 0;
  for (;;) {
    const size_t b = s.find(':', a);
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) return out;
    a = b + 1;
  }
}

// Amplitude of a sine whose power is `snr_db` above the noise in 2500 Hz.
double sine_amplitude(const band& b, double snr_db) {
  return ook_amplitude_real(snr_db, b.sigma, b.rate);
}

// Moves a real signal up by `shift` Hz (down when negative) through its
// spectrum; what would cross 0 Hz or the Nyquist frequency is dropped.
void shift_real(std::vector<double>& v, double rate, double shift) {
  const int n = static_cast<int>(v.size());
  if (n < 2 || shift == 0) return;
  const int h = n / 2 + 1;
  fftw_complex* X = fftw_alloc_complex(h);
  fftw_complex* Y = fftw_alloc_complex(h);
  fftw_plan f = fftw_plan_dft_r2c_1d(n, v.data(), X, FFTW_ESTIMATE);
  fftw_execute(f);
  fftw_destroy_plan(f);
  const int k = static_cast<int>(std::lround(shift * n / rate));
  for (int j = 0; j < h; ++j) {
    const int src = j - k;
    Y[j][0] = (src > 0 && src < h) ? X[src][0] / n : 0.0;
    Y[j][1] = (src > 0 && src < h) ? X[src][1] / n : 0.0;
  }
  fftw_plan g = fftw_plan_dft_c2r_1d(n, Y, v.data(), FFTW_ESTIMATE);
  fftw_execute(g);
  fftw_destroy_plan(g);
  fftw_free(X);
  fftw_free(Y);
}

// Mean power of a signal while it is on: over 0.1-s blocks within 13 dB
// of the strongest block.
double power_on(const std::vector<double>& v, int rate) {
  const size_t blk = std::max(1, rate / 10);
  std::vector<double> p;
  for (size_t a = 0; a + blk <= v.size(); a += blk) {
    double s = 0;
    for (size_t i = a; i < a + blk; ++i) s += v[i] * v[i];
    p.push_back(s / blk);
  }
  if (p.empty()) return 0;
  const double top = *std::max_element(p.begin(), p.end());
  double s = 0;
  int n = 0;
  for (double q : p)
    if (q >= 0.05 * top) s += q, ++n;
  return n ? s / n : 0;
}

// Adds `v` scaled to `snr_db` (power while on) at `start` s.
void place(band& b, std::vector<double>& v, double snr_db, double start) {
  const double p = power_on(v, b.rate);
  if (!(p > 0)) return;
  const double want = std::pow(10.0, snr_db / 10.0) * b.sigma * b.sigma * 2500.0 / (b.rate / 2.0);
  const double g = std::sqrt(want / p);
  const long off = std::lround(start * b.rate);
  for (size_t i = 0; i < v.size(); ++i) {
    const long j = off + static_cast<long>(i);
    if (j >= 0 && j < static_cast<long>(b.x.size())) b.x[j] += g * v[i];
  }
}

bool add_wav(band& b, const std::vector<std::string>& f) {
  if (f.size() < 4) return false;
  wav_data w;
  if (wav_read(f[1].c_str(), &w) != 0) return false;
  if (w.rate != b.rate) {
    std::fprintf(stderr, "nv_band: %s is at %d Hz, not %d\n", f[1].c_str(), w.rate, b.rate);
    wav_free(&w);
    return false;
  }
  std::vector<double> v(w.samples, w.samples + w.count);
  wav_free(&w);
  if (f.size() > 4) shift_real(v, b.rate, std::atof(f[4].c_str()));
  place(b, v, std::atof(f[2].c_str()), std::atof(f[3].c_str()));
  return true;
}

// A WSPR .c2 file: a 26-byte header, then complex float pairs at 375 Hz;
// interpolated linearly (the signal is 6 Hz wide) and moved to FREQ.
bool add_c2(band& b, const std::vector<std::string>& f) {
  if (f.size() < 5) return false;
  FILE* fp = std::fopen(f[1].c_str(), "rb");
  if (!fp) return false;
  std::vector<float> iq;
  float pair[2];
  std::fseek(fp, 26, SEEK_SET);
  while (std::fread(pair, sizeof pair, 1, fp) == 1) iq.insert(iq.end(), pair, pair + 2);
  std::fclose(fp);
  const size_t m = iq.size() / 2;
  if (m < 2) return false;
  const double freq = std::atof(f[4].c_str()), r = 375.0 / b.rate;
  std::vector<double> v(static_cast<size_t>((m - 1) / r));
  for (size_t n = 0; n < v.size(); ++n) {
    const double t = n * r;
    const size_t k = static_cast<size_t>(t);
    const double a = t - k;
    const double re = (1 - a) * iq[2 * k] + a * iq[2 * k + 2];
    const double im = (1 - a) * iq[2 * k + 1] + a * iq[2 * k + 3];
    const double ph = 2 * kPi * freq * n / b.rate;
    v[n] = re * std::cos(ph) - im * std::sin(ph);
  }
  place(b, v, std::atof(f[2].c_str()), std::atof(f[3].c_str()));
  return true;
}

// Keys a sine of amplitude `amp` at `freq` by `on(t)`, with 5-ms raised-cosine
// edges (a quarter of the element at most).
template <class On>
void keyed_sine(band& b, double freq, double amp, double phase, double edge, On on) {
  const int ne = std::max(1, static_cast<int>(edge * b.rate));
  double level = 0;
  for (size_t n = 0; n < b.x.size(); ++n) {
    const double t = static_cast<double>(n) / b.rate;
    level = std::clamp(level + (on(t) ? 1.0 : -1.0) / ne, 0.0, 1.0);
    const double shaped = 0.5 - 0.5 * std::cos(kPi * level);
    b.x[n] += amp * shaped * std::cos(2 * kPi * freq * t + phase);
  }
}

// Seeded QSO-like text: CQ calls, reports, callsigns.
std::string morse_text(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  static const char* words[] = {"CQ", "DE", "TU", "5NN", "599", "73", "UR", "RST", "K", "BK",
                                "QTH", "NAME", "OP", "PSE", "AGN", "TEST", "R", "GM", "FB"};
  std::string s;
  const int n = 8 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    if (!s.empty()) s += ' ';
    if (rng() % 3 == 0)
      s += opera_bench::random_call(rng);
    else
      s += words[rng() % (sizeof words / sizeof *words)];
  }
  return s;
}

// Morse keying of `text` repeated with a word gap: element times in dits.
std::vector<std::pair<int, int>> morse_marks(const std::string& text) {
  static const char* letters[] = {".-",   "-...", "-.-.", "-..",  ".",    "..-.", "--.",
                                  "....", "..",   ".---", "-.-",  ".-..", "--",   "-.",
                                  "---",  ".--.", "--.-", ".-.",  "...",  "-",    "..-",
                                  "...-", ".--",  "-..-", "-.--", "--.."};
  static const char* digits[] = {"-----", ".----", "..---", "...--", "....-",
                                 ".....", "-....", "--...", "---..", "----."};
  std::vector<std::pair<int, int>> marks;  // start, length in dits
  int t = 0;
  for (char c : text) {
    const char* code = nullptr;
    if (c >= 'A' && c <= 'Z') code = letters[c - 'A'];
    if (c >= '0' && c <= '9') code = digits[c - '0'];
    if (c == '/') code = "-..-.";
    if (!code) {
      t += 4;  // word gap: 7 with the letter gap already counted
      continue;
    }
    for (const char* e = code; *e; ++e) {
      const int len = *e == '-' ? 3 : 1;
      marks.push_back({t, len});
      t += len + 1;
    }
    t += 2;
  }
  marks.push_back({t + 7, 0});  // the repeat's length
  return marks;
}

bool add_cw(band& b, const std::vector<std::string>& f) {
  if (f.size() < 6) return false;
  const double freq = std::atof(f[1].c_str()), wpm = std::atof(f[3].c_str());
  const double start = std::atof(f[4].c_str());
  const std::uint64_t seed = std::strtoull(f[5].c_str(), nullptr, 10);
  if (!(wpm > 0)) return false;
  const auto marks = morse_marks(morse_text(seed));
  const double dit = 1.2 / wpm, period = marks.back().first * dit;
  nvs_rng::splitmix r{seed ^ 0x5eedULL};
  const double phase = 2 * kPi * r.uniform();
  size_t cursor = 0;
  double base = start;
  auto on = [&](double t) {
    if (t < start) return false;
    while (t >= base + period) base += period, cursor = 0;
    const double u = (t - base) / dit;
    while (cursor + 1 < marks.size() && marks[cursor].first + marks[cursor].second <= u) ++cursor;
    return marks[cursor].second > 0 && u >= marks[cursor].first;
  };
  keyed_sine(b, freq, sine_amplitude(b, std::atof(f[2].c_str())), phase, std::min(0.005, dit / 4),
             on);
  return true;
}

bool add_carrier(band& b, const std::vector<std::string>& f) {
  if (f.size() < 6) return false;
  const double on_s = std::atof(f[3].c_str()), off_s = std::atof(f[4].c_str());
  const double start = std::atof(f[5].c_str());
  auto on = [&](double t) {
    if (t < start) return false;
    if (off_s <= 0) return true;
    return std::fmod(t - start, on_s + off_s) < on_s;
  };
  keyed_sine(b, std::atof(f[1].c_str()), sine_amplitude(b, std::atof(f[2].c_str())), 0.3, 0.005,
             on);
  return true;
}

bool add_hop(band& b, const std::vector<std::string>& f) {
  if (f.size() < 6) return false;
  const double fc = std::atof(f[1].c_str()), span = std::atof(f[2].c_str());
  const double amp = sine_amplitude(b, std::atof(f[3].c_str()));
  const double dwell = std::max(0.01, std::atof(f[4].c_str()));
  nvs_rng::splitmix r{std::strtoull(f[5].c_str(), nullptr, 10)};
  double ph = 0, freq = fc;
  long next = 0;
  const long step = std::max(1L, std::lround(dwell * b.rate));
  for (size_t n = 0; n < b.x.size(); ++n) {
    if (static_cast<long>(n) >= next) {
      freq = fc + span * (r.uniform() - 0.5);
      next += step;
    }
    ph += 2 * kPi * freq / b.rate;
    b.x[n] += amp * std::cos(ph);
  }
  return true;
}

// Noise of the band, with its level steps.
std::vector<double> make_noise(const band& b) {
  std::vector<double> w(b.x.size(), 0.0);
  ook_add_noise(w, b.sigma, b.seed);
  for (const auto& st : b.noise_steps) {
    const double g = std::pow(10.0, st.second / 20.0);
    for (size_t n = std::max<long>(0, std::lround(st.first * b.rate)); n < w.size(); ++n) w[n] *= g;
  }
  return w;
}

// The analytic signal of `x` moved down by `centre` Hz.
void to_iq(const std::vector<double>& x, double rate, double centre, std::vector<double>& i,
           std::vector<double>& q) {
  const int n = static_cast<int>(x.size());
  fftw_complex* Z = fftw_alloc_complex(n);
  std::vector<double> xr(x);
  fftw_complex* X = fftw_alloc_complex(n / 2 + 1);
  fftw_plan f = fftw_plan_dft_r2c_1d(n, xr.data(), X, FFTW_ESTIMATE);
  fftw_execute(f);
  fftw_destroy_plan(f);
  for (int j = 0; j < n; ++j) Z[j][0] = Z[j][1] = 0;
  const int k = static_cast<int>(std::lround(centre * n / rate));
  for (int j = 1; j < (n + 1) / 2; ++j) {
    const int d = ((j - k) % n + n) % n;
    Z[d][0] = 2 * X[j][0] / n;
    Z[d][1] = 2 * X[j][1] / n;
  }
  fftw_plan g = fftw_plan_dft_1d(n, Z, Z, FFTW_BACKWARD, FFTW_ESTIMATE);
  fftw_execute(g);
  fftw_destroy_plan(g);
  i.resize(n);
  q.resize(n);
  for (int j = 0; j < n; ++j) i[j] = Z[j][0], q[j] = Z[j][1];
  fftw_free(X);
  fftw_free(Z);
}

int usage() {
  std::fprintf(stderr,
               "usage: nv_band [-R RATE] [-L SECONDS] [-n SEED] [-g DBFS] [-i CENTRE] OUT.wav "
               "SOURCE...\n       nv_band --calls COUNT SEED\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--calls") == 0) {
    std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
    std::vector<std::string> seen;
    while (static_cast<int>(seen.size()) < std::atoi(argv[2])) {
      const std::string c = opera_bench::random_call(rng);
      if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
    for (const auto& c : seen) std::printf("%s\n", c.c_str());
    return 0;
  }
  band b;
  double centre = 0;
  bool iq = false;
  int a = 1;
  for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
    const char o = argv[a][1];
    const char* v = argv[a + 1];
    if (o == 'R') b.rate = std::atoi(v);
    else if (o == 'L') b.seconds = std::atof(v);
    else if (o == 'n') b.seed = std::strtoull(v, nullptr, 10);
    else if (o == 'g') b.sigma = std::pow(10.0, std::atof(v) / 20.0);
    else if (o == 'i') iq = true, centre = std::atof(v);
    else return usage();
  }
  if (a >= argc || b.rate < 1000 || !(b.seconds > 0)) return usage();
  const char* out = argv[a++];
  b.x.assign(static_cast<size_t>(b.seconds * b.rate), 0.0);
  for (; a < argc; ++a) {
    const auto f = split(argv[a]);
    bool ok = false;
    if (f[0] == "wav") ok = add_wav(b, f);
    else if (f[0] == "c2") ok = add_c2(b, f);
    else if (f[0] == "cw") ok = add_cw(b, f);
    else if (f[0] == "carrier") ok = add_carrier(b, f);
    else if (f[0] == "hop") ok = add_hop(b, f);
    else if (f[0] == "noise" && f.size() >= 3)
      b.noise_steps.push_back({std::atof(f[1].c_str()), std::atof(f[2].c_str())}), ok = true;
    if (!ok) {
      std::fprintf(stderr, "nv_band: bad source %s\n", argv[a]);
      return 1;
    }
  }
  const std::vector<double> w = make_noise(b);
  for (size_t n = 0; n < b.x.size(); ++n) b.x[n] += w[n];
  bool ok;
  if (iq) {
    std::vector<double> i, q;
    to_iq(b.x, b.rate, centre, i, q);
    ok = nvtest::write_iq16(out, i.data(), q.data(), i.size(), b.rate);
  } else {
    ok = nvtest::write_wav16(out, b.x, b.rate);
  }
  if (!ok) {
    std::fprintf(stderr, "nv_band: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
