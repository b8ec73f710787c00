/* nvdec_host: a small host program of the decoder library. It reads a
   RIFF/WAVE file of integer PCM, hands the samples to nvdec as one block and
   prints the spots in the spot-line layout of kerrad and nolvad.

   Build against an installed library with pkg-config only, e.g.

     cc -std=c11 nvdec_host.c $(pkg-config --cflags --libs nolvaconsole-opera) -o nvdec_host

   (nolvaconsole-nolva for NOLVA-S/L frames), then

     nvdec_host [-T HHMMSS] [-c CALLS] [-k] FILE.wav

   -T sets the timestamp column (default 000000), -c the known callsigns
   (commas, semicolons or white space between them), -k keeps only those.
   Exit status 0 with at least one spot, 1 with none, 2 for a bad command
   line or file. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pipeline/nvdec.h"

/* A WAVE file's samples as floats in [-1, 1), the channels of a frame
   averaged. Returns the number of frames (samples in *out, to be freed), or
   -1 after a message. */
static long read_wav(const char* path, float** out, int* rate) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "nvdec_host: cannot open '%s'\n", path);
    return -1;
  }
  unsigned char h[12], ck[8];
  int channels = 0, bits = 0;
  long frames = -1;
  *out = NULL;
  if (fread(h, 1, 12, f) != 12 || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) {
    fprintf(stderr, "nvdec_host: '%s' is not a RIFF/WAVE file\n", path);
    fclose(f);
    return -1;
  }
  while (fread(ck, 1, 8, f) == 8) {
    const uint32_t size = ck[4] | ck[5] << 8 | ck[6] << 16 | (uint32_t)ck[7] << 24;
    if (memcmp(ck, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (fread(fmt, 1, 16, f) != 16) break;
      channels = fmt[2] | fmt[3] << 8;
      *rate = (int)(fmt[4] | fmt[5] << 8 | fmt[6] << 16 | (uint32_t)fmt[7] << 24);
      bits = fmt[14] | fmt[15] << 8;
      if (fseek(f, (long)(size - 16 + (size & 1)), SEEK_CUR) != 0) break;
    } else if (memcmp(ck, "data", 4) == 0 && channels > 0 && bits % 8 == 0 && bits >= 8 &&
               bits <= 32) {
      const int width = bits / 8;
      frames = (long)(size / (uint32_t)(width * channels));
      unsigned char* raw = malloc((size_t)frames * width * channels + 1);
      *out = malloc(sizeof(float) * (size_t)(frames > 0 ? frames : 1));
      if (!raw || !*out) {
        free(raw);
        free(*out);
        *out = NULL;
        frames = -1;
        break;
      }
      frames = (long)fread(raw, (size_t)(width * channels), (size_t)frames, f);
      for (long i = 0; i < frames; ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
          const unsigned char* p = raw + ((size_t)i * channels + c) * width;
          int32_t v = 0;
          if (width == 1) {
            v = (int32_t)p[0] - 128; /* 8-bit PCM is unsigned */
          } else {
            uint32_t u = 0;
            for (int b = 0; b < width; ++b) u |= (uint32_t)p[b] << (8 * b);
            u <<= 8 * (4 - width); /* sign in the top bit */
            v = (int32_t)u >> (8 * (4 - width));
          }
          sum += v / (double)(1L << (bits - 1));
        }
        (*out)[i] = (float)(sum / channels);
      }
      free(raw);
      break;
    } else if (fseek(f, (long)(size + (size & 1)), SEEK_CUR) != 0) {
      break;
    }
  }
  fclose(f);
  if (frames < 0) fprintf(stderr, "nvdec_host: no integer PCM data in '%s'\n", path);
  return frames;
}

static void print_spot(const char* stamp, const nvdec_spot* s) {
  const char* mode = s->family == 1 ? "OPERA" : "NOLVA";
  const char* sub = s->family == 2 ? "S" : s->family == 4 ? "L" : "05";
  printf("%s %3.0f %4.1f %4.0f %s %s : %s%s%s%s\n", stamp, s->snr, s->dt, s->freq, mode, sub,
         s->call, s->locator[0] ? " " : "", s->locator, s->deep ? " *" : "");
}

int main(int argc, char** argv) {
  const char* stamp = "000000";
  const char* calls = NULL;
  const char* path = NULL;
  int known_only = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-T") == 0 && i + 1 < argc)
      stamp = argv[++i];
    else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc)
      calls = argv[++i];
    else if (strcmp(argv[i], "-k") == 0)
      known_only = 1;
    else if (argv[i][0] != '-' && !path)
      path = argv[i];
    else {
      fprintf(stderr, "usage: %s [-T HHMMSS] [-c CALLS] [-k] FILE.wav\n", argv[0]);
      return 2;
    }
  }
  if (!path) {
    fprintf(stderr, "usage: %s [-T HHMMSS] [-c CALLS] [-k] FILE.wav\n", argv[0]);
    return 2;
  }
  float* samples = NULL;
  int rate = 0;
  const long count = read_wav(path, &samples, &rate);
  if (count < 0) return 2;

  nvdec* dec = nvdec_create(7);
  if (!dec) {
    fprintf(stderr, "nvdec_host: out of memory\n");
    free(samples);
    return 2;
  }
  if (calls && nvdec_set_known(dec, calls) < 0)
    fprintf(stderr, "nvdec_host: %s\n", nvdec_error(dec));
  nvdec_settings settings;
  nvdec_settings_default(&settings);
  settings.known_only = known_only;
  nvdec_spot spots[64];
  const int n = nvdec_decode(dec, samples, (int)count, rate, &settings, spots, 64);
  if (n < 0) fprintf(stderr, "nvdec_host: %s\n", nvdec_error(dec));
  for (int k = 0; k < n; ++k) print_spot(stamp, &spots[k]);
  nvdec_destroy(dec);
  free(samples);
  return n > 0 ? 0 : 1;
}
