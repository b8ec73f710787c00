// PI4 synchronisation: finds the start time, tone-0 frequency and polarity of
// one PI4 transmission in 12000 Hz audio by correlating its tone pattern with
// the sync vector.
//
// Two searches give identical results:
//  - pi4_sync: one self-contained search of one stretch of audio, streamed
//    over its time steps; use it for one span.
//  - pi4_sync_search_*: a prepared search over a whole recording that many
//    windows can share. Each time step is transformed once per recording, and
//    only the best (value, bin, polarity) of each start position is kept, so
//    memory does not grow with the span and a window's search is a maximum over
//    a range of positions.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// PI4 signal as the decoder expects it (12000 Hz audio).
#define PI4_RATE 12000                        // samples per second
#define PI4_NSYM 146                          // symbols per transmission
#define PI4_SYMLEN 2000                       // samples per symbol (1/6 s)
#define PI4_TXLEN 292000                      // samples per transmission
#define PI4_TX_SECONDS 24.333333333333332     // one transmission, s
#define PI4_TONE_SPACING 234.375              // Hz between adjacent tones (160 bins)
#define PI4_BIN_HZ 1.46484375                 // 12000 / 8192, Hz per bin of the sync transform
#define PI4_CARRIER_OFFSET 117.1875           // nominal carrier F = tone 0 + this
#define PI4_PHASE_STEP 0.0005235987755982988  // 2 pi / 12000, radian per sample per Hz

// Sync bit of each symbol in transmission order (146 entries, each 0 or 1, 72
// ones). The one definition shared by the encoder, the demodulator and the
// wideband search. Tone of symbol i = 2 * data bit + PI4_SYNCVEC[i].
extern const unsigned char PI4_SYNCVEC[146];

// Searches `count` samples of 12000 Hz audio (sample 0 = time 0 of the search)
// for a PI4 transmission starting at 0 ... dt_span s, with tone 0 within
// f0_center +/- f0_tol Hz. dt_step (s) is rounded to a whole number of samples
// that divides 2000 (1/60 s -> 200 samples; <= 0 -> 1; above 2000 -> 2000).
// The place taken is the strongest correlation (of the tone powers as
// measured) among the places whose correlation of limited powers (each step's
// powers against its noise, limited, so that a strong signal beside the band
// cannot outweigh a transmission) comes near the best.
// On success writes dt_out (s, relative to `samples`), f0_out (Hz), peak_out
// (correlation peak) and flip_out (+1 or -1) and returns 0. Returns -1 (outputs
// untouched) when nothing could be evaluated (fewer than 292000 samples, empty
// bin window, empty span) or memory ran out. Ties go to the earliest start
// time, then to the lowest frequency. Plans are made under the FFTW planner
// lock; reentrant.
int pi4_sync(const double* samples, int count, double f0_center, double f0_tol, double dt_span,
             double dt_step, double* dt_out, double* f0_out, double* peak_out, int* flip_out);

// ---------------------------------------------------------------------------
// Prepared search over a whole recording.
//
// A search is bound to one recording (samples, count) and one (f0_center,
// f0_tol, dt_step). pi4_sync_search_find(search, offset, dt_span, ...) returns
// exactly what
//     pi4_sync(samples + offset, count - offset, f0_center, f0_tol, dt_span,
//              dt_step, ...)
// returns: the same result code and bit-identical dt_out (relative to sample
// `offset`), f0_out, peak_out and flip_out, including the tie rules (only
// where pi4_sync would run out of memory for its row store does the prepared
// search still answer).
//
// Cost. The search computes the time steps of the file lazily, in order, as
// far as the windows asked for so far reach: every step of the recording is
// transformed at most once, and a short first window (e.g. 2 s) costs about
// as much as pi4_sync (at most 16 * q steps more). For each start position
// it keeps 24 bytes; the working set beyond that is (145 + 16) * q rows of
// (khi - klo + 1) doubles twice (q = 2000 / step; about 5.3 MB for 1/60 s
// and +/- 150 Hz), whatever the span.
//
// Window edges. Start positions are shared between windows when `offset` is a
// multiple of the time step s (200 samples for 1/60 s). That holds for the
// cycle search of a recording whose first window starts at sample 0: a window
// that begins where a found transmission ends starts at
// offset + nearest((24.333... + dt_out) * 12000) = offset + 292000 + j * s.
// A window whose offset is not a multiple of s is still answered exactly, by a
// one-off streaming search of that window alone (cost proportional to its
// span, memory as above). To share positions for a series of windows on
// another grid, create the search on samples + base instead.
//
// Typical cycle search with window splitting (times in samples, s = 200):
//     pi4_sync_search* ps;
//     pi4_sync_search_create(x, n, f - 117.1875, tol, 1.0 / 60, &ps);
//     first: pi4_sync_search_find(ps, 0, dtmax, &dt, &f0, &peak, &flip);
//     after a spot at sample t (= offset + nearest(dt * 12000)) found in the
//     window [a, b]: search [a, t - 292000] and [t + 292000, b] in turn, each
//     as find(ps, start, (end - start) / 12000.0, ...).
//     pi4_sync_search_free(ps);
//
// Not thread-safe: one thread at a time per search (find extends the search's
// own state). Separate searches are independent.
typedef struct pi4_sync_search pi4_sync_search;

// Prepares a search of `count` samples (12000 Hz). The samples are borrowed:
// they must stay valid and unchanged until pi4_sync_search_free. No transform
// is made yet. Returns 0 and *out, or -1 (*out = NULL) when memory runs out or
// count < 0.
int pi4_sync_search_create(const double* samples, int count, double f0_center, double f0_tol,
                           double dt_step, pi4_sync_search** out);

// The window search described above. 0 with the outputs written, or -1 with
// the outputs untouched (nothing found, offset outside 0 ... count, or memory
// ran out).
int pi4_sync_search_find(pi4_sync_search* search, int offset, double dt_span, double* dt_out,
                         double* f0_out, double* peak_out, int* flip_out);

// 1 once a window search of `search` ran out of memory (or could not plan
// its transform), else 0: tells that failure apart from finding nothing.
int pi4_sync_search_failed(const pi4_sync_search* search);

// Releases a search (NULL is allowed).
void pi4_sync_search_free(pi4_sync_search* search);

#ifdef __cplusplus
}
#endif
