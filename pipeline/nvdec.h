/* nvdec: the decoder for host programs. A handle holds the known callsigns
   and a conversion buffer; each call decodes one block of single-precision
   audio into plain result records, independently of every other call.

   The library built for OPERA decodes OPERA frames, the one built for NOLVA
   decodes NOLVA-S and NOLVA-L frames; both offer these same functions.
   Neither decodes PI4 through this interface (see pi4/pi4pipe.h).

   Calling order: nvdec_create, optionally nvdec_set_known, any number of
   nvdec_decode / nvdec_decode_recent calls, nvdec_error after a -1,
   nvdec_destroy. A handle must not be used by two threads at once; separate
   handles may decode on separate threads at the same time.

   Every failure returns -1 and leaves its text in the handle (nvdec_error);
   nothing is printed. C-compatible. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Known callsigns a handle holds; length of the error text. */
enum { NVDEC_MAX_KNOWN = 256, NVDEC_ERROR_LEN = 160 };

/* What to decode in one call. Start from nvdec_settings_default. */
typedef struct nvdec_settings {
  int protocols;    /* frame families wanted: 1 OPERA, 2 NOLVA-S, 4 NOLVA-L, 8 PI4 */
  double freq;      /* expected carrier, Hz (audio frequency) */
  double tol;       /* half-width of the frequency search, Hz */
  double spread_hz; /* spread-mode width, Hz; <= 0 means off */
  int deep_search;  /* non-zero: run the OPERA deep search for the known callsigns */
  int known_only;   /* non-zero: accept only known callsigns */
  double end_min;   /* earliest frame end, s from the start of the block */
  double end_max;   /* latest frame end, s; negative means no limit */
  double pi4_freq;  /* PI4 frequency, Hz; used when > 0 */
  double pi4_tol;   /* PI4 search half-width, Hz; used when > 0 */
} nvdec_settings;

/* One decoded transmission. */
typedef struct nvdec_spot {
  char call[12];   /* callsign, at most 11 characters */
  char locator[8]; /* locator, at most 7 characters; empty when the frame has none */
  int family;      /* 1 OPERA, 2 NOLVA-S, 4 NOLVA-L, 8 PI4 */
  int deep;        /* 1 for a spot found by the deep search */
  double dt;       /* frame start, s from the start of the block */
  double t_end;    /* frame end, s: dt + frame duration */
  double freq;     /* carrier, Hz */
  double snr;      /* dB in 2500 Hz */
  double drift;    /* Hz/s */
  double contrast; /* ON/OFF chip contrast in noise units; 0 for PI4 */
} nvdec_spot;

/* The decoder handle. Its fields belong to the library (they differ between
   the OPERA and the NOLVA build); a host holds only the pointer. */
typedef struct nvdec nvdec;

/* Fills `settings` with the defaults: protocols 7, freq 1500, tol 200,
   spread_hz 0, deep_search 1, known_only 0, end_min -1e9, end_max -1,
   pi4_freq 800, pi4_tol 150. Does nothing for a null pointer. */
void nvdec_settings_default(nvdec_settings* settings);

/* A new handle decoding the families of `protocols` (7: all that the build
   can decode), with no callsigns; null when memory runs out. */
nvdec* nvdec_create(int protocols);

/* Releases the handle and its buffer; does nothing for null. */
void nvdec_destroy(nvdec* dec);

/* Replaces the known-callsign list with the callsigns of `text` (commas,
   semicolons and white space separate; the first 15 characters of each are
   used, in upper case). The OPERA build keeps those it can encode, the
   NOLVA build those of at most 11 characters; others are skipped. Returns
   the number kept, 0 for a null or empty text, -1 for a null handle or when
   a 257th distinct callsign is met (a repeated one, in any case, counts once) ("too many known callsigns (max 256)"; the first
   256 stay). */
int nvdec_set_known(nvdec* dec, const char* text);

/* Decodes `count` samples at `rate` Hz with `settings`, writes at most
   `capacity` spots (ascending dt) to `spots` and returns their number, or
   -1 on error. `spots` may be null when `capacity` is 0. A `freq` that is
   not finite, or a `tol` below 0 or not finite, is an error; a `tol` below
   what the search resolves (23.4 Hz) is searched as 23.4 Hz. */
int nvdec_decode(nvdec* dec, const float* samples, int count, int rate,
                 const nvdec_settings* settings, nvdec_spot* spots, int capacity);

/* As nvdec_decode, but reports only frames that end within the last
   `recent` seconds of the block (the settings' end window is replaced for
   this call; the host's record is not changed). */
int nvdec_decode_recent(nvdec* dec, const float* samples, int count, int rate,
                        const nvdec_settings* settings, double recent, nvdec_spot* spots,
                        int capacity);

/* The text of the handle's last error, empty after a successful call, or
   "no decoder" for a null handle. Valid until the next call on the handle. */
const char* nvdec_error(const nvdec* dec);

#ifdef __cplusplus
}
#endif
