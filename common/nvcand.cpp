// nvcand: the candidate search over the chip spectrogram's score map.
#include "common/nvcand.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "common/nvsync_detail.h"

namespace {

using nv_sync_detail::kScoreSamples;

// The part of the spectrogram a search scores: frame starts p_lo ... p_hi
// (positions) and the columns col0 ... col0 + width - 1.
struct search_area {
  long long p_lo, p_hi, nstarts;
  int width, col0;
};

// The starts and columns within [t_min, t_max] s and +/- tol Hz that leave
// at most missing_frac (clamped to 0 ... 0.5) of the chips outside; false
// when none does. NaN time limits leave that side open.
bool search_area_of(const nv_specgram* sg, double t_min, double t_max, double tol,
                    double missing_frac, search_area* a) {
  const int spc = sg->steps_per_chip, nch = sg->nchips;
  const long long npos = sg->npos;
  double mf = missing_frac;
  if (!(mf > 0)) mf = 0;
  if (mf > 0.5) mf = 0.5;
  const long long slack = static_cast<long long>(std::floor(mf * nch)) * spc;
  const long long span = static_cast<long long>(nch - 1) * spc;

  // Frame starts, in positions; NaN limits leave that side open.
  const double plo = std::fmax(static_cast<double>(-slack), std::ceil(t_min * sg->rate / sg->hop));
  const double phi = std::fmin(static_cast<double>(npos - 1 - span + slack),
                               std::floor(t_max * sg->rate / sg->hop));
  if (!(plo <= phi)) return false;
  a->p_lo = static_cast<long long>(plo);
  a->p_hi = static_cast<long long>(phi);
  a->nstarts = a->p_hi - a->p_lo + 1;

  const double fd = std::floor(tol / sg->bin_hz);
  if (!(fd >= 0)) return false;
  const int F = fd >= sg->half_bins ? sg->half_bins : static_cast<int>(fd);
  a->width = 2 * F + 1;
  a->col0 = sg->half_bins - F;
  return true;
}

// The difference row of bit k of the frame starting at p is
// G[q] = row(q + spc) - row(q) at q = p + (2k + 1) spc. Starts with the
// same residue modulo 2 spc share one series of G rows, and the rows of
// one start are consecutive in it: each start's difference block is a
// contiguous run of nsoft rows, and plain scoring becomes a sliding sum.
// |G[q]| or G[q] over the searched columns; zero when a chip of the pair
// lies outside the map.
void diff_row(const nv_specgram* sg, const search_area& a, long long q, float* g, bool absolute) {
  const int spc = sg->steps_per_chip, width = a.width;
  if (q >= 0 && q + spc <= sg->npos - 1) {
    const float* x = sg->power + static_cast<std::size_t>(q) * sg->nbins + a.col0;
    const float* y = sg->power + static_cast<std::size_t>(q + spc) * sg->nbins + a.col0;
    if (absolute)
      for (int c = 0; c < width; ++c) g[c] = std::fabs(y[c] - x[c]);
    else
      for (int c = 0; c < width; ++c) g[c] = y[c] - x[c];
  } else {
    std::fill(g, g + width, 0.0f);
  }
}

// Plain scoring: S(p) = sum_k |G[p + (2k+1) spc]|, so
// S(p) = S(p - 2 spc) - |G[p - spc]| + |G[p + (2 nsoft - 1) spc]|.
// One running sum per residue of p modulo 2 spc, in double precision,
// updated while the starts are walked in order: every step reads four
// map rows in sequence and nothing larger than the running sums is kept.
void score_plain(const nv_specgram* sg, const search_area& a, float* map) {
  const int spc = sg->steps_per_chip, nsoft = sg->nsoft, width = a.width;
  const long long period = 2LL * spc;
  const long long nres = std::min(period, a.nstarts);
  std::vector<double> acc(static_cast<std::size_t>(nres) * width, 0.0);
  std::vector<float> gin(width), gout(width);
  for (long long t = 0; t < a.nstarts; ++t) {
    const long long p = a.p_lo + t;
    double* ac = acc.data() + static_cast<std::size_t>(t % period) * width;
    if (t < period) {
      for (int k = 0; k < nsoft; ++k) {
        diff_row(sg, a, p + (2LL * k + 1) * spc, gin.data(), true);
        for (int c = 0; c < width; ++c) ac[c] += gin[c];
      }
    } else {
      diff_row(sg, a, p - spc, gout.data(), true);
      diff_row(sg, a, p + (2LL * nsoft - 1) * spc, gin.data(), true);
      for (int c = 0; c < width; ++c)
        ac[c] += static_cast<double>(gin[c]) - static_cast<double>(gout[c]);
    }
    float* row = map + static_cast<std::size_t>(t) * width;
    for (int c = 0; c < width; ++c) row[c] = static_cast<float>(ac[c]);
  }
}

// Family scoring needs each start's nsoft difference rows contiguous.
// Starts with the same residue modulo 2 spc share one series of G rows
// in which the rows of one start are consecutive, so each start's
// block is a run of the series.
void score_family(const nv_specgram* sg, const search_area& a, float* map) {
  const int spc = sg->steps_per_chip, nsoft = sg->nsoft, width = a.width;
  const long long period = 2LL * spc;
  const long long maxnj = (a.nstarts + period - 1) / period;
  std::vector<float> G(static_cast<std::size_t>(maxnj + nsoft - 1) * width);
  std::vector<float> s1(width), s2(width);
  const long long nres = std::min(period, a.nstarts);
  for (long long r = 0; r < nres; ++r) {
    const long long nj = (a.nstarts - r + period - 1) / period;
    const long long ng = nj + nsoft - 1;
    for (long long i = 0; i < ng; ++i)
      diff_row(sg, a, a.p_lo + r + spc + period * i, G.data() + static_cast<std::size_t>(i) * width,
               false);
    for (long long j = 0; j < nj; ++j) {
      float* row = map + static_cast<std::size_t>(r + period * j) * width;
      std::fill(row, row + width, 0.0f);
      sg->ops->score_row(G.data() + static_cast<std::size_t>(j) * width, width, row, s1.data(),
                         s2.data());
    }
  }
}

// Median and robust sigma of the map from up to 200000 evenly spread values.
void map_stats(const float* map, std::size_t total, float* med_out, double* sigma_out) {
  const std::size_t K = std::min<std::size_t>(total, kScoreSamples);
  std::vector<float> samp(K), work(K);
  {
    // Element trunc(j total / K), stepped without a division per sample.
    const std::size_t q = total / K, r = total % K;
    std::size_t idx = 0, rem = 0;
    for (std::size_t j = 0; j < K; ++j) {
      samp[j] = map[idx];
      idx += q;
      rem += r;
      if (rem >= K) {
        rem -= K;
        ++idx;
      }
    }
  }
  const float med = median_of(samp.data(), static_cast<int>(K), work.data());
  for (std::size_t j = 0; j < K; ++j) samp[j] = std::fabs(samp[j] - med);
  double sigma = median_of(samp.data(), static_cast<int>(K), work.data()) * 1.4826;
  if (!(sigma > 0)) sigma = 1e-9;
  *med_out = med;
  *sigma_out = sigma;
}

// A local maximum of the map.
struct peak {
  float score;
  int step, bin;
};

// Appends the local maxima at or above `thr` to `list`; equal neighbours do
// not suppress each other.
void local_maxima(const float* map, const search_area& a, float thr, std::vector<peak>& list) {
  const int width = a.width;
  // Largest neighbour of every cell from the three-cell maxima of the rows
  // above and below and the two side cells, computed row by row without
  // branches; a cell qualifies when it reaches both it and the threshold.
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  std::vector<float> h_prev(width, kNone), h_next(width), nbmax(width);
  std::vector<unsigned char> flags(width);
  auto hmax3 = [&](const float* r, float* h) {
    if (width == 1) {
      h[0] = r[0];
      return;
    }
    h[0] = std::max(r[0], r[1]);
    for (int c = 1; c + 1 < width; ++c) h[c] = std::max(std::max(r[c - 1], r[c]), r[c + 1]);
    h[width - 1] = std::max(r[width - 2], r[width - 1]);
  };
  for (long long p = 0; p < a.nstarts; ++p) {
    const float* row = map + static_cast<std::size_t>(p) * width;
    if (p + 1 < a.nstarts)
      hmax3(row + width, h_next.data());
    else
      std::fill(h_next.begin(), h_next.end(), kNone);
    float* nb = nbmax.data();
    for (int c = 0; c < width; ++c) nb[c] = std::max(h_prev[c], h_next[c]);
    for (int c = 1; c < width; ++c) nb[c] = std::max(nb[c], row[c - 1]);
    for (int c = 0; c + 1 < width; ++c) nb[c] = std::max(nb[c], row[c + 1]);
    hmax3(row, h_prev.data());  // for the next row
    unsigned char* fl = flags.data();
    for (int c = 0; c < width; ++c) fl[c] = (row[c] >= thr) & (row[c] >= nb[c]);
    for (int c = 0; c < width; ++c) {
      if (!fl[c]) continue;
      const float v = row[c];
      list.push_back({v, static_cast<int>(a.p_lo + p), a.col0 + c});
    }
  }
}

// Best first, each taken unless a taken one lies within 7 chips and
// 2 / chip Hz. Then thinned in frequency: a candidate's rank is the number
// of stronger ones taken within 2 / chip Hz and one frame in time, and the
// candidates go out by rank, best first within a rank. One strong steady
// signal (a keyed carrier, the tones of an FSK mode) leaves a ridge of
// maxima along time at each of its frequencies; by rank, the best of every
// other frequency comes before the rest of such a ridge, so the ridge cannot
// take every slot. Frames sent one after another on one carrier lie a frame
// apart and keep rank 0 each. The list is drawn from a heap in descending
// score, so only as much of it is ordered as the selection reaches (equal
// scores come in no defined order, as with a sort); it is drawn until
// `max_out` candidates of rank 0 are taken, or eight times `max_out` of any
// rank.
int select_peaks(const nv_specgram* sg, std::vector<peak>& list, float med, double sigma,
                 int max_out, nv_candidate* out) {
  const auto lower = [](const peak& a, const peak& b) { return a.score < b.score; };
  std::make_heap(list.begin(), list.end(), lower);
  const double dt_lim = 7.0 * sg->chip, df_lim = 2.0 / sg->chip;
  const double frame_s = sg->nchips * sg->chip;
  // Taken candidates by frequency cell of at least df_lim: the ones within
  // df_lim of a candidate lie in its own cell or the two beside it.
  const int cell_bins = std::max(1, static_cast<int>(std::ceil(df_lim / sg->bin_hz)));
  std::vector<std::vector<int>> cells(static_cast<std::size_t>(sg->nbins / cell_bins + 1));
  struct ranked {
    nv_candidate c;
    int rank;
  };
  std::vector<ranked> taken;
  const std::size_t most = 8 * static_cast<std::size_t>(std::max(max_out, 0));
  int firsts = 0;
  for (auto end = list.end(); end != list.begin() && firsts < max_out && taken.size() < most;) {
    std::pop_heap(list.begin(), end, lower);
    --end;
    nv_candidate c;
    c.step = end->step;
    c.bin = end->bin;
    c.time = static_cast<double>(c.step) * sg->hop / sg->rate;
    c.freq_offset = (c.bin - sg->half_bins) * sg->bin_hz;
    c.score = end->score;
    c.z = (end->score - med) / sigma;
    const int cell = c.bin / cell_bins;
    bool near = false;
    int rank = 0;
    for (int k = std::max(cell - 1, 0); k <= cell + 1 && k < static_cast<int>(cells.size()) && !near;
         ++k)
      for (int i : cells[static_cast<std::size_t>(k)]) {
        const nv_candidate& t = taken[static_cast<std::size_t>(i)].c;
        const double dt = std::fabs(c.time - t.time), df = std::fabs(c.freq_offset - t.freq_offset);
        if (df > df_lim) continue;
        if (dt <= dt_lim) {
          near = true;
          break;
        }
        if (dt < frame_s) ++rank;
      }
    if (near) continue;
    cells[static_cast<std::size_t>(cell)].push_back(static_cast<int>(taken.size()));
    taken.push_back({c, rank});
    firsts += rank == 0;
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const ranked& a, const ranked& b) { return a.rank < b.rank; });
  const int n = std::min(static_cast<int>(taken.size()), std::max(max_out, 0));
  for (int i = 0; i < n; ++i) out[i] = taken[static_cast<std::size_t>(i)].c;
  return n;
}

}  // namespace

