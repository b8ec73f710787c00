// Wideband decoding: one transform of the whole recording, a scan for keyed
// carriers, and a narrow-band pass over a tile around each carrier found.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/nvbb.h"
#include "common/nvscan.h"
#include "pipeline/nvpass.h"

namespace NV_FAMILY_NS {

namespace {

constexpr int kTileSpots = 16;                   // the most one tile can yield
constexpr double kTileHalfWidth = 20;            // Hz searched each side of a scan frequency
constexpr double kMinSpacing = NV_WIDE_SPACING;  // Hz between two scanned frequencies

// Releases the spectrum however the tile loop ends.
struct spectrum_owner {
  nv_spectrum s{};
  ~spectrum_owner() { nv_spectrum_free(&s); }
};

int decode_wide(const double* i, const double* q, long count, int rate, const nv_params* params,
                double sigma, int max_freqs, nv_spot* spots, int capacity) {
  if (params == nullptr || i == nullptr || count < 0 || count > INT_MAX || rate < NV_MIN_RATE)
    return -1;
  const double chip = nv_chip_s(params);
  const double frame = nv_frame_s(params);

  // The scan cannot return more than that; a larger -S sizes nothing.
  max_freqs = nv_wide_max_freqs(params, count, rate, max_freqs);
  std::vector<nv_scan_hit> hits(static_cast<std::size_t>(max_freqs > 1 ? max_freqs : 1));
  const int nhits =
      nv_scan(i, q, count, rate, chip, params->freq - params->tol, params->freq + params->tol,
              sigma, kMinSpacing, max_freqs, hits.data(), nullptr, params->diagnostics);
  if (nhits < 0) return -1;
  if (params->diagnostics)
    std::fprintf(stderr, "Scan: %d frequenc%s above %.1f sigma\n", nhits, nhits == 1 ? "y" : "ies",
                 sigma);
  if (nhits == 0) return 0;

  // Every tile is searched +/- 20 Hz (widened by half the spread width); the
  // deep search's false-alarm budget is shared among the tiles.
  nv_params tile = *params;
  tile.tol = kTileHalfWidth + 0.5 * params->spread_hz;
  tile.false_alarms = params->false_alarms / nhits;

  const int bb_rate = nv_pick_bb_rate(chip, tile.tol, tile.spread_hz);
  if (bb_rate < 0) return -1;
  spectrum_owner spec;
  const int rc = q ? nv_spectrum_iq(i, q, static_cast<int>(count), rate, bb_rate, &spec.s)
                   : nv_spectrum_real(i, static_cast<int>(count), rate, bb_rate, &spec.s);
  if (rc != 0) return -1;

  int n_out = 0;
  for (int j = 0; capacity >= 1 && j < nhits && n_out < capacity; ++j) {
    if (params->diagnostics)
      std::fprintf(stderr, "--- tile %d/%d: %.1f Hz (scan z=%.1f)\n", j + 1, nhits, hits[j].freq,
                   hits[j].z);
    nv_baseband bb;
    if (nv_baseband_extract(&spec.s, hits[j].freq, &bb) != 0) continue;
    nv_spot tile_spots[kTileSpots];
    const int n = run(&bb, &tile, tile_spots, kTileSpots);
    nv_baseband_free(&bb);
    n_out = nv_merge_tile(spots, n_out, capacity, tile_spots, n, frame);
  }
  if (n_out > 1) std::qsort(spots, static_cast<std::size_t>(n_out), sizeof(nv_spot), cmp_spot_dt);
  return n_out;
}

}  // namespace

int nv_merge_tile(nv_spot* spots, int count, int capacity, const nv_spot* tile, int n,
                  double frame_s) {
  for (int k = 0; k < n && count < capacity; ++k) {
    const nv_spot& r = tile[k];
    int found = -1;
    for (int s = 0; s < count && found < 0; ++s)
      if (std::strcmp(spots[s].call, r.call) == 0 && std::fabs(spots[s].dt - r.dt) < 0.5 * frame_s)
        found = s;
    if (found < 0) {
      spots[count++] = r;
    } else if (nv_spot_better(&r, &spots[found])) {
      spots[found] = r;
    }
  }
  return count;
}

int decode_wide_whole(const double* i, const double* q, long count, int rate,
                      const nv_params* params, double sigma, int max_freqs, nv_spot* spots,
                      int capacity) {
  try {
    return decode_wide(i, q, count, rate, params, sigma, max_freqs, spots, capacity);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace NV_FAMILY_NS
