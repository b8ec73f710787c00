// Sensitivity of kerrad's OPERA decoding: decode probability against SNR for
// blind decoding and for the deep search with listed callsigns, and false
// spots on pure noise.
//
// Usage:
//   nvc_bench_sens sens [trials] [snr_hi] [snr_lo] [mode]
//       Op05 frames (random DT, frequency within tol, random plausible
//       callsigns), 1 dB steps; blind, and deep search with 16 listed
//       callsigns of which one is on the air.
//   nvc_bench_sens noise [minutes] [known] [seed] [seed]
//       pure noise in 120-s recordings; false spots blind and with `known`
//       listed callsigns.
//   nvc_bench_sens strong [trials] [known] [seed] [snr_hi] [snr_lo]
//       frames of unlisted callsigns (default -10 ... -22 dB) with -k: false
//       spots.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/nvcall.h"
#include "opera/nvcdeep.h"
#include "pipeline/nvpipe.h"
#include "pipeline/opera/opera_synth.h"
#include "random_call.h"

namespace {

using opera_bench::random_call;

// Refilling all 64 entries first lets callers reuse one vector for a second decode without keeping
// spots from the first. A negative count gives an empty vector.
int decode(const std::vector<double>& x, int rate, const nv_params& p, std::vector<nv_spot>& out) {
  out.assign(64, nv_spot{});
  const int n = nv_decode_real(x.data(), static_cast<long>(x.size()), rate, &p, out.data(), 64);
  out.resize(n > 0 ? n : 0);
  return n;
}

int run_sens(int trials, int hi, int lo, double mode) {
  const int rate = 8000;
  // Mode 0.5 gives chips of 0.128 s and a frame of 30.592 s; the frame length grows in proportion
  // to the mode.
  const double chip = 0.256 * mode, frame = 239 * chip;
  // Starts lie between 0.5 and 5 s, so the 6 s added leave at least 1 s after the frame.
  const double seconds = frame + 6;
  // The seed is fixed and one generator serves the whole sweep, so a run can be repeated exactly.
  // Changing the trials or the order of the draws changes all the signals that follow.
  std::mt19937_64 rng(20261220);
  std::printf("Op%g, %d trials per step, %.0f-s recordings at %d Hz, tol 200 Hz\n", mode, trials,
              seconds, rate);
  std::printf(
      "SNR dB | blind ok | blind false | blind SNR err (mean, max) | blind |DT err| max | deep ok "
      "(16 listed) | deep false | deep SNR err (mean, max)\n");
  // The sweep goes downwards, so hi must not be below lo or only the heading is printed.
  for (int snr = hi; snr >= lo; --snr) {
    int blind_ok = 0, blind_false = 0, deep_ok = 0, deep_false = 0;
    double bsum = 0, bmax = 0, dtmax = 0, dsum = 0, dmax = 0;
    for (int t = 0; t < trials; ++t) {
      opera_test::beacon b;
      b.call = random_call(rng);
      b.start = 0.5 + std::uniform_real_distribution<double>(0, 4.5)(rng);
      // Staying within 190 Hz of 1500 keeps the beacon 10 Hz inside the 200 Hz tolerance named in
      // the heading.
      b.freq = 1500 + std::uniform_real_distribution<double>(-190, 190)(rng);
      b.snr = snr;
      b.phase = std::uniform_real_distribution<double>(0, 6.28)(rng);
      const auto x = opera_test::recording(mode, rate, seconds, {b}, rng());
      nv_params p;
      nv_params_default(&p);
      p.protocols = NV_FAMILY_OPERA_BIT;
      p.mode = mode;
      std::vector<nv_spot> spots;
      decode(x, rate, p, spots);
      for (const nv_spot& s : spots) {
        // A spot is right only with the same callsign, a start less than one chip off (0.128 s for
        // Op05) and a frequency less than 2 Hz off. The right callsign at the wrong place
        // therefore counts as false.
        if (b.call == s.call && std::fabs(s.dt - b.start) < chip &&
            std::fabs(s.freq - b.freq) < 2) {
          ++blind_ok;
          const double e = s.snr - b.snr;
          // The sum keeps the sign, so its mean shows a bias, while the maximum takes the size of
          // the error alone.
          bsum += e;
          bmax = std::fmax(bmax, std::fabs(e));
          dtmax = std::fmax(dtmax, std::fabs(s.dt - b.start));
        } else
          ++blind_false;
      }
      // 16 listed callsigns, the one on the air among them.
      std::vector<nvc_known> known(16);
      // The place of the true callsign in the list is random, so the result does not hang on one
      // fixed position.
      const int on_air = static_cast<int>(rng() % 16);
      for (int i = 0; i < 16; ++i) {
        const std::string c = i == on_air ? b.call : random_call(rng);
        nvc_known_init(c.c_str(), &known[i]);
      }
      // The parameters only point at the list, so it must outlive the decode below.
      p.known = known.data();
      p.known_count = 16;
      // The same samples are decoded again with only the list added, so the blind and deep columns
      // compare on identical noise.
      decode(x, rate, p, spots);
      bool got = false;
      for (const nv_spot& s : spots) {
        if (b.call == s.call && std::fabs(s.dt - b.start) < chip &&
            std::fabs(s.freq - b.freq) < 2) {
          // However many spots match, a trial adds at most one to deep_ok.
          got = true;
          const double e = s.snr - b.snr;
          dsum += e;
          dmax = std::fmax(dmax, std::fabs(e));
        } else
          ++deep_false;
      }
      deep_ok += got;
    }
    // With nothing decoded the means are printed as 0 instead of dividing by zero, so read the
    // error columns together with the success rates.
    std::printf("%6d | %8.2f | %11d | %+6.2f, %5.2f | %5.3f | %8.2f | %10d | %+6.2f, %5.2f\n", snr,
                double(blind_ok) / trials, blind_false, blind_ok ? bsum / blind_ok : 0.0, bmax,
                dtmax, double(deep_ok) / trials, deep_false, deep_ok ? dsum / deep_ok : 0.0, dmax);
    std::fflush(stdout);
  }
  return 0;
}

int run_noise(double minutes, int nknown, unsigned long long seed) {
  const int rate = 8000;
  const double seconds = 120;
  // Part recordings are rounded up: 60 minutes give 30 recordings, 61 minutes give 31.
  const int runs = static_cast<int>(std::ceil(minutes * 60 / seconds));
  std::mt19937_64 rng(seed);
  std::vector<nvc_known> known(nknown);
  // The list is drawn once, before any noise, and serves all recordings. The draws share the
  // generator, so another nknown also changes the noise that follows for the same seed.
  for (int i = 0; i < nknown; ++i) nvc_known_init(random_call(rng).c_str(), &known[i]);
  int blind = 0, deep = 0;
  for (int r = 0; r < runs; ++r) {
    // An empty beacon list leaves nothing but noise, which makes every spot below a false one.
    const auto x = opera_test::recording(0.5, rate, seconds, {}, rng());
    nv_params p;
    nv_params_default(&p);
    p.protocols = NV_FAMILY_OPERA_BIT;
    std::vector<nv_spot> spots;
    decode(x, rate, p, spots);
    blind += static_cast<int>(spots.size());
    for (const nv_spot& s : spots)
      std::printf("  blind false spot: %s %.1f s %.1f Hz\n", s.call, s.dt, s.freq);
    // The list is added only after the blind decode, as both passes share p. Moving this up would
    // turn the blind count into a second deep one.
    p.known = known.data();
    p.known_count = nknown;
    decode(x, rate, p, spots);
    // Every spot of the second pass counts here, whether or not it is marked as deep; the asterisk
    // in the printout tells them apart.
    deep += static_cast<int>(spots.size());
    for (const nv_spot& s : spots)
      std::printf("  deep false spot: %s%s %.1f s %.1f Hz\n", s.call, s.deep ? " *" : "", s.dt,
                  s.freq);
    std::fflush(stdout);
  }
  std::printf(
      "noise: %d recordings of %.0f s (%.1f h), Op05 tol 200 Hz: %d blind false spots, %d "
      "spots with %d listed callsigns\n",
      runs, seconds, runs * seconds / 3600, blind, deep, nknown);
  return 0;
}

// Strong frames of callsigns that are not listed, decoded with -k and
// `nknown` listed callsigns: every spot is a false one (blind decodes are
// passed over by -k; the deep search must not mistake the strong frame for
// a listed callsign).
int run_strong(int trials, int nknown, unsigned long long seed, int snr_hi, int snr_lo) {
  const int rate = 8000;
  const double seconds = 239 * 0.128 + 6;
  std::mt19937_64 rng(seed);
  int spots_total = 0;
  for (int t = 0; t < trials; ++t) {
    opera_test::beacon b;
    b.call = random_call(rng);
    b.start = 0.5 + std::uniform_real_distribution<double>(0, 4.5)(rng);
    b.freq = 1500 + std::uniform_real_distribution<double>(-190, 190)(rng);
    // Whole-dB steps with both ends included: -10 and -22 give 13 values, -10 minus 0 to 12. This
    // needs snr_hi to be no lower than snr_lo.
    b.snr = snr_hi - static_cast<double>(rng() % (snr_hi - snr_lo + 1));
    const auto x = opera_test::recording(0.5, rate, seconds, {b}, rng());
    std::vector<nvc_known> known(nknown);
    for (int i = 0; i < nknown; ++i) {
      std::string c;
      // Redrawing until the callsign differs from the one on the air keeps the count honest: if
      // the beacon were listed, a correct spot would be taken for a false one.
      do c = random_call(rng);
      while (c == b.call);
      nvc_known_init(c.c_str(), &known[i]);
    }
    nv_params p;
    nv_params_default(&p);
    p.protocols = NV_FAMILY_OPERA_BIT;
    p.known = known.data();
    p.known_count = nknown;
    // This is what makes the test differ from the deep pass of run_sens, which leaves the flag at
    // its default.
    p.known_only = 1;
    std::vector<nv_spot> spots;
    decode(x, rate, p, spots);
    for (const nv_spot& s : spots)
      std::printf(
          "  false spot: %s%s dt %.3f f %.2f snr %.1f (on air %s at %.0f dB, dt %.3f f %.2f)\n",
          s.call, s.deep ? " *" : "", s.dt, s.freq, s.snr, b.call.c_str(), b.snr, b.start, b.freq);
    // Setting the variable to any value repeats the decode with diagnostics, but only for trials
    // that gave a spot. The repeat overwrites spots, so the total below then counts its result.
    if (!spots.empty() && std::getenv("NVC_BENCH_DIAG")) {
      p.diagnostics = 1;
      decode(x, rate, p, spots);
    }
    spots_total += static_cast<int>(spots.size());
  }
  std::printf(
      "unlisted frames (%d ... %d dB), -k with %d listed callsigns: %d trials, %d "
      "false spots\n",
      snr_hi, snr_lo, nknown, trials, spots_total);
  return 0;
}

}  // namespace

