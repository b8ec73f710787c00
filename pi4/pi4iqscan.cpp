// pi4iqscan: wideband search of an I/Q capture for PI4 signals.
#include "pi4/pi4iqscan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/nvbb.h"
#include "pi4/pi4sync.h"

namespace {

constexpr int kSymbols = 146;
constexpr double kBinTarget = 5.859375;    // wanted bin width, Hz
constexpr double kToneSpacing = 234.375;   // Hz
constexpr double kHalfSpacing = 117.1875;  // tone 0 lies this far below the carrier

// Rounds to the nearest integer, halves away from zero.
double nearest(double x) {
  return std::round(x);
}

// The magnitudes of the bins the tone test reads, one column of hops per bin
// (each offset then reads its four tone columns front to back). The bins
// form one run of pre-wrap indices lo ... lo + width - 1 (tone 0 of the lowest
// offset up to tone 3 of the highest); when the run is wider than the
// transform, every bin is kept once instead.
struct band_store {
  int lo = 0;        // first pre-wrap bin index of the run
  int n = 0;         // transform length
  int cols = 0;      // bins held
  bool all = false;  // true: column = wrapped bin index
  std::vector<float> mag;

  // Column of pre-wrap bin index v.
  int col(int v) const {
    if (all) {
      int b = v % n;
      return b < 0 ? b + n : b;
    }
    return v - lo;
  }
  // Wrapped transform bin of column c.
  int bin(int c) const {
    if (all) return c;
    int b = (lo + c) % n;
    return b < 0 ? b + n : b;
  }
};

// Sizes of one scan: transform, hops, bins and the offsets searched.
struct scan_geometry {
  int n;             // transform length
  int hop;           // samples between frames
  int hops_per_sym;  // frames per symbol
  double bin_w;      // bin width, Hz
  int tone_bins;     // bins between tones
  int frames;        // transformed frames
  long npos;         // start positions searched
  int c0;            // bin of tone 0 at the centre offset
  int w;             // offsets -w ... +w are searched
};

// The sizes of a scan of `count` samples at `rate` Hz around `freq` +/- tol
// Hz for starts within dt_max s. False for a rate too low for one bin or
// one hop, a capture shorter than a transform or a transmission, or a
// search window no allocation could hold.
bool geometry_of(int count, int rate, double freq, double tol, double dt_max, scan_geometry* g) {
  const int n = static_cast<int>(nearest(rate / kBinTarget));
  const int sym_len = static_cast<int>(nearest(rate / 6.0));
  const int hop = sym_len / 20;
  if (n < 1 || hop < 1) return false;  // rates too low for one bin or one hop
  const int hops_per_sym = sym_len / hop;
  const double bin_w = static_cast<double>(rate) / n;
  const int tone_bins = static_cast<int>(nearest(kToneSpacing / bin_w));
  if (count < n) return false;
  const int frames = (count - n) / hop + 1;
  if (frames <= 0) return false;

  // Start positions searched.
  const double span_hops = nearest(dt_max * rate / hop);
  const long last = static_cast<long>(frames) - static_cast<long>(kSymbols) * hops_per_sym;
  const long npos = static_cast<long>(std::min<double>(span_hops, static_cast<double>(last)));
  if (npos <= 0) return false;

  const double c0d = nearest((freq - kHalfSpacing) / bin_w);
  const double wd = std::max(1.0, nearest(tol / bin_w));
  // Offsets beyond a whole transform only repeat bins; a window that wide is
  // refused as an allocation the search could never hold.
  if (!std::isfinite(c0d) || !std::isfinite(wd) || std::fabs(c0d) > 1e8 || wd > 1e8) return false;
  // Past one whole transform each side the offsets only repeat bins already
  // searched; the capture (count >= n) bounds the work.
  const int w = static_cast<int>(std::min(wd, static_cast<double>(n)));
  *g =
      scan_geometry{n, hop, hops_per_sym, bin_w, tone_bins, frames, npos, static_cast<int>(c0d), w};
  return true;
}

// The Hann-windowed magnitudes of every frame at the bins the tone test
// reads into `band`. False when the transform cannot be had (may throw
// std::bad_alloc).
bool band_magnitudes(const double* i_samples, const double* q_samples, const scan_geometry& g,
                     band_store* band) {
  const int n = g.n, frames = g.frames;
  std::vector<double> win(n);
  const double den = n > 1 ? n - 1 : 1;
  for (int k = 0; k < n; ++k) win[k] = 0.5 - 0.5 * std::cos(2.0 * M_PI * k / den);
  nv_fftw_array<fftw_complex> in = nv_fftw_alloc<fftw_complex>(n);
  nv_fftw_array<fftw_complex> spec = nv_fftw_alloc<fftw_complex>(n);
  if (!in || !spec) return false;
  nv_plan plan = nv_make_plan(
      [&] { return fftw_plan_dft_1d(n, in.get(), spec.get(), FFTW_FORWARD, FFTW_ESTIMATE); });
  if (!plan) return false;
  std::vector<int> bins(band->cols);
  for (int c = 0; c < band->cols; ++c) bins[c] = band->bin(c);
  // Frames are gathered in blocks so that the columns are written in runs.
  constexpr int kBlock = 32;
  std::vector<float> block(static_cast<size_t>(kBlock) * band->cols);
  for (int f0 = 0; f0 < frames; f0 += kBlock) {
    const int nb = std::min(kBlock, frames - f0);
    for (int b = 0; b < nb; ++b) {
      const size_t at = static_cast<size_t>(f0 + b) * g.hop;
      for (int k = 0; k < n; ++k) {
        in[k][0] = i_samples[at + k] * win[k];
        in[k][1] = q_samples[at + k] * win[k];
      }
      plan.execute();
      for (int c = 0; c < band->cols; ++c) {
        const double re = spec[bins[c]][0], im = spec[bins[c]][1];
        block[static_cast<size_t>(c) * kBlock + b] =
            static_cast<float>(std::sqrt(re * re + im * im));
      }
    }
    for (int c = 0; c < band->cols; ++c) {
      std::copy_n(block.data() + static_cast<size_t>(c) * kBlock, nb,
                  band->mag.data() + static_cast<size_t>(c) * frames + f0);
    }
  }
  return true;
}

// Positions evaluated together in the start search.
constexpr int kLanes = 8;

// The best start of offset `o`: the position whose strongest tones' parities
// match the sync vector most often, then the highest energy. `parity` and
// `strongest` are work arrays of frames + kLanes values.
freq_cand best_start(const band_store& band, const scan_geometry& g, int o, unsigned char* parity,
                     float* strongest) {
  const int frames = g.frames;
  const float* tone[4];
  for (int t = 0; t < 4; ++t) {
    const int c = band.col(g.c0 + g.tone_bins + o + (t - 1) * g.tone_bins);
    tone[t] = band.mag.data() + static_cast<size_t>(c) * frames;
  }
  for (int f = 0; f < frames; ++f) {
    int best_t = 0;
    float best = tone[0][f];
    for (int t = 1; t < 4; ++t) {
      if (tone[t][f] > best) {
        best = tone[t][f];
        best_t = t;
      }
    }
    parity[f] = static_cast<unsigned char>(best_t & 1);
    strongest[f] = best;
  }
  int best_matches = -1, best_pos = 0;
  double best_energy = -1.0;
  // Several positions at a time: independent sums, each in symbol order.
  for (long j0 = 0; j0 < g.npos; j0 += kLanes) {
    const int lanes = static_cast<int>(std::min<long>(kLanes, g.npos - j0));
    int matches[kLanes] = {};
    double energy[kLanes] = {};
    for (int l = 0; l < kSymbols; ++l) {
      const long f = j0 + static_cast<long>(l) * g.hops_per_sym;
      const unsigned char sync = PI4_SYNCVEC[l];
      for (int v = 0; v < kLanes; ++v) {
        matches[v] += parity[f + v] == sync;
        const double m = strongest[f + v];
        energy[v] += m * m;
      }
    }
    for (int v = 0; v < lanes; ++v) {
      if (matches[v] > best_matches || (matches[v] == best_matches && energy[v] > best_energy)) {
        best_matches = matches[v];
        best_energy = energy[v];
        best_pos = static_cast<int>(j0 + v);
      }
    }
  }
  return freq_cand{o, best_pos, best_matches, best_energy};
}

// The offsets by descending matches (ties by energy, then increasing
// offset), each kept when it reaches `threshold` % of the symbols and lies
// two tone spacings or more from every kept one; at most max_out into
// `out`. Returns their number.
int pick_candidates(std::vector<freq_cand>& cands, const scan_geometry& g, int rate, int threshold,
                    int max_out, pi4_iq_candidate* out) {
  const int ncand = static_cast<int>(cands.size());
  // Stable, so that equal records keep the order of increasing offset.
  std::stable_sort(cands.begin(), cands.end(), [](const freq_cand& a, const freq_cand& b) {
    return freq_cand_cmp_desc(&a, &b) < 0;
  });

  const int needed = static_cast<int>(nearest(threshold / 100.0 * kSymbols));
  if (max_out <= 0 || !out || cands[0].matches < needed) return 0;
  std::vector<int> taken;
  taken.reserve(static_cast<size_t>(std::min(max_out, ncand)));
  taken.push_back(0);
  for (int r = 1; r < ncand && static_cast<int>(taken.size()) < max_out; ++r) {
    if (cands[r].matches < needed) break;
    bool near = false;
    for (int t : taken) {
      if (std::abs(cands[r].offset - cands[t].offset) < 2 * g.tone_bins) {
        near = true;
        break;
      }
    }
    if (!near) taken.push_back(r);
  }
  for (size_t k = 0; k < taken.size(); ++k) {
    const freq_cand& c = cands[taken[k]];
    out[k].freq = (c.offset + g.c0) * g.bin_w + kHalfSpacing;
    out[k].dt = static_cast<double>(c.pos) * g.hop / rate;
    out[k].score = static_cast<int>(nearest(c.matches * 100.0 / kSymbols));
  }
  return static_cast<int>(taken.size());
}

}  // namespace

