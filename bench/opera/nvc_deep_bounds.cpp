// Where the deep search loses: for one Op05 frame of a listed callsign, the
// matched-filter statistic at the true frame (start, carrier, no drift), the
// best correlation-map value of that callsign near the true frame, the
// refined value of that map peak, and whether kerrad (blind, and blind with
// the deep search) reports it. On noise alone it gives the largest map value
// and the largest refined value over all listed callsigns, from which the
// threshold that the accepted false alarms really need is fitted.
//
// Usage:
//   nvc_deep_bounds signal KNOWN SNR TRIALS SEED   one line per trial
//   nvc_deep_bounds noise KNOWN RUNS SEED          one line per recording
//   nvc_deep_bounds false KNOWN RUNS SEED SECONDS   kerrad alone on noise
//       recordings of SECONDS: one line per recording with a spot, and a
//       closing line "false: runs N, spots S, deep D".
// Each line: kind known snr seed z_self zn_true z_map z_ref blind kerrad deep
// (z_self: the frame's self-normalised correlation at the true frame;
// zn_true: the correlation with the noise known, at the nearest map point)
// (noise lines: z_map and z_ref are the largest over all callsigns, then
// kerrad's false spots; a second line lists every map peak of 3.5 or more
// that the search keeps, at most 64).
// Recordings: 60 s at 8000 Hz, kerrad's defaults (1500 +/- 200 Hz).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/nvbb.h"
#include "common/nvcall.h"
#include "common/nvsync.h"
#include "opera/nvcdeep.h"
#include "pipeline/nvpass.h"
#include "pipeline/nvpipe.h"
#include "pipeline/opera/opera_synth.h"
#include "random_call.h"