// The limits come as high then low, matching the downward sweep. Arguments are positional, so
// giving a later one means giving all those before it; without any, sens covers -18 to -32 dB with
// 20 trials a step.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "sens") == 0)
    return run_sens(argc > 2 ? std::atoi(argv[2]) : 20, argc > 3 ? std::atoi(argv[3]) : -18,
                    argc > 4 ? std::atoi(argv[4]) : -32, argc > 5 ? std::atof(argv[5]) : 0.5);
  if (argc >= 2 && std::strcmp(argv[1], "noise") == 0)
    return run_noise(argc > 2 ? std::atof(argv[2]) : 60, argc > 3 ? std::atoi(argv[3]) : 256,
                     argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 777);
  if (argc >= 2 && std::strcmp(argv[1], "strong") == 0)
    return run_strong(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 256,
                      argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 99,
                      argc > 5 ? std::atoi(argv[5]) : -10, argc > 6 ? std::atoi(argv[6]) : -22);
  // Reached with no command or an unknown one; status 2 sets this apart from a finished run, which
  // returns 0.
  std::fprintf(stderr,
               "usage: %s sens [trials] [snr_hi] [snr_lo] [mode] | noise [minutes] [known] [seed] "
               "| strong [trials] [known] [seed] [snr_hi] [snr_lo]\n",
               argv[0]);
  return 2;
}
