// NOLVA benchmarks on synthesised 12000 Hz audio.
//
//   nvl_bench speed [REPEATS]             120-s recording, one NOLVA-S and one
//                                         NOLVA-L frame, both passes: seconds per decode
//   nvl_bench sens s|l FROM TO TRIALS     decode probability per SNR (1 dB steps)
//   nvl_bench noise RECORDINGS            spots on RECORDINGS x 120 s of noise
//   nvl_bench keyed RECORDINGS            spots on recordings full of random keyed frames
//   nvl_bench channel s|l FROM TO TRIALS  the LDPC decoder alone on exact chip energies
//   nvl_bench_opera sens o FROM TO TRIALS the same for OPERA Op05 blind
//
// SNR is the carrier power while ON in 2500 Hz (frames of every family have
// about half their chips ON; the frame-average SNR is 3 dB lower).
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/nvpipe.h"
#include "synth/ooksynth.h"
#ifdef NVL_BENCH_OPERA
#include "opera/nvcenc.h"
#else
#include "nolva/nolva.h"
#include "pipeline/nolva/nolva_synth.h"
#endif

namespace {

// Every recording, start time and sample count here is based on this rate, so 120 s of audio is
// 1,440,000 samples.
constexpr int kRate = 12000;
// The noise level goes both to the noise generator and to the amplitude calculation. An SNR passed
// to add_frame only holds if the recording was filled with noise of this same sigma.
constexpr double kSigma = 0.05;

// The pick(24) in bench_sens must match the number of entries here, and pick(14) the number in
// kLocs.
const char* const kCalls[] = {"DL1ABC", "K1ABC",  "G4XYZ",  "PA3XYZ", "VK2AB",  "JA1QRZ",
                              "F5XYZ",  "OH2BH",  "W1AW",   "ON4UN",  "SM5ABC", "EA8ZZ",
                              "LZ2AB",  "9A2AB",  "HB9XYZ", "OK1DEF", "SP9QWE", "YO8RZ",
                              "I2ABC",  "OE3XYZ", "N0ABC",  "ZL2ABC", "4X1AB",  "UA3ABC"};
// Four- and six-character locators are mixed, the longer ones with lower-case endings, which is
// why bench_sens compares them without regard to case.
const char* const kLocs[] = {"JO22", "FN42hn", "IO91wm", "JN75", "QF56od", "PM95", "KP20",
                             "JN47", "EM10",   "JO65",   "RE78", "FM18lw", "KN34", "GG87"};

// Linear congruential generator modulo 2^64, relying on unsigned wrap-around. Its whole state is
// s, so equal seeds repeat the same draws, and adding or removing a draw shifts all later ones.
struct lcg {
  uint64_t s;
  double uniform() {
    // The low bits of such a generator are its weakest, so the top 53 are kept. Dividing them by
    // 2^53 gives an exact double from 0 up to but not including 1.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
  // The min keeps the index in range should the product round up to n.
  int pick(int n) { return std::min(n - 1, static_cast<int>(uniform() * n)); }
};

// The build flag chooses the family: one binary asks for OPERA alone, the other for both NOLVA
// frame types until bench_sens narrows it to one.
nv_params base_params() {
  nv_params p;
  nv_params_default(&p);
#ifdef NVL_BENCH_OPERA
  p.protocols = NV_FAMILY_OPERA_BIT;
#else
  p.protocols = NV_FAMILY_NOLVA_S_BIT | NV_FAMILY_NOLVA_L_BIT;
#endif
  return p;
}

// The vector is sized to the 64 spots offered to the decoder, then cut to the number returned. A
// negative result leaves it empty but is still returned, so only the return value tells a failure
// from a recording without spots.
int decode(const std::vector<double>& x, const nv_params& p, std::vector<nv_spot>& spots) {
  spots.assign(64, nv_spot{});
  const int n = nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
  spots.resize(static_cast<size_t>(std::max(n, 0)));
  return n;
}

// Adds one frame of `family` ('s', 'l' or 'o') to x.
bool add_frame(std::vector<double>& x, char family, const char* call, const char* loc, double start,
               double freq, double snr) {
#ifdef NVL_BENCH_OPERA
  (void)family;
  (void)loc;
  std::vector<unsigned char> chips(239);
  // Encoding comes before any change to x, so a callsign that cannot be encoded leaves the
  // recording as it was.
  if (nvc_encode(call, chips.data(), nullptr) != 0) return false;
  ook_signal s;
  s.pattern = chips.data();
  s.nchips = 239;
  // 239 chips of 0.128 s make a frame of 30.592 s, the length bench_sens reserves for it.
  s.chip = 0.128;
  s.start = start;
  s.freq = freq;
  s.amplitude = ook_amplitude_real(snr, kSigma, kRate);
  s.phase = 0.7;
  ook_add_real(x, kRate, s);
  return true;
#else
  nvtest::nolva_frame f;
  // Any letter other than 'l' gives type 0, the same fallback bench_sens uses when it picks the
  // protocol bit.
  f.type = family == 'l' ? 1 : 0;
  f.call = call;
  f.locator = loc;
  f.start = start;
  f.freq = freq;
  f.snr_db = snr;
  return nvtest::add_nolva_frame(x, kRate, kSigma, f);
#endif
}

double now() {
  // The steady clock has an arbitrary origin but never steps back, so only differences between two
  // calls mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int bench_speed(int repeats) {
  std::vector<double> x(120 * kRate, 0.0);
  ook_add_noise(x, kSigma, 4242);
  // The frames do not overlap: the first runs from 10 s to about 40.6 s, and the second, at most
  // 41.088 s long, ends near 101.1 s, inside the 120 s.
  if (!add_frame(x, 's', "DL1ABC", "", 10.0, 1480, -20) ||
      !add_frame(x, 'l', "K1ABC", "FN42", 60.0, 1530, -20))
    return 1;
  const nv_params p = base_params();
  std::vector<nv_spot> spots;
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    const double t0 = now();
    const int n = decode(x, p, spots);
    // The time is taken before the printing below, so output does not count towards the first run.
    times.push_back(now() - t0);
    if (r == 0) {
      std::printf("spots: %d\n", n);
      for (const auto& s : spots)
        std::printf("  %s %s dt %.2f f %.1f snr %.1f family %d\n", s.call, s.locator, s.dt, s.freq,
                    s.snr, s.family);
    }
  }
  // Sorting puts the minimum first and the median at size/2. Five runs use index 2, while an even
  // count takes the upper of the two middle values.
  std::sort(times.begin(), times.end());
  std::printf("decode of 120 s at %d Hz, both NOLVA passes: min %.3f s, median %.3f s (%d runs)\n",
              kRate, times.front(), times[times.size() / 2], repeats);
  return 0;
}

int bench_sens(char family, int from, int to, int trials, uint64_t seed) {
  nv_params p = base_params();
#ifndef NVL_BENCH_OPERA
  p.protocols = family == 'l' ? NV_FAMILY_NOLVA_L_BIT : NV_FAMILY_NOLVA_S_BIT;
#endif
  // 321 chips last 41.088 s and 239 chips 30.592 s. The recording adds 10 s to this, and starts
  // lie between 2 and 6 s, so at least 4 s of noise follow the frame.
  const double frame_s = family == 'l' ? 321 * 0.128 : 239 * 0.128;
  lcg rng{seed};
  std::printf("%s: SNR(ON, 2500 Hz)  decoded/trials  probability  wrong spots\n",
              family == 'l'   ? "NOLVA-L"
              : family == 's' ? "NOLVA-S"
                              : "OPERA Op05 blind");
  for (int snr = from; snr <= to; ++snr) {
    int ok = 0, wrong = 0;
    for (int t = 0; t < trials; ++t) {
      const char* call = kCalls[rng.pick(24)];
      const char* loc = kLocs[rng.pick(14)];
      const double start = 2.0 + 4.0 * rng.uniform();
      const double freq = 1450 + 100 * rng.uniform();
      std::vector<double> x(static_cast<size_t>((frame_s + 10) * kRate), 0.0);
      // The noise seed depends on the run's seed, the SNR and the trial. With seed 1, -20 dB and
      // trial 5 it is 100003 + 80000 + 5 = 180008. The offset of 100 keeps the SNR term from going
      // negative down to -100 dB, and trials stay distinct between SNR steps up to 1000 per step.
      ook_add_noise(x, kSigma, seed * 100003 + static_cast<uint64_t>(snr + 100) * 1000 + t);
      if (!add_frame(x, family, call, loc, start, freq, snr)) {
        std::fprintf(stderr, "cannot encode %s %s\n", call, loc);
        return 1;
      }
      std::vector<nv_spot> spots;
      decode(x, p, spots);
      bool hit = false;
      for (const auto& s : spots) {
        // The locator counts only for 'l', so for the other families the callsign alone decides.
        const bool right =
            std::strcmp(s.call, call) == 0 && (family != 'l' || strcasecmp(s.locator, loc) == 0);
        // A flag rather than a count: two right spots in one trial still make one success, so the
        // probability cannot exceed 1, whereas each wrong spot is counted.
        if (right)
          hit = true;
        else
          ++wrong;
      }
      ok += hit;
    }
    std::printf("%4d  %3d/%-3d  %5.2f  %d\n", snr, ok, trials, static_cast<double>(ok) / trials,
                wrong);
    // Each SNR step can take long, so its row is pushed out at once even when the output goes to a
    // file or pipe.
    std::fflush(stdout);
  }
  return 0;
}

int bench_noise(int recordings, uint64_t seed) {
  const nv_params p = base_params();
  int spots_total = 0;
  double secs = 0;
  for (int r = 0; r < recordings; ++r) {
    std::vector<double> x(120 * kRate, 0.0);
    // Seed 1 and recording 3 give 7922. bench_keyed uses the same formula, so with equal seeds
    // both run on the same noise and differ only by the keyed frames.
    ook_add_noise(x, kSigma, seed * 7919 + static_cast<uint64_t>(r));
    std::vector<nv_spot> spots;
    // Only the decoding is timed, not the synthesis of the noise.
    const double t0 = now();
    decode(x, p, spots);
    secs += now() - t0;
    for (const auto& s : spots)
      std::printf("false spot in recording %d: %s %s dt %.2f f %.1f snr %.1f rank %d\n", r, s.call,
                  s.locator, s.dt, s.freq, s.snr, s.rank);
    spots_total += static_cast<int>(spots.size());
  }
  std::printf("%d false spot(s) on %d x 120 s = %.2f h of noise (%.3f s per recording)\n",
              spots_total, recordings, recordings * 120 / 3600.0, secs / recordings);
  return 0;
}

// Spots on recordings full of keyed frames that are not NOLVA frames: random
// Manchester frames of 119 and 160 bits at a strong -15 dB.
int bench_keyed(int recordings, uint64_t seed) {
  const nv_params p = base_params();
  int spots_total = 0, frames = 0;
  lcg rng{seed};
  for (int r = 0; r < recordings; ++r) {
    std::vector<double> x(120 * kRate, 0.0);
    ook_add_noise(x, kSigma, seed * 7919 + static_cast<uint64_t>(r));
    // Starts are 8 to 18 s apart, from 0.5 s up to below 80 s, which puts 5 to 10 frames in each
    // recording.
    for (double t0 = 0.5; t0 < 80; t0 += 8.0 + 10 * rng.uniform()) {
      const int nbits = rng.uniform() < 0.5 ? 119 : 160;
      // The frames counter runs on across recordings, so each frame gets its own seed for its
      // bits: 1000, 1001 and so on for seed 1.
      const auto chips = ook_manchester(ook_random_bits(nbits, seed * 1000 + frames));
      ook_signal s;
      // The signal only points at the chips, so they must stay alive until ook_add_real has run.
      s.pattern = chips.data();
      s.nchips = static_cast<int>(chips.size());
      s.start = t0;
      s.freq = 1350 + 300 * rng.uniform();
      s.amplitude = ook_amplitude_real(-15, kSigma, kRate);
      ook_add_real(x, kRate, s);
      ++frames;
    }
    std::vector<nv_spot> spots;
    decode(x, p, spots);
    for (const auto& s : spots)
      std::printf("false spot in recording %d: %s %s dt %.2f f %.1f snr %.1f rank %d\n", r, s.call,
                  s.locator, s.dt, s.freq, s.snr, s.rank);
    spots_total += static_cast<int>(spots.size());
  }
  std::printf("%d false spot(s) on %d x 120 s with %d random keyed frames\n", spots_total,
              recordings, frames);
  return 0;
}

#ifndef NVL_BENCH_OPERA
// The decoder alone on exact chip energies (carrier of per-chip SNR rho in
// complex Gaussian noise of unit energy, no search or refinement): what the
// LDPC frames can give, for comparison with the whole pass.
int bench_channel(char family, int from, int to, int trials, uint64_t seed) {
  const int type = family == 'l' ? 1 : 0;
  const ldpc_code* c = nv_code(type);
  lcg rng{seed};
  // Box-Muller without the usual factor 2 under the root, which halves the variance. Two such
  // values as real and imaginary part give noise of mean energy 1. The 1e-300 keeps the logarithm
  // finite when the draw is 0.
  auto gauss = [&rng]() {
    const double u1 = rng.uniform() + 1e-300, u2 = rng.uniform();
    return std::sqrt(-std::log(u1)) * std::cos(6.283185307179586 * u2);  // variance 1/2
  };
  std::printf("%s decoder on exact energies: SNR(ON)  decoded  with OSD lead >= 2\n",
              type ? "NOLVA-L" : "NOLVA-S");
  for (int snr = from; snr <= to; ++snr) {
    // Carrier power in 2500 Hz becomes energy per 0.128-s chip over the noise density: the factor
    // is 320, so -20 dB gives rho = 3.2.
    const double rho = 2500 * 0.128 * std::pow(10.0, snr / 10.0);
    int ok = 0, ok_lead = 0;
    std::vector<uint8_t> msg(c->k), cw(c->n), out(c->n), dm(c->k);
    std::vector<float> a(c->n), b(c->n), r(c->n);
    for (int t = 0; t < trials; ++t) {
      for (auto& m : msg) m = rng.uniform() < 0.5;
      ldpc_encode(c, msg.data(), cw.data());
      auto energy = [&](bool on) {
        // The carrier is put wholly on the real part, which loses nothing because the noise is the
        // same in all directions. The mean energy is 1 for an OFF chip and 1 + rho for an ON chip,
        // 4.2 at -20 dB.
        const double re = gauss() + (on ? std::sqrt(rho) : 0), im = gauss();
        return static_cast<float>(re * re + im * im);
      };
      // Each code bit fills two chips of which exactly one is ON: the a chip for a 0, the b chip
      // for a 1.
      for (int i = 0; i < c->n; ++i) {
        a[i] = energy(!cw[i]);
        b[i] = energy(cw[i]);
      }
      nv_llr(a.data(), b.data(), c->n, 1.0, r.data(), 0);
      double cost = 0, lead = 0;
      int method = 0;
      ldpc_decode(c, r.data(), 50, 2, 0, out.data(), dm.data(), &cost, &lead, &method);
      // The whole codeword is compared with the one sent, so settling on a different valid
      // codeword does not count as a success.
      const bool good = out == cw;
      ok += good;
      // This second tally is a subset of the first: a right result with another method than 1 also
      // needs a lead of at least 2.
      ok_lead += good && (method == 1 || lead >= 2.0);
    }
    std::printf("%4d  %5.2f  %5.2f\n", snr, static_cast<double>(ok) / trials,
                static_cast<double>(ok_lead) / trials);
  }
  return 0;
}
#endif

}  // namespace

// A command with too few arguments matches no branch and falls through to the usage text and exit
// status 2. Seeds default to 1, so repeating a command repeats its synthesised signals.
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "speed") return bench_speed(argc > 2 ? std::atoi(argv[2]) : 5);
  if (what == "sens" && argc >= 6)
    return bench_sens(argv[2][0], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                      argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 1);
  if (what == "noise")
    return bench_noise(argc > 2 ? std::atoi(argv[2]) : 30,
                       argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
#ifndef NVL_BENCH_OPERA
  if (what == "channel" && argc >= 6)
    return bench_channel(argv[2][0], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                         argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 1);
#endif
  if (what == "keyed")
    return bench_keyed(argc > 2 ? std::atoi(argv[2]) : 10,
                       argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  std::fprintf(stderr,
               "usage: %s speed [REPEATS] | sens s|l|o FROM TO TRIALS [SEED] | noise RECORDINGS "
               "[SEED] | keyed RECORDINGS [SEED] | channel s|l FROM TO TRIALS\n",
               argv[0]);
  return 2;
}
