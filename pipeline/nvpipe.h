// nvpipe: decoding parameters, spot records and the decoding entry points of
// kerrad and nolvad. C-compatible so that host programs can include it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct nvc_known; /* OPERA deep-search entry, opera/nvcdeep.h */

/* Frame-family bits of nv_params.protocols and nv_spot.family. */
enum { NV_FAMILY_OPERA_BIT = 1, NV_FAMILY_NOLVA_S_BIT = 2, NV_FAMILY_NOLVA_L_BIT = 4, NV_FAMILY_PI4_BIT = 8 };

/* Every decoding parameter of kerrad, nolvad and the PI4 library pipeline.
   Fill with nv_params_default, then overwrite what the user chose. */
typedef struct nv_params {
  double mode;         /* sub-mode factor: chip = 0.256 * mode s */
  double freq;         /* expected carrier, Hz (I/Q: offset from centre) */
  double tol;          /* frequency search half-width, Hz; > 1000 = wideband */
  double start_min;    /* earliest frame start, s */
  double start_max;    /* latest frame start, s; negative = no limit */
  double end_min;      /* earliest frame end, s */
  double end_max;      /* latest frame end, s; negative = no limit */
  double drift_max;    /* drift search limit, Hz/s; negative = automatic */
  double spread_hz;    /* spread-mode width, Hz; 0 = off */
  double missing_frac; /* largest fraction of a frame outside the recording */
  double cand_sigma;   /* candidate threshold, robust sigmas above the median */
  int max_candidates;  /* candidates refined and decoded per pass */
  int list_depth;      /* OPERA frames listed per hypothesis and checked per candidate */
  int plausible_only;  /* 1: reject implausible callsigns */
  double twin_margin;  /* OPERA: least lead over the nearest CRC twin, noise units */
  double osd_margin;   /* NOLVA: least lead of an OSD codeword over the next one */
  double off_limit;    /* OFF-chip consistency limit; <= 0 disables */
  const struct nvc_known* known; /* OPERA deep-search entries, owned by the caller */
  int known_count;
  const char (*known_calls)[12]; /* callsign texts, owned by the caller */
  int known_calls_count;
  int known_only;      /* 1: accept only listed callsigns */
  int deep_search;     /* 1: run the OPERA deep search for `known` */
  double false_alarms; /* deep search: tolerated false alarms per run */
  int snr_average;     /* 1: SNR as average over the frame; 0: over ON chips */
  int diagnostics;     /* 1: explain the work on standard error */
  int protocols;       /* frame families: 1 OPERA, 2 NOLVA-S, 4 NOLVA-L */
  double pi4_freq;     /* PI4 library pipeline: expected frequency, Hz */
  double pi4_tol;      /* PI4 library pipeline: search half-width, Hz */
} nv_params;

/* One decoded transmission. */
typedef struct nv_spot {
  char call[16];     /* callsign, NUL-terminated, at most 11 characters */
  double dt;         /* first chip, s from the start of the recording */
  double freq;       /* carrier, Hz (I/Q: offset from centre) */
  double snr;        /* dB in 2500 Hz; -99 when not measurable */
  double drift;      /* Hz/s */
  double z;          /* candidate score, or deep-search Z */
  double score;      /* refined score, or refined deep-search Z */
  int rank;          /* OPERA: list position (-1 deep); NOLVA: 1 BP, 2 OSD */
  double metric_gap; /* OPERA: best pooled metric minus accepted metric */
  int shift;         /* chip shift of the accepted alignment */
  int chips;         /* chips measured inside the recording */
  int deep;          /* 1 for a deep-search spot */
  double contrast;   /* mean ON minus mean OFF chip energy, noise units */
  int family;        /* 1 OPERA, 2 NOLVA-S, 4 NOLVA-L, 8 PI4 */
  char locator[12];  /* Maidenhead locator or empty */
  double off_excess; /* mean OFF-chip energy in noise units minus 1 */
} nv_spot;

/* Lowest input rate accepted by the entry points, Hz: the narrowest baseband
   the decoders work on. A slower recording cannot fill it, and turning it
   into one would take more memory than the recording by the ratio of the
   rates (a file claiming 1 Hz asked for gigabytes). */
#define NV_MIN_RATE 125

/* Fills every field with its default. Allocates nothing, cannot fail. */
void nv_params_default(nv_params* params);

/* qsort comparison of two nv_spot by ascending dt: -1, 1 or 0. */
int cmp_spot_dt(const void* a, const void* b);

/* The least frequency-search half-width the narrow-band search resolves:
   three chip main lobes, 3 / (0.256 x mode) Hz (23.4 Hz for Op05 and
   NOLVA). In a narrower band every bin of the score map holds the frame
   itself, its noise statistics are the frame's own and nothing stands out,
   so the entry points search at least this wide (nv_search_tol). 0 for a
   null record. */
double nv_least_tol(const nv_params* params);

/* The half-width the narrow-band search uses: params->tol, or nv_least_tol
   when that is larger, in which case a note goes to stderr under
   diagnostics. A NaN half-width stays NaN (and the entry points fail). */
double nv_search_tol(const nv_params* params);

/* Narrow-band decoding of `count` audio samples at `rate` Hz around
   params->freq +/- params->tol. Writes at most `capacity` spots sorted by dt;
   returns their number, or -1 for a rate below NV_MIN_RATE, when the
   baseband could not be made or decoding failed. A recording longer than
   one window (nv_window_plan) is decoded window by window as
   nv_decode_windows does, and the earliest `capacity` spots are written;
   the same holds for nv_decode_iq and nv_decode_wide. */
