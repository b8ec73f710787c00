// pi4iqscan: wideband search of an I/Q capture for PI4 signals.
//
// A sliding spectrogram (one windowed transform per 1/20 symbol) is searched
// at every carrier of the band: per symbol-long slice the strongest of the
// four tone bins is taken, and its parity (tones 1 and 3 carry sync bit 1) is
// compared with the sync vector. The carriers that agree best, with their
// start times, come back strongest first. C-compatible.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* One PI4 signal found by iq_scan. */
typedef struct pi4_iq_candidate {
  double freq; /* carrier in the I/Q baseband, Hz (tone 0 + 117.1875; negative below centre) */
  double dt;   /* start of the transmission, s from the first sample given */
  int score;   /* sync agreement, percent of the 146 symbols (rounded) */
} pi4_iq_candidate;

/* Best start of one carrier offset, as ranked inside iq_scan. */
typedef struct freq_cand {
  int offset;    /* frequency offset in bins from the centre of the search */
  int pos;       /* best start position, in hops */
  int matches;   /* symbols (of 146) whose strongest tone has the sync parity */
  double energy; /* sum over the 146 symbols of the squared strongest-tone magnitude */
} freq_cand;

/* qsort comparison of two freq_cand: more matches first, then more energy;
   -1, 1, or 0 when both are equal. */
int freq_cand_cmp_desc(const void* a, const void* b);

/* Searches `count` I/Q samples at `rate` Hz for PI4 signals whose carrier lies
   within `freq` +/- `tol` Hz and whose transmission starts at most `dt_max` s
   after the first sample. A carrier counts when at least `threshold` percent
   of its 146 symbols agree with the sync vector; carriers closer than two tone
   spacings to a better one are left out. Writes at most `max_out` candidates,
   best first, into `out`. Returns their number (0 when none qualifies), or -1
   for a rate of 0 or less, a capture too short for one transform or for one
   whole transmission after the first start position, or when memory runs
   out. Prints nothing. */
int iq_scan(const double* i_samples, const double* q_samples, int count, int rate, double freq,
            double tol, double dt_max, int threshold, int max_out, pi4_iq_candidate* out);

#ifdef __cplusplus
}
#endif
