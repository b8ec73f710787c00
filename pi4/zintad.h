// zintad: the PI4 decoder program. Reads one recording (receiver audio, or a
// wideband I/Q capture with -i), decodes its PI4 transmissions and prints one
// spot line per transmission on standard output. pi4/main.cpp only calls
// zintad_main; the command line (zintad_cli.cpp), the driver (zintad_drive.cpp,
// zintad_store.h) and the output (zintad_out.cpp) form the library nvzintad,
// so that tests can reach them.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version and release tag printed by -v, -V and the help banner. */
#define ZINTAD_VERSION "1.0.0-rc.1"
#define ZINTAD_RELEASE_TAG "NOLVA Console"

/* Most spots taken from one audio file; most I/Q candidates with -s. */
#define ZINTAD_MAX_SPOTS 20

/* Lowest sample rate accepted, Hz, for audio and I/Q: the four tones span
   703 Hz, so audio must hold tone 3 below half its rate and a capture the
   tones and the search around them. Every slower recording would be blown
   up to 12000 Hz for nothing (a file claiming 1 Hz asked for gigabytes). */
#define ZINTAD_MIN_RATE 1500

/* Writes the help text to `out`; `prog` is the program name (argv[0]). */
void print_usage(const char* prog, FILE* out);

/* The whole program: parses the command line, decodes, prints. Returns the
   exit status: 0 when at least one spot was printed (or after -h, -v, -V), 1
   when the input could not be read or processed or nothing was decoded, 2 for
   a command-line error. */
int zintad_main(int argc, char** argv);

/* The printable form of a decoded message: its first eight characters with
   trailing spaces removed and every leading space shown as '_' (inner spaces
   stay). `out` holds at least 9 chars. Eight spaces give an empty text. */
void zintad_printable(const char* message, char* out);

#ifdef __cplusplus
}
#endif