extern "C" {

int nv_find_candidates(const nv_specgram* sg, double t_min, double t_max, double tol,
                       double missing_frac, double nsigma, int max_out, nv_candidate* out,
                       double* median_out, double* sigma_out) {
  if (!sg || !sg->power || sg->npos <= 0 || sg->nbins <= 0 || sg->hop <= 0 || !(sg->rate > 0) ||
      sg->steps_per_chip <= 0 || sg->nsoft < 1 || sg->nchips < 3 || !(sg->bin_hz > 0))
    return 0;
  if (!out) max_out = 0;
  search_area a;
  if (!search_area_of(sg, t_min, t_max, tol, missing_frac, &a)) return 0;
  const bool plain = !(sg->ops && sg->ops->score_row);

  try {
    const std::size_t total = static_cast<std::size_t>(a.nstarts) * a.width;
    // Every row is written by the plain scorer; a family scorer adds to a
    // cleared row.
    std::unique_ptr<float[]> map(new float[total]);
    if (plain)
      score_plain(sg, a, map.get());
    else
      score_family(sg, a, map.get());

    float med = 0;
    double sigma = 0;
    map_stats(map.get(), total, &med, &sigma);
    if (median_out) *median_out = med;
    if (sigma_out) *sigma_out = sigma;

    std::vector<peak> list;
    list.reserve(256);
    local_maxima(map.get(), a, static_cast<float>(med + nsigma * sigma), list);
    map.reset();
    return select_peaks(sg, list, med, sigma, max_out, out);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // extern "C"
