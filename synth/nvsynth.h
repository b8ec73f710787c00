// nvsynth: beacon test recordings. Builds the transmitted form of OPERA,
// NOLVA-S, NOLVA-L and PI4 transmissions with the decoders' own encoders,
// keys them onto carriers in seeded white Gaussian noise at a chosen SNR and
// writes receiver audio or an I/Q capture as a WAVE file, together with the
// spot lines the decoders would print for them. C-compatible.
//
// SNR convention: dB in 2500 Hz, as the decoders print it. For OPERA and
// NOLVA the default is the average power over the frame (the decoders'
// default); with `snr_on` set it is the carrier power while keyed ON (the
// decoders' -C). For PI4 the tone's constant power. Noise of standard
// deviation sigma per sample (I/Q: per component) at `rate` Hz has the power
// sigma^2 * 2500 / (rate / 2) in 2500 Hz (I/Q: 2 sigma^2 * 2500 / rate).
//
// Audio of several channels carries the same signal in every channel and
// independent noise of sigma * sqrt(channels) in each, so the channel mean
// the decoders read has the stated SNR.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frame families, the decoders' bits. */
enum { NVS_OPERA = 1, NVS_NOLVA_S = 2, NVS_NOLVA_L = 4, NVS_PI4 = 8 };

/* One transmission. */
typedef struct nvs_tx {
  int family;        /* NVS_OPERA ... NVS_PI4 */
  double mode;       /* OPERA sub-mode 0.5, 1, 2, 4, 8, 16, 32 (chip 0.256 x mode s); NOLVA: 0.5 */
  char message[16];  /* callsign (OPERA, NOLVA) or PI4 text (first 8 characters) */
  char locator[12];  /* NOLVA-L: four- or six-character Maidenhead locator */
  double start;      /* first chip / first symbol, s from the first sample (any sign) */
  double freq;       /* carrier in the middle of the transmission, Hz (I/Q: offset from the
                        centre); PI4: tone 0 + 117.1875 Hz, as zintad reports it */
  double drift;      /* Hz/s */
  double snr;        /* dB in 2500 Hz, see the convention above */
  double phase;      /* carrier phase, rad */
} nvs_tx;

/* The recording. */
typedef struct nvs_format {
  int rate;          /* samples per second (per channel) */
  int channels;      /* audio: 1 or more; I/Q: 2 */
  int bits;          /* 8, 16, 24 or 32 */
  int is_float;      /* I/Q only: 32-bit IEEE float samples */
  int iq;            /* 1: stereo I/Q capture (left I, right Q), complex carriers */
  int rf64;          /* RF64 container (needed past 4 GB) */
  int64_t frames;    /* sample frames */
  double noise_dbfs; /* sigma per sample (I/Q: per component), dB re full scale (-30: 0.0316) */
  int noise;         /* 0: no noise (the signal as if the noise were there) */
  uint64_t seed;     /* noise seed */
  int snr_on;        /* 1: `snr` of OPERA and NOLVA transmissions is the ON power */
} nvs_format;

/* Chips of the transmission's frame (1 = ON) into `chips` (room for 321):
   returns the chip count (OPERA, NOLVA-S 239, NOLVA-L 321), 0 for PI4, -1
   when the message (or the locator) cannot be encoded. */
int nvs_chips(const nvs_tx* tx, unsigned char* chips);

/* Duration of the transmission, s. */
double nvs_duration(const nvs_tx* tx);

/* Lowest and highest frequency the transmission occupies (tones and drift
   included), Hz. */
void nvs_band(const nvs_tx* tx, double* low, double* high);

/* Peak of the real cosine (audio) or magnitude of the complex exponential
   (I/Q) that gives the transmission its SNR in the format's noise. */
double nvs_amplitude(const nvs_tx* tx, const nvs_format* fmt);

/* Bytes of the whole file as nvs_write writes it. */
uint64_t nvs_file_bytes(const nvs_format* fmt);

/* Why nvs_write failed. */
enum {
  NVS_WRITTEN = 0,      /* no failure */
  NVS_BAD_INPUT = 1,    /* a transmission cannot be encoded or a value of it is not finite
                           (start and frequency within 1e9, drift 1e6 Hz/s, SNR 300 dB), or
                           the format is invalid or too large for its container */
  NVS_NO_MEMORY = 2,    /* the samples do not fit in memory */
  NVS_WRITE_FAILED = 3, /* the file could not be created, written or renamed (os_error) */
  NVS_STOPPED = 4       /* *stop became nonzero while writing */
};

/* What nvs_write did. */
typedef struct nvs_report {
  const volatile sig_atomic_t* stop; /* in, may be null: the write is abandoned (its temporary
                                        file removed) as soon as *stop is nonzero */
  int64_t clipped;                   /* out: integer samples cut at full scale */
  int cause;                         /* out: NVS_WRITTEN or why the call failed */
  int os_error;                      /* out: errno of NVS_WRITE_FAILED, else 0 */
} nvs_report;

/* Renders the `count` transmissions and the noise and writes the file at
   `path` ("-": standard output). A regular file is written under a
   temporary name in its folder and renamed when complete, so the name
   never holds a partial file; a device or FIFO is written in place. Nothing
   but that temporary file is ever removed. `report` (may be null) gives the
   stop flag and receives the outcome. Returns 0, or -1 with report->cause. */
int nvs_write(const char* path, const nvs_format* fmt, const nvs_tx* tx, int count,
              nvs_report* report);

/* Writes the spot line a decoder prints for the transmission into `out`
   (capacity `cap`): kerrad/nolvad layout for OPERA and NOLVA, zintad's for
   PI4, the I/Q layout when `iq` is set. SNR as given. Returns the length, or
   -1 when the message cannot be encoded or `cap` is too small. */
int nvs_spot_line(const nvs_tx* tx, int iq, const char* stamp, char* out, size_t cap);

#ifdef __cplusplus
}
#endif