extern "C" int freq_cand_cmp_desc(const void* a, const void* b) {
  const freq_cand* x = static_cast<const freq_cand*>(a);
  const freq_cand* y = static_cast<const freq_cand*>(b);
  if (x->matches != y->matches) return x->matches > y->matches ? -1 : 1;
  if (x->energy != y->energy) return x->energy > y->energy ? -1 : 1;
  return 0;
}

extern "C" int iq_scan(const double* i_samples, const double* q_samples, int count, int rate,
                       double freq, double tol, double dt_max, int threshold, int max_out,
                       pi4_iq_candidate* out) {
  if (rate <= 0 || !i_samples || !q_samples || count <= 0) return -1;
  scan_geometry g;
  if (!geometry_of(count, rate, freq, tol, dt_max, &g)) return -1;
  const int w = g.w;

  try {
    band_store band;
    band.n = g.n;
    band.lo = g.c0 - w;
    const long width = 2L * w + 3L * g.tone_bins + 1;
    band.all = width > g.n;
    band.cols = band.all ? g.n : static_cast<int>(width);
    band.mag.resize(static_cast<size_t>(g.frames) * band.cols);
    if (!band_magnitudes(i_samples, q_samples, g, &band)) return -1;

    // Padded so that the position loop may always run full lanes.
    std::vector<unsigned char> parity(static_cast<size_t>(g.frames) + kLanes);
    std::vector<float> strongest(static_cast<size_t>(g.frames) + kLanes);
    std::vector<freq_cand> cands(2 * w + 1);
    for (int o = -w; o <= w; ++o)
      cands[o + w] = best_start(band, g, o, parity.data(), strongest.data());
    band.mag = std::vector<float>();
    parity = std::vector<unsigned char>();
    strongest = std::vector<float>();
    return pick_candidates(cands, g, rate, threshold, max_out, out);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
