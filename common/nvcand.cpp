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

}  // namespace

extern "C" {

int nv_find_candidates(const nv_specgram* sg, double t_min, double t_max, double tol,
                       double missing_frac, double nsigma, int max_out, nv_candidate* out,
                       double* median_out, double* sigma_out) {
  if (!sg || !sg->power || sg->npos <= 0 || sg->nbins <= 0 || sg->hop <= 0 || !(sg->rate > 0) ||
      sg->steps_per_chip <= 0 || sg->nsoft < 1 || sg->nchips < 3 || !(sg->bin_hz > 0))
    return 0;
  const int spc = sg->steps_per_chip, nch = sg->nchips, nsoft = sg->nsoft;
  const long long npos = sg->npos;
  if (!out) max_out = 0;
  double mf = missing_frac;
  if (!(mf > 0)) mf = 0;
  if (mf > 0.5) mf = 0.5;
  const long long slack = static_cast<long long>(std::floor(mf * nch)) * spc;
  const long long span = static_cast<long long>(nch - 1) * spc;

  // Frame starts, in positions; NaN limits leave that side open.
  const double plo = std::fmax(static_cast<double>(-slack), std::ceil(t_min * sg->rate / sg->hop));
  const double phi = std::fmin(static_cast<double>(npos - 1 - span + slack),
                               std::floor(t_max * sg->rate / sg->hop));
  if (!(plo <= phi)) return 0;
  const long long p_lo = static_cast<long long>(plo), p_hi = static_cast<long long>(phi);
  const long long nstarts = p_hi - p_lo + 1;

  const double fd = std::floor(tol / sg->bin_hz);
  if (!(fd >= 0)) return 0;
  const int F = fd >= sg->half_bins ? sg->half_bins : static_cast<int>(fd);
  const int width = 2 * F + 1;
  const int col0 = sg->half_bins - F;
  const int nbins = sg->nbins;
  const float* power = sg->power;
  const bool plain = !(sg->ops && sg->ops->score_row);

  try {
    const std::size_t total = static_cast<std::size_t>(nstarts) * width;
    // Every row is written by the plain scorer; a family scorer adds to a
    // cleared row.
    std::unique_ptr<float[]> map(new float[total]);

    // The difference row of bit k of the frame starting at p is
    // G[q] = row(q + spc) - row(q) at q = p + (2k + 1) spc. Starts with the
    // same residue modulo 2 spc share one series of G rows, and the rows of
    // one start are consecutive in it: each start's difference block is a
    // contiguous run of nsoft rows, and plain scoring becomes a sliding sum.
    const long long period = 2LL * spc;
    // |G[q]| or G[q] over the searched columns; zero when a chip of the pair
    // lies outside the map.
    auto diff_row = [&](long long q, float* g, bool absolute) {
      if (q >= 0 && q + spc <= npos - 1) {
        const float* a = power + static_cast<std::size_t>(q) * nbins + col0;
        const float* b = power + static_cast<std::size_t>(q + spc) * nbins + col0;
        if (absolute)
          for (int c = 0; c < width; ++c) g[c] = std::fabs(b[c] - a[c]);
        else
          for (int c = 0; c < width; ++c) g[c] = b[c] - a[c];
      } else {
        std::fill(g, g + width, 0.0f);
      }
    };

    if (plain) {
      // Plain scoring: S(p) = sum_k |G[p + (2k+1) spc]|, so
      // S(p) = S(p - 2 spc) - |G[p - spc]| + |G[p + (2 nsoft - 1) spc]|.
      // One running sum per residue of p modulo 2 spc, in double precision,
      // updated while the starts are walked in order: every step reads four
      // map rows in sequence and nothing larger than the running sums is kept.
      const long long nres = std::min(period, nstarts);
      std::vector<double> acc(static_cast<std::size_t>(nres) * width, 0.0);
      std::vector<float> gin(width), gout(width);
      for (long long t = 0; t < nstarts; ++t) {
        const long long p = p_lo + t;
        double* ac = acc.data() + static_cast<std::size_t>(t % period) * width;
        if (t < period) {
          for (int k = 0; k < nsoft; ++k) {
            diff_row(p + (2LL * k + 1) * spc, gin.data(), true);
            for (int c = 0; c < width; ++c) ac[c] += gin[c];
          }
        } else {
          diff_row(p - spc, gout.data(), true);
          diff_row(p + (2LL * nsoft - 1) * spc, gin.data(), true);
          for (int c = 0; c < width; ++c)
            ac[c] += static_cast<double>(gin[c]) - static_cast<double>(gout[c]);
        }
        float* row = map.get() + static_cast<std::size_t>(t) * width;
        for (int c = 0; c < width; ++c) row[c] = static_cast<float>(ac[c]);
      }
    } else {
      // Family scoring needs each start's nsoft difference rows contiguous.
      // Starts with the same residue modulo 2 spc share one series of G rows
      // in which the rows of one start are consecutive, so each start's
      // block is a run of the series.
      const long long maxnj = (nstarts + period - 1) / period;
      std::vector<float> G(static_cast<std::size_t>(maxnj + nsoft - 1) * width);
      std::vector<float> s1(width), s2(width);
      const long long nres = std::min(period, nstarts);
      for (long long r = 0; r < nres; ++r) {
        const long long nj = (nstarts - r + period - 1) / period;
        const long long ng = nj + nsoft - 1;
        for (long long i = 0; i < ng; ++i)
          diff_row(p_lo + r + spc + period * i, G.data() + static_cast<std::size_t>(i) * width,
                   false);
        for (long long j = 0; j < nj; ++j) {
          float* row = map.get() + static_cast<std::size_t>(r + period * j) * width;
          std::fill(row, row + width, 0.0f);
          sg->ops->score_row(G.data() + static_cast<std::size_t>(j) * width, width, row, s1.data(),
                             s2.data());
        }
      }
    }

    // Median and robust sigma of the map from up to 200000 evenly spread values.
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
    if (median_out) *median_out = med;
    if (sigma_out) *sigma_out = sigma;

    // Local maxima at or above the threshold; equal neighbours do not
    // suppress each other.
    const float thr = static_cast<float>(med + nsigma * sigma);
    struct peak {
      float score;
      int step, bin;
    };
    std::vector<peak> list;
    list.reserve(256);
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
    for (long long p = 0; p < nstarts; ++p) {
      const float* row = map.get() + static_cast<std::size_t>(p) * width;
      if (p + 1 < nstarts)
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
        list.push_back({v, static_cast<int>(p_lo + p), col0 + c});
      }
    }
    map.reset();

    // Best first, each taken unless a taken one lies within 7 chips and
    // 2 / chip Hz. The list is drawn from a heap in descending score, so only
    // as much of it is ordered as the selection reaches (equal scores come in
    // no defined order, as with a sort).
    const auto lower = [](const peak& a, const peak& b) { return a.score < b.score; };
    std::make_heap(list.begin(), list.end(), lower);
    const double dt_lim = 7.0 * sg->chip, df_lim = 2.0 / sg->chip;
    std::vector<nv_candidate> taken;
    for (auto end = list.end(); end != list.begin() && static_cast<int>(taken.size()) < max_out;) {
      std::pop_heap(list.begin(), end, lower);
      --end;
      nv_candidate c;
      c.step = end->step;
      c.bin = end->bin;
      c.time = static_cast<double>(c.step) * sg->hop / sg->rate;
      c.freq_offset = (c.bin - sg->half_bins) * sg->bin_hz;
      c.score = end->score;
      c.z = (end->score - med) / sigma;
      bool near = false;
      for (const nv_candidate& t : taken)
        if (std::fabs(c.time - t.time) <= dt_lim &&
            std::fabs(c.freq_offset - t.freq_offset) <= df_lim) {
          near = true;
          break;
        }
      if (!near) taken.push_back(c);
    }
    if (!taken.empty()) std::copy(taken.begin(), taken.end(), out);
    return static_cast<int>(taken.size());
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // extern "C"
