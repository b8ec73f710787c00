// Deep search: entries, threshold, and the correlation peaks compared with a
// direct evaluation of the whole correlation map on small spectrograms.
#include "opera/nvcdeep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "opera/nvcenc.h"

namespace {

TEST(KnownEntry, FilledFromTheFramePattern) {
  nvc_known e;
  ASSERT_EQ(nvc_known_init("k1abc", &e), 0);
  EXPECT_STREQ(e.norm_call, " K1ABC");
  EXPECT_STREQ(e.call, "K1ABC");
  unsigned char chips[239];
  ASSERT_EQ(nvc_encode("K1ABC", chips, nullptr), 0);
  for (int c = 0; c < 239; ++c) EXPECT_EQ(e.chips[c], chips[c]);
  for (int i = 0; i < 119; ++i) EXPECT_EQ(e.signs[i], chips[2 * i + 2] ? 1 : -1);
  ASSERT_EQ(nvc_known_init("G4X", &e), 0);
  EXPECT_STREQ(e.call, "G4X");
  EXPECT_EQ(nvc_known_init("3DA0XY", &e), -1);
  EXPECT_EQ(nvc_known_init("", &e), -1);
}

TEST(Threshold, UpperNormalTail) {
  const double z = nvc_deep_threshold(1e6, 1e-4);
  EXPECT_NEAR(0.5 * std::erfc(z / std::sqrt(2.0)), 1e-10, 1e-13);
  EXPECT_NEAR(nvc_deep_threshold(0, 0.5), 0.0, 1e-9);  // trials below 1 count as 1
  EXPECT_EQ(nvc_deep_threshold(1e6, 0), nvc_deep_threshold(1e6, 1e-6));
  EXPECT_LE(nvc_deep_threshold(1e300, 1e-300), 40.0);
}

// A small spectrogram of exponential noise, with optional frames added.
struct small_sg {
  nv_specgram sg{};
  std::vector<float> power;
  small_sg(int npos, int half, unsigned seed) {
    sg.chip = 0.128;
    sg.rate = 500;
    sg.chip_len = 64;
    sg.hop = 16;  // 4 steps per chip keeps the map small
    sg.steps_per_chip = 4;
    sg.nfft = 256;
    sg.bin_hz = 500.0 / 256;
    sg.half_bins = half;
    sg.nbins = 2 * half + 1;
    sg.npos = npos;
    sg.soft_scale = 1;
    sg.spread_dof = 1;
    sg.nsoft = 119;
    sg.nchips = 239;
    power.resize(static_cast<size_t>(npos) * sg.nbins);
    std::mt19937 rng(seed);
    std::exponential_distribution<float> ex(1.0f);
    for (float& p : power) p = ex(rng);
    sg.power = power.data();
  }
  void add_frame(const nvc_known& e, int step, int bin, float level) {
    for (int c = 0; c < 239; ++c) {
      if (!e.chips[c]) continue;
      for (int q = 0; q < sg.steps_per_chip; ++q) {
        const long p = step + static_cast<long>(c) * sg.steps_per_chip + q -
                       sg.steps_per_chip / 2;  // smeared over the neighbouring steps
        if (p < 0 || p >= sg.npos) continue;
        const float w = 1.0f - std::abs(q - sg.steps_per_chip / 2) / float(sg.steps_per_chip);
        for (int db = -1; db <= 1; ++db)
          if (bin + db >= 0 && bin + db < sg.nbins)
            power[p * sg.nbins + bin + db] += level * w * (db ? 0.3f : 1.0f);
      }
    }
  }
};

// Noise of one bin over the whole map: mean and variance of its energies,
// mean square difference of energies one chip apart.
struct bin_stats {
  double mean = 0, var = 0, diff2 = 0;
};

bin_stats stats_of_bin(const nv_specgram& sg, int bin) {
  bin_stats st;
  const long spc = sg.steps_per_chip;
  double s = 0, s2 = 0, d2 = 0;
  for (long p = 0; p < sg.npos; ++p) {
    const double e = sg.power[p * sg.nbins + bin];
    s += e;
    s2 += e * e;
    if (p + spc < sg.npos) {
      const double d = sg.power[(p + spc) * sg.nbins + bin] - e;
      d2 += d * d;
    }
  }
  st.mean = s / sg.npos;
  st.var = s2 / sg.npos - st.mean * st.mean;
  st.diff2 = d2 / (sg.npos - spc);
  return st;
}

// The correlation map evaluated directly (the 119-term sum over the whole
// map, in noise standard deviations), with the same peak rule, the OFF-chip
// guard on each peak and the same thinning, at the threshold `z` that the
// search reported.
std::vector<nvc_deep_hit> reference_search(const nv_specgram& sg, const std::vector<nvc_known>& kn,
                                           double lo, double hi, double tol, double mf, double thr,
                                           int max_hits) {
  const int spc = sg.steps_per_chip;
  const long pre = mf < 0 ? 0 : static_cast<long>(std::floor(std::min(0.5, mf) * 239)) * spc;
  const long first = std::max<long>(static_cast<long>(std::ceil(lo * sg.rate / sg.hop)), -pre);
  const long last = std::min<long>(sg.npos - 1 - 238L * spc + pre,
                                   static_cast<long>(std::floor(hi * sg.rate / sg.hop)));
  std::vector<nvc_deep_hit> out;
  if (first > last) return out;
  const long T = last - first + 1;
  const int nb = std::min<int>(static_cast<int>(std::floor(tol / sg.bin_hz)), sg.half_bins);
  const int F = 2 * nb + 1;
  const float z = static_cast<float>(thr);
  std::vector<bin_stats> st(F);
  for (int b = 0; b < F; ++b) st[b] = stats_of_bin(sg, sg.half_bins - nb + b);
  auto at = [&](long p, int bin) { return static_cast<double>(sg.power[p * sg.nbins + bin]); };
  std::vector<float> map(kn.size() * T * F);
  for (long t = 0; t < T; ++t)
    for (int b = 0; b < F; ++b) {
      const int bin = sg.half_bins - nb + b;
      std::vector<float> d(119, 0.0f);
      int inside = 0;
      for (int i = 0; i < 119; ++i) {
        const long p1 = first + t + (2L * i + 1) * spc, p2 = first + t + (2L * i + 2) * spc;
        if (p1 < 0 || p2 >= sg.npos) continue;
        d[i] = sg.power[p2 * sg.nbins + bin] - sg.power[p1 * sg.nbins + bin];
        ++inside;
      }
      const double en = inside * st[b].diff2;
      for (size_t c = 0; c < kn.size(); ++c) {
        float v = 0;
        for (int i = 0; i < 119; ++i) v += kn[c].signs[i] * d[i];
        map[(c * T + t) * F + b] = en > 0 ? v / static_cast<float>(std::sqrt(en)) : 0.0f;
      }
    }
  // The whole map's levels: the median energy and the median absolute
  // difference of energies one chip apart, over every position that has a
  // chip after it and every bin.
  auto median = [](std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : static_cast<double>(v[v.size() / 2]);
  };
  std::vector<float> all_e, all_d;
  for (long p = 0; p + spc < sg.npos; ++p)
    for (int bin = 0; bin < sg.nbins; ++bin) {
      all_e.push_back(static_cast<float>(at(p, bin)));
      all_d.push_back(static_cast<float>(std::fabs(at(p + spc, bin) - at(p, bin))));
    }
  const double ref_e = median(all_e), ref_d = median(all_d);
  // The guarded value of a peak. The noise is the bin's, raised where the
  // frame's span is louder in the bins 6 to 30 away from it than the whole
  // map (median energy, median squared difference), then scaled up by the
  // frame's OFF chips where their mean exceeds 1.15 times that level or
  // their variance 1.6 times its variance; the value is the smaller of the
  // plain sum and the sum with each difference held to 3 noise deviations
  // (in deviations of that held sum under Laplace noise).
  auto guarded = [&](const nvc_known& e, long step, int b) {
    const int bin = sg.half_bins - nb + b;
    double num = 0, off = 0, off2 = 0;
    std::vector<double> d;
    std::vector<float> loc_e, loc_d;
    for (int i = 0; i < 119; ++i) {
      const long p1 = step + (2L * i + 1) * spc, p2 = p1 + spc;
      if (p1 < 0 || p2 >= sg.npos) continue;
      num += e.signs[i] * (at(p2, bin) - at(p1, bin));
      d.push_back(static_cast<float>(e.signs[i] * (at(p2, bin) - at(p1, bin))));
      const double o = e.signs[i] > 0 ? at(p1, bin) : at(p2, bin);
      off += o;
      off2 += o * o;
      for (int k = 6; k <= 30; ++k)
        for (int nbin : {bin - k, bin + k}) {
          if (nbin < 0 || nbin >= sg.nbins) continue;
          loc_e.push_back(static_cast<float>(at(p1, nbin)));
          loc_e.push_back(static_cast<float>(at(p2, nbin)));
          loc_d.push_back(static_cast<float>(std::fabs(at(p2, nbin) - at(p1, nbin))));
        }
    }
    const int n = static_cast<int>(d.size());
    double er = 1, dr = 1;
    if (loc_d.size() >= 4 * 119) {
      er = median(loc_e) / ref_e;
      dr = std::pow(median(loc_d) / ref_d, 2);
    }
    const double mean = st[b].mean * std::max(1.0, er), var = st[b].var * std::max(1.0, er * er);
    const double m = off / n, v = off2 / n - m * m;
    const double scale = std::max({1.0, std::pow(m / (1.15 * mean), 2), v / (1.6 * var)});
    const double sd = std::sqrt(st[b].diff2 * std::max(1.0, dr) * scale);
    double held = 0;
    for (double x : d) held += std::clamp(x, -3 * sd, 3 * sd);
    const double k = 3 * std::sqrt(2.0), keep = 1 - std::exp(-k) * (1 + k);
    return std::min(num / (std::sqrt(n) * sd), held / (std::sqrt(n * keep) * sd));
  };
  std::vector<nvc_deep_hit> all;
  for (size_t c = 0; c < kn.size(); ++c)
    for (long t = 0; t < T; ++t)
      for (int b = 0; b < F; ++b) {
        const float v = map[(c * T + t) * F + b];
        if (v < z) continue;
        bool peak = true;
        for (long dt = -1; dt <= 1; ++dt)
          for (int db = -1; db <= 1; ++db) {
            if (!dt && !db) continue;
            if (t + dt < 0 || t + dt >= T || b + db < 0 || b + db >= F) continue;
            if (map[(c * T + t + dt) * F + b + db] > v) peak = false;
          }
        if (!peak) continue;
        const double zg = guarded(kn[c], first + t, b);
        if (zg < z) continue;
        nvc_deep_hit h{
            static_cast<int>(c), static_cast<int>(first + t), sg.half_bins - nb + b, 0, 0, zg};
        h.time = h.step * double(sg.hop) / sg.rate;
        h.freq_offset = (h.bin - sg.half_bins) * sg.bin_hz;
        all.push_back(h);
      }
  std::sort(all.begin(), all.end(), [](const nvc_deep_hit& a, const nvc_deep_hit& b) {
    if (a.z != b.z) return a.z > b.z;
    if (a.known_index != b.known_index) return a.known_index < b.known_index;
    if (a.step != b.step) return a.step < b.step;
    return a.bin < b.bin;
  });
  for (const nvc_deep_hit& h : all) {
    if (static_cast<int>(out.size()) >= max_hits) break;
    bool near = false;
    for (const nvc_deep_hit& k : out)
      near |= k.known_index == h.known_index && std::fabs(k.time - h.time) < 0.5 * 239 * sg.chip &&
              std::fabs(k.freq_offset - h.freq_offset) < 3 / sg.chip;
    if (!near) out.push_back(h);
  }
  return out;
}

std::vector<nvc_known> entries(std::initializer_list<const char*> calls) {
  std::vector<nvc_known> v;
  for (const char* c : calls) {
    nvc_known e;
    EXPECT_EQ(nvc_known_init(c, &e), 0);
    v.push_back(e);
  }
  return v;
}

TEST(DeepSearch, SamePeaksAsTheWholeMap) {
  std::vector<nvc_known> kn = entries({"K1ABC", "DL1ABC", "9A2AB", "G4X", "VK2AB", "OH2XX"});
  kn[5].signs[40] = static_cast<signed char>(-kn[5].signs[40]);  // not Walsh words: bit by bit
  small_sg s(1400, 20, 1);
  s.add_frame(kn[1], 100, 15, 1.5f);  // plain
  s.add_frame(kn[3], -60, 25, 2.0f);  // starts before the recording
  s.add_frame(kn[4], 560, 22, 1.5f);  // weaker, ends after it
  s.add_frame(kn[0], 400, 18, 1.2f);
  s.add_frame(kn[5], 250, 20, 1.5f);
  for (double fa : {1e-4, 1e4}) {  // a high false-alarm rate exercises noise peaks
    for (double tol : {15.0, 1000.0}) {
      nvc_deep_hit got[64];
      double thr = 0;
      const int n = nvc_deep_search(&s.sg, kn.data(), static_cast<int>(kn.size()), -1e9, 1e9, tol,
                                    0.2, fa, 64, got, &thr);
      const auto want = reference_search(s.sg, kn, -1e9, 1e9, tol, 0.2, thr, 64);
      ASSERT_EQ(n, static_cast<int>(want.size())) << fa << " " << tol;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(got[i].known_index, want[i].known_index) << i;
        EXPECT_EQ(got[i].step, want[i].step) << i;
        EXPECT_EQ(got[i].bin, want[i].bin) << i;
        EXPECT_NEAR(got[i].z, want[i].z, 1e-3) << i;
        EXPECT_DOUBLE_EQ(got[i].time, want[i].time);
        EXPECT_DOUBLE_EQ(got[i].freq_offset, want[i].freq_offset);
      }
      if (fa < 1) {
        // All five frames, each exactly once, at its place.
        ASSERT_EQ(n, 5);
        std::vector<int> idx;
        for (int i = 0; i < n; ++i) idx.push_back(got[i].known_index);
        std::sort(idx.begin(), idx.end());
        EXPECT_EQ(idx, (std::vector<int>{0, 1, 3, 4, 5}));
        for (int i = 0; i < n; ++i)
          if (got[i].known_index == 3) {
            EXPECT_NEAR(got[i].step, -60, 2);
            EXPECT_EQ(got[i].bin, 25);
          }
      }
    }
  }
}