int nv_decode_real(const double* samples, long count, int rate, const nv_params* params,
                   nv_spot* spots, int capacity);

/* The same for an I/Q capture given as in-phase and quadrature arrays. */
int nv_decode_iq(const double* i, const double* q, long count, int rate, const nv_params* params,
                 nv_spot* spots, int capacity);

/* Least spacing of two frequencies taken by the wideband scan, Hz. */
#define NV_WIDE_SPACING 30.0

/* The most frequencies a wideband decode of `count` samples at `rate` Hz can
   take from its scan: those the band params->freq +/- params->tol holds
   NV_WIDE_SPACING apart, and fewer than two per sample of one chip (the
   scan's bins). Returns `max_freqs` capped to that (at least 0), so that a
   huge -S sizes nothing. */
int nv_wide_max_freqs(const nv_params* params, long count, int rate, int max_freqs);

/* Wideband decoding (params->tol > 1000): scans the band for keyed carriers
   above `sigma`, decodes up to `max_freqs` of them and merges the spots.
   `q` is null for audio. Returns the number of spots, sorted by dt, or -1. */
int nv_decode_wide(const double* i, const double* q, long count, int rate,
                   const nv_params* params, double sigma, int max_freqs, nv_spot* spots,
                   int capacity);

/* Two decodes of one transmission, as when a frame near the edge of one
   decoding window is found again in the next: 1 when a and b carry the same
   callsign and family, start less than half a chip (`chip` s) apart and lie
   less than 3 / chip Hz apart, else 0. */
int nv_spot_same(const nv_spot* a, const nv_spot* b, double chip);

/* 1 when decode r of a transmission is to replace decode s of the same one:
   r is a blind decode and s a deep-search decode or one of lower SNR. */
int nv_spot_better(const nv_spot* r, const nv_spot* s);

/* Adds r to the `count` spots of `spots` (room for `capacity`): when a listed
   spot is the same transmission (nv_spot_same) r replaces it only when it is
   better (nv_spot_better); otherwise r is appended while there is room.
   Returns the new count. */
int nv_spot_merge(nv_spot* spots, int count, int capacity, const nv_spot* r, double chip);

/* A spot list that grows as needed. Start from all zeros; release with
   nv_spot_list_free. The array comes from the C heap. */
typedef struct nv_spot_list {
  nv_spot* spots;
  int count;
  int capacity;
} nv_spot_list;

/* nv_spot_merge into a growing list. 0, or -1 when the list cannot grow (the
   spots already in it stay). */
int nv_spot_list_merge(nv_spot_list* list, const nv_spot* r, double chip);

/* Appends r to a growing list without the same-transmission test. 0 or -1
   as nv_spot_list_merge. */
int nv_spot_list_append(nv_spot_list* list, const nv_spot* r);

/* Releases the array and clears the list. */
void nv_spot_list_free(nv_spot_list* list);

/* Decoding in windows (long recordings). A window is seven frames of the
   program's longest frame type (kerrad 239 chips, nolvad 321); consecutive
   windows overlap by one such frame and two guards of 12 chips. */
typedef struct nv_window_plan {
  long length;     /* sample frames of a full window */
  long step;       /* frames from one window's start to the next */
  long overlap;    /* frames two consecutive windows share: length - step */
  double guard_s;  /* s from a window's start to its share of frame starts */
  double margin_s; /* s by which neighbouring shares overlap on each side */
  double chip_s;   /* chip, s (the same-frame test's unit) */
} nv_window_plan;

/* The window plan for `params` (sub-mode) at `rate` Hz. 0 or -1. */
int nv_window_geometry(const nv_params* params, int rate, nv_window_plan* plan);

/* Parameters of one window that starts t0 s into the recording and owns the
   frame starts share_lo ... share_hi s (whole-file time; +-HUGE_VAL for an
   open end): the caller's start and end windows, limited to the share and
   moved to window time. Returns 0, or 1 when no frame start is left to
   search in the window (`out` then holds a copy of `params`). */
int nv_window_params(const nv_params* params, double t0, double share_lo, double share_hi,
                     nv_params* out);

/* How the windowed decoder gets its samples and decodes one window. */
typedef struct nv_window_io {
  /* Reads frames first ... first + n - 1 into i (and q for I/Q; null for
     audio). Returns the frames read, fewer only at the end of the
     recording, or -1 on a read error. Called with increasing `first`, each
     frame once. */
  long (*read)(void* ctx, long first, long n, double* i, double* q);
  /* Decodes `count` samples of one window with its parameters into at most
     `capacity` spots sorted by dt (nv_decode_real, nv_decode_iq or
     nv_decode_wide). Returns their number, or -1. */
  int (*decode)(void* ctx, const double* i, const double* q, long count, const nv_params* params,
                nv_spot* spots, int capacity);
  void* ctx;
} nv_window_io;

/* Decodes a recording of `count` frames (-1 when unknown: read until a read
   comes back short) at `rate` Hz, I/Q when `iq`, window by window, into
   `out` (a list started from zeros; its spots are kept after a failure).
   `window_capacity` is the room for the spots of one window. Spots of the
   whole recording, one per transmission, sorted by dt; times in whole-file
   seconds. Returns the number of spots, -1 when a window could not be
   decoded or memory ran out, -2 on a read error. A recording no longer than
   one window is read whole and decoded with `params` unchanged. */
int nv_decode_windows(long count, int rate, int iq, const nv_params* params,
                      const nv_window_io* io, int window_capacity, nv_spot_list* out);

#ifdef __cplusplus
}
#endif
