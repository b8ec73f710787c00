// nvscan: wideband scan for on-off keyed carriers.
//
// Cuts a recording into chip-long windows a quarter chip apart, measures the
// power of every bin in every window and scores each bin by how strongly its
// power jumps between windows one chip apart (in noise units, over a stretch
// as long as a frame). Bins that stand out by a robust z-score are reported,
// strongest first and at least a given spacing apart. Prints nothing except
// the summary line with `diagnostics`.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* One reported frequency. */
typedef struct nv_scan_hit {
  double freq; /* Hz: audio frequency, or offset from the capture centre for I/Q */
  double z;    /* robust z-score of the bin's keying statistic */
} nv_scan_hit;

/* Scans `count` samples at `rate` Hz (`q` null for audio, else I/Q) for
   carriers keyed in chips of `chip` s between f_lo and f_hi Hz. Reports bins
   with z >= nsigma that are local peaks, best first, at least min_spacing Hz
   apart, at most max_hits into `hits`. `bins_out` (may be null) receives the
   number of bins scanned. Returns the number of hits, or -1 when a chip is 7
   samples or fewer, the recording holds fewer than 32 windows, fewer than 5
   bins lie in the band, or memory runs out. nv_scan_w with span 238 and
   min_var 0. */
int nv_scan(const double* i, const double* q, long count, int rate, double chip, double f_lo,
            double f_hi, double nsigma, double min_spacing, int max_hits, nv_scan_hit* hits,
            int* bins_out, int diagnostics);

/* The same with the statistic's block length `span` (chip-to-chip jumps per
   block; below 16 acts as 16) and `min_var`, the least squared coefficient of
   variation of a block's window powers (0 or less: no such test). */
int nv_scan_w(const double* i, const double* q, long count, int rate, double chip, double f_lo,
              double f_hi, double nsigma, double min_spacing, int max_hits, nv_scan_hit* hits,
              int* bins_out, int span, double min_var, int diagnostics);

/* Supplies samples [first, first + count) of a recording into `i` (and `q`
   for I/Q; null for audio). Returns `count`, or -1 on failure. */
typedef long (*nv_scan_read_fn)(void* ctx, long first, long count, double* i, double* q);

/* nv_scan_w on a recording that is read through `read` (with `ctx`) instead
   of lying in memory: the same hits, in memory that does not grow with the
   recording (the window powers of at most about 4000 windows for the noise
   levels, then those of one frame). `iq` non-zero for I/Q input. The
   recording is read twice, each time from its start forwards (non-decreasing
   `first`): first the windows that the noise levels sample, then all. */
int nv_scan_source(nv_scan_read_fn read, void* ctx, int iq, long count, int rate, double chip,
                   double f_lo, double f_hi, double nsigma, double min_spacing, int max_hits,
                   nv_scan_hit* hits, int* bins_out, int span, double min_var, int diagnostics);

/* qsort order of nv_scan_hit by descending z: -1, 1 or 0. */
int cmp_hit(const void* a, const void* b);

#ifdef __cplusplus
}
#endif