TEST(DeepSearch, EmptyInputsFindNothing) {
  const std::vector<nvc_known> kn = entries({"ZL1AB"});
  small_sg s(1400, 10, 2);
  nvc_deep_hit got[4];
  double thr = -5;
  EXPECT_EQ(nvc_deep_search(&s.sg, kn.data(), 0, -1e9, 1e9, 50, 0.2, 1e-4, 4, got, &thr), 0);
  EXPECT_EQ(thr, -5);  // nothing searched, nothing set
  // A start window with no start step in it.
  EXPECT_EQ(nvc_deep_search(&s.sg, kn.data(), 1, 500, 600, 50, 0.2, 1e-4, 4, got, &thr), 0);
  // A frame longer than the map without missing chips allowed.
  small_sg tiny(900, 10, 3);
  EXPECT_EQ(nvc_deep_search(&tiny.sg, kn.data(), 1, -1e9, 1e9, 50, 0, 1e-4, 4, got, &thr), 0);
  // max_hits 0 returns 0 even when there are peaks.
  s.add_frame(kn[0], 200, 10, 2.0f);
  EXPECT_EQ(nvc_deep_search(&s.sg, kn.data(), 1, -1e9, 1e9, 50, 0.2, 1e-4, 0, got, &thr), 0);
  EXPECT_GT(thr, 5);
  EXPECT_EQ(nvc_deep_search(&s.sg, kn.data(), 1, -1e9, 1e9, 50, 0.2, 1e-4, 4, got, &thr), 1);
}

TEST(DeepSearch, SameCallsignNearbyGivesOneHitOthersAllKept) {
  const std::vector<nvc_known> kn = entries({"K1ABC", "K1ABC"});
  small_sg s(1400, 20, 4);
  s.add_frame(kn[0], 300, 20, 2.0f);
  nvc_deep_hit got[64];
  const int n = nvc_deep_search(&s.sg, kn.data(), 2, -1e9, 1e9, 1000, 0.2, 1e-4, 64, got, nullptr);
  ASSERT_EQ(n, 2);  // one per entry, even at the same place
  EXPECT_NE(got[0].known_index, got[1].known_index);
}

}  // namespace