namespace {

constexpr int kRate = 8000;
constexpr double kSeconds = 60;

using opera_bench::random_call;

// The statistic normalised by the frame's own energy differences (the
// search's statistic before it knew the noise) at the true frame.
double self_z(const float* e, const signed char* s) {
  double num = 0, den = 0;
  for (int i = 0; i < 119; ++i) {
    const float a = e[2 * i + 1], b = e[2 * i + 2];
    if (a < 0 || b < 0) continue;
    const double d = static_cast<double>(b) - a;
    num += s[i] * d;
    den += d * d;
  }
  return den > 0 ? num / std::sqrt(den) : 0;
}

// The matched filter with the noise known: at the spectrogram point nearest
// the true frame, the correlation in standard deviations of noise alone
// (the bin's mean square difference over the whole recording).
double known_noise_z(const nv_specgram& sg, const signed char* s, double start, double freq_off) {
  const long spc = sg.steps_per_chip;
  const long step = std::lround(start * sg.rate / sg.hop);
  const int bin = static_cast<int>(std::lround(freq_off / sg.bin_hz)) + sg.half_bins;
  auto at = [&](long p) { return static_cast<double>(sg.power[p * sg.nbins + bin]); };
  double d2 = 0;
  for (long p = 0; p + spc < sg.npos; ++p) d2 += (at(p + spc) - at(p)) * (at(p + spc) - at(p));
  d2 /= sg.npos - spc;
  double num = 0;
  int n = 0;
  for (int i = 0; i < 119; ++i) {
    const long p1 = step + (2L * i + 1) * spc, p2 = p1 + spc;
    if (p1 < 0 || p2 >= sg.npos) continue;
    num += s[i] * (at(p2) - at(p1));
    ++n;
  }
  return n > 0 ? num / std::sqrt(n * d2) : 0;
}

struct result {
  double z_true = 0, zn_true = 0, z_map = -1e9, z_ref = -1e9;
  int blind = 0, kerrad = 0, deep = 0;
  std::vector<double> peaks;  // noise: every map peak kept (at most 64)
};

// Map peaks of at least z 3.5 (false alarms chosen so that the threshold is
// that value) and their refined values.
void map_and_refine(const nv_baseband& bb, const nv_specgram& sg, const std::vector<nvc_known>& k,
                    const opera_test::beacon* b, double chip, result& r) {
  nv_params p;
  nv_params_default(&p);
  double lo = 0, hi = 0;
  nv_start_window(&p, 239 * chip, &lo, &hi);
  // Threshold 3.5 whatever the number of trials: count them as the search
  // does and accept that many false alarms.
  const double spc = sg.steps_per_chip;
  const double pre = std::floor(std::min(0.5, p.missing_frac) * 239) * spc;
  const double first = std::max(std::ceil(lo * sg.rate / sg.hop), -pre);
  const double last = std::min(sg.npos - 1 - 238.0 * spc + pre, std::floor(hi * sg.rate / sg.hop));
  const double T = last - first + 1;
  const int nb = static_cast<int>(std::min<double>(std::floor(p.tol / sg.bin_hz), sg.half_bins));
  const double F = 2 * nb + 1;
  const double trials = (3.0 * T / spc + 1) * (3.0 * F * sg.bin_hz * sg.chip + 1) * k.size();
  const double fa = 0.5 * std::erfc(3.5 / std::sqrt(2.0)) * trials;
  std::vector<nvc_deep_hit> hits(64);
  const int n = nvc_deep_search(&sg, k.data(), static_cast<int>(k.size()), lo, hi, p.tol,
                                p.missing_frac, fa, 64, hits.data(), nullptr);
  const double drift_limit = nv_drift_limit(&p, sg.bin_hz, 239 * chip);
  for (int i = 0; i < n; ++i) {
    const nvc_deep_hit& h = hits[i];
    if (b) {
      if (h.known_index != 0 || std::fabs(h.time - b->start) > 0.5 * 239 * chip ||
          std::fabs(h.freq_offset + 1500 - b->freq) > 3 / chip)
        continue;
    }
    nv_hypothesis hyp;
    const double zr = nvc_deep_refine(&bb, &sg, &k[h.known_index], &h, drift_limit, p.missing_frac,
                                      &hyp) == 0
                          ? hyp.score
                          : -1e9;
    if (!b) r.peaks.push_back(h.z);
    if (h.z > r.z_map) r.z_map = h.z;
    if (zr > r.z_ref) r.z_ref = zr;
  }
}

void one(const std::vector<double>& x, const std::vector<nvc_known>& k,
         const opera_test::beacon* b, result& r) {
  const double chip = 0.128;
  nv_params p;
  nv_params_default(&p);
  p.protocols = NV_FAMILY_OPERA_BIT;
  nv_baseband bb;
  if (nv_baseband_real(x.data(), static_cast<int>(x.size()), kRate, 1500,
                       nv_pick_bb_rate(chip, p.tol, 0), &bb) != 0)
    std::exit(1);
  nv_specgram sg;
  if (nv_spectrogram(&bb, chip, p.tol, 0, &sg) != 0) std::exit(1);
  if (b) {
    float e[NV_MAX_CHIPS];
    const int start = static_cast<int>(std::lround(b->start * bb.rate));
    nv_chip_energies_sp(&bb, &sg, start, b->freq - 1500, b->drift, e);
    r.z_true = self_z(e, k[0].signs);
    r.zn_true = known_noise_z(sg, k[0].signs, b->start, b->freq - 1500);
  }
  map_and_refine(bb, sg, k, b, chip, r);
  nv_spectrogram_free(&sg);
  nv_baseband_free(&bb);

  std::vector<nv_spot> spots(64);
  const int nb = nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
  for (int i = 0; i < nb; ++i)
    if (b && b->call == spots[i].call) r.blind = 1;
  p.known = k.data();
  p.known_count = static_cast<int>(k.size());
  const int nk = nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
  for (int i = 0; i < nk; ++i) {
    if (b && b->call == spots[i].call && std::fabs(spots[i].dt - b->start) < 1) {
      r.kerrad = 1;
      r.deep = spots[i].deep;
    } else if (!b) {
      r.kerrad += 1;  // false spots on noise
      r.deep += spots[i].deep;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s signal KNOWN SNR TRIALS SEED | noise KNOWN RUNS SEED\n",
                 argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "false") == 0 && argc >= 6) {
    const int nknown = std::atoi(argv[2]), runs = std::atoi(argv[3]);
    std::mt19937_64 rng(std::strtoull(argv[4], nullptr, 10));
    const double seconds = std::atof(argv[5]);
    long spots_total = 0, deep_total = 0;
    std::vector<nv_spot> spots(64);
    for (int r = 0; r < runs; ++r) {
      std::vector<nvc_known> k(nknown);
      for (int i = 0; i < nknown; ++i) nvc_known_init(random_call(rng).c_str(), &k[i]);
      const unsigned long long nseed = rng();
      const auto x = opera_test::recording(0.5, kRate, seconds, {}, nseed);
      nv_params p;
      nv_params_default(&p);
      p.protocols = NV_FAMILY_OPERA_BIT;
      p.known = k.data();
      p.known_count = nknown;
      const int n =
          nv_decode_real(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
      for (int i = 0; i < n; ++i) {
        std::printf("spot %llu %s%s %.1f %.3f %.2f z %.2f\n", nseed, spots[i].call,
                    spots[i].deep ? " *" : "", spots[i].snr, spots[i].dt, spots[i].freq,
                    spots[i].z);
        ++spots_total;
        deep_total += spots[i].deep;
      }
    }
    std::printf("false: runs %d, spots %ld, deep %ld\n", runs, spots_total, deep_total);
    return 0;
  }
  const bool signal = std::strcmp(argv[1], "signal") == 0;
  const int nknown = std::atoi(argv[2]);
  const double snr = signal ? std::atof(argv[3]) : 0;
  const int trials = std::atoi(argv[signal ? 4 : 3]);
  const unsigned long long seed = std::strtoull(argv[signal ? 5 : 4], nullptr, 10);
  std::mt19937_64 rng(seed);
  for (int t = 0; t < trials; ++t) {
    std::vector<nvc_known> k(nknown);
    std::vector<std::string> calls;
    for (int i = 0; i < nknown; ++i) {
      calls.push_back(random_call(rng));
      nvc_known_init(calls.back().c_str(), &k[i]);
    }
    opera_test::beacon b;
    b.call = calls[0];
    b.start = std::uniform_real_distribution<double>(0.5, kSeconds - 31.5)(rng);
    b.freq = 1500 + std::uniform_real_distribution<double>(-190, 190)(rng);
    b.snr = snr;
    b.phase = std::uniform_real_distribution<double>(0, 6.28)(rng);
    const unsigned long long nseed = rng();
    std::vector<opera_test::beacon> on_air;
    if (signal) on_air.push_back(b);
    const auto x = opera_test::recording(0.5, kRate, kSeconds, on_air, nseed);
    result r;
    one(x, k, signal ? &b : nullptr, r);
    std::printf("%s %d %.1f %llu %.3f %.3f %.3f %.3f %d %d %d\n", signal ? "signal" : "noise",
                nknown, snr, nseed, r.z_true, r.zn_true, r.z_map, r.z_ref, r.blind, r.kerrad,
                r.deep);
    if (!signal) {
      std::printf("peaks");
      for (double z : r.peaks) std::printf(" %.3f", z);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
