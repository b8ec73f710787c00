// nvcli: the command line of every program of the suite (kerrad, nolvad,
// zintad, nvmon, nvsynth). A program describes its options in one table;
// this module scans the words against it, checks the numbers, and prints the
// messages and the option part of the help text, the same for all programs.
// It also holds what several programs read the same way: frame-name lists,
// sub-mode texts, callsign lists and the six-character timestamp.
// A leaf library: it depends on the C library only, so every program links
// it whatever floor its own code lives on. C-compatible.
//
// The scan (nv_cli_parse), left to right, each option acting when it is met:
//   - fewer than two words, or no path after the last: "PROG: MISSING"
//     and the help on standard error, status 2;
//   - a word that does not start with '-', or is "-" alone, is the path; a
//     second one: "PROG: unexpected extra argument 'W'" and the help, 2;
//   - "-X": X is looked up among the letters. An option that takes an
//     argument takes the rest of the word (-f800) or, when that is empty,
//     the next word, whatever it looks like; none left: "PROG: option -X
//     requires an argument", 2. An option without an argument ignores the
//     rest of its word (-kx acts as -k);
//   - "--NAME" or "--NAME=ARG": NAME is looked up among the long names; an
//     argument is the text behind '=' or else the next word; a flag given
//     "=ARG" is "PROG: option --NAME takes no argument", 2;
//   - a letter or name not in the table: "PROG: unknown option 'W'" and the
//     help, 2 (a NV_CLI_FOREIGN entry takes its argument first);
//   - help and version entries print and end the scan at once, status 0.
// PROG is argv[0] (the program's name when argv[0] is missing).
//
// Adding an option to a program: one entry in its table (letter and/or long
// name, kind, argument name, range and `what` for a number, help text), and
// one case in the program's apply function, which gets the entry's id with
// the argument text or the checked number. The help rows follow from the
// table in its order:
//   { .letter = 'j', .name = "threads", .kind = NV_CLI_INT, .arg = "N",
//     .lo = 1, .hi = 16, .what = "a thread count from 1 to 16",
//     .help = "Decoding threads (default: the cores this process may use)" },
// is given as -j 4, -j4, --threads 4 or --threads=4, refuses -j 0 with
// "PROG: -j expects a thread count from 1 to 16, got '0'", and shows
//   "  -j, --threads N  Decoding threads (default: ...)".
// An option with a long name only sets `id` (NV_CLI_LONG_ID and up) and
// leaves `letter` 0.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What an option takes and does. */
enum {
  NV_CLI_FLAG = 0,       /* no argument */
  NV_CLI_TEXT,           /* an argument, handed over as text */
  NV_CLI_REAL,           /* an argument converted as atof does (text that is no number
                            gives 0); it must be finite and within [lo, hi] */
  NV_CLI_INT,            /* an argument of decimal digits with an optional sign, within
                            [lo, hi] */
  NV_CLI_HELP,           /* prints the help on standard output; status 0 */
  NV_CLI_VERSION,        /* prints "NAME VERSION - TAG"; status 0 */
  NV_CLI_VERSION_NUMBER, /* prints "NAME VERSION"; status 0 */
  NV_CLI_FOREIGN,        /* an argument-taking letter of a sibling program: its argument
                            is taken, then it is an unknown option */
  NV_CLI_HEADING         /* no option: a line of the help between the option rows */
};

/* Ids of options that have only a long name start here (letters are below). */
enum { NV_CLI_LONG_ID = 256 };

/* One row of a program's option table. In C++ every member has a default,
   so that a row names only what it needs (designated initializers). */
#ifdef __cplusplus
#define NV_CLI_DEFAULT(v) = v
#else
#define NV_CLI_DEFAULT(v)
#endif
typedef struct nv_cli_option {
  char letter NV_CLI_DEFAULT(0);        /* '\0' when the option has only a long name */
  const char* name NV_CLI_DEFAULT(0);   /* long name without "--", or NULL */
  int kind NV_CLI_DEFAULT(NV_CLI_FLAG); /* NV_CLI_FLAG ... NV_CLI_HEADING */
  const char* arg NV_CLI_DEFAULT(0);    /* the argument's name in the help ("FREQ"), or NULL */
  double lo NV_CLI_DEFAULT(0);          /* range of a NV_CLI_REAL or NV_CLI_INT argument */
  double hi NV_CLI_DEFAULT(0);
  const char* what NV_CLI_DEFAULT(0); /* what such an argument must be, for the message:
                                         "a frequency from -1e9 to 1e9 Hz" */
  const char* help NV_CLI_DEFAULT(0); /* help text, lines separated by '\n' ("{version}"
                                         shows "NAME VERSION - TAG"); NULL: not listed */
  int id NV_CLI_DEFAULT(0);           /* what the apply function sees; 0: the letter */
} nv_cli_option;

/* A program's command line. */
typedef struct nv_cli_program {
  const char* name;    /* "kerrad": the version lines, and PROG without argv[0] */
  const char* version; /* "1.0.0-rc.1" */
  const char* tag;     /* release tag */
  const char* missing; /* message when no path is given: "missing .wav file" */
  const nv_cli_option* options;
  int count;
  void (*usage)(const char* prog, FILE* out); /* the whole help text */
} nv_cli_program;

/* One option as the scan met it. */
typedef struct nv_cli_value {
  const nv_cli_option* option;
  int id;           /* option->id, or its letter */
  const char* text; /* the argument (NULL for a flag) */
  double number;    /* NV_CLI_REAL, NV_CLI_INT: the checked value */
  const char* prog; /* PROG, for messages */
  char shown[40];   /* the option as written, "-f" or "--dial", for messages */
} nv_cli_value;

/* Applies one option to the caller's state; returns -1 to go on, or the exit
   status that ends the scan (after its own message). */
typedef int (*nv_cli_apply_fn)(void* user, const nv_cli_value* value);

/* Scans argv (see the top of this file), calling `apply` for every option
   other than help and version. Returns -1 when the run goes on, with *path
   the one word that is not an option (it points into argv); else the exit
   status: 0 after help or version, 2 after a command-line error, or what
   `apply` returned. */
int nv_cli_parse(const nv_cli_program* program, int argc, char** argv, nv_cli_apply_fn apply,
                 void* user, const char** path);

/* PROG of a command line: argv[0], or the program's name without it. */
const char* nv_cli_prog(const nv_cli_program* program, int argc, char** argv);

/* Writes the option rows of the table to `out`, in table order: "  " and
   the option ("-f FREQ", "-j, --threads N", "--json") padded to 11
   characters (a longer one followed by two blanks), then the first help
   line; every further line indented by 13 blanks. Headings are written as
   they are. Entries without help are skipped. */
void nv_cli_print_options(const nv_cli_program* program, FILE* out);

/* Writes "NAME VERSION - TAG\n" (`with_tag`) or "NAME VERSION\n" to `out`. */
void nv_cli_print_version(const nv_cli_program* program, int with_tag, FILE* out);

/* The check of a NV_CLI_REAL argument: converts `text` as atof does and
   stores it in *out when finite and within [lo, hi]: returns 0. Otherwise
   prints "PROG: SHOWN expects WHAT, got 'TEXT'" and returns -1. */
int nv_cli_real(const char* prog, const char* shown, const char* text, double lo, double hi,
                const char* what, double* out);

/* A whole number: decimal digits after an optional sign, nothing else, within
   [lo, hi]. Returns 0 with *out set, or -1 (no message). */
int nv_cli_whole(const char* text, long lo, long hi, long* out);

/* One name of a frame-name list and the bits it selects. */
typedef struct nv_cli_name {
  const char* name;
  int bits;
} nv_cli_name;

/* The bits of the name of `len` characters at `text` (case ignored), or 0
   when it is not among the `count` names. */
int nv_cli_name_bits(const char* text, int len, const nv_cli_name* names, int count);

/* A comma-separated list of names (empty pieces skipped, case ignored) into
   *mask, the OR of their bits. Returns 0; -1 after the message `unknown` (a
   printf format given PROG, the piece's length and the piece, "%s: unknown
   frame '%.*s'\n") for a piece that is not a name, or after "PROG: -p: no
   protocol" when no bit is set. *mask is cleared first. */
int nv_cli_name_list(const char* prog, const char* text, const nv_cli_name* names, int count,
                     const char* unknown, int* mask);

/* A sub-mode text into *mode: an optional "Op"/"op" prefix, then "05" or
   "0.5" (0.5); with `opera` also a number equal to 1, 2, 4, 8, 16 or 32.
   Returns 0, or -1 for any other text (*mode untouched). */
int nv_cli_mode(const char* text, int opera, double* mode);

/* nv_cli_mode of an option's argument, with its message: "PROG: unknown mode
   'TEXT' (05, 1, 2, 4, 8, 16, 32)" or, without `opera`, "(NOLVA: 05 only)".
   Returns 0 or -1. */
int nv_cli_mode_arg(const char* prog, const char* text, int opera, double* mode);

/* Callsign lists (-c): commas and white space separate, '#' starts a comment
   to the end of the line, every other run of characters is one callsign, of
   which the first NV_CLI_TOKEN characters are used. */
enum { NV_CLI_TOKEN = 15 };

/* Takes one callsign of a list; returns 0, or -1 to stop reading. */
typedef int (*nv_cli_token_fn)(void* user, const char* token);

/* Hands every callsign of `text` to `take`, in order. Returns 0, or -1 when
   `take` stopped it. */
int nv_cli_list_tokens(const char* text, nv_cli_token_fn take, void* user);

/* What a list file of more than 1 MB (2^20 bytes) does. */
enum {
  NV_CLI_LIST_CUT = 0,  /* its first 1 MB is read, cut behind the last separator, with a
                           warning; a NUL byte ends the list, with a warning */
  NV_CLI_LIST_WHOLE = 1 /* it is an error ("PROG: callsign list 'ARG' is larger than
                           1 MB"); a NUL byte ends the list, with a warning */
};

/* The list of a -c argument: the file it names when that can be opened and
   read (to its end, so a pipe works too), otherwise the argument itself
   ("PROG: warning - cannot open 'ARG' as a list file; taking it as a list"
   first when it looks like a path: a '/' or a ".txt" end). Hands every
   callsign to `take`. Returns 0, or -1 when `take` stopped the list, the
   file's text cannot be held ("PROG: memory allocation failed reading
   'ARG'") or is refused (`large`). */
int nv_cli_read_list(const char* prog, const char* arg, int large, nv_cli_token_fn take,
                     void* user);

/* Prints "PROG: too many known callsigns (max MAX)". */
void nv_cli_too_many(const char* prog, int max);

/* A callsign for a text list (-k): at most 11 characters, stored in upper
   case in out[12]. Returns 0, or -1 after "PROG: 'TOKEN' is not a callsign,
   ignored". */
int nv_cli_call_text(const char* prog, const char* token, char out[12]);

/* The six-character timestamp of -T: exactly six characters, taken as they
   are, or with `time_of_day` six digits HHMMSS of a real time (hours below
   24, minutes and seconds below 60). Copies them with a NUL into out[7] and
   returns 0; otherwise prints "PROG: -T expects 6 digits (HHMMSS), got
   'TEXT'" and returns -1. */
int nv_cli_stamp_arg(const char* prog, const char* text, int time_of_day, char out[7]);

/* Seconds of the day of a timestamp of six digits (as nv_cli_stamp_arg with
   `time_of_day` accepts them). */
double nv_cli_stamp_seconds(const char* stamp);

/* The timestamp of the UTC second of day `t` (any real number; whole days
   are dropped, fractions cut) into out[7]. */
void nv_cli_stamp_at(double t, char out[7]);

/* The timestamp of the system clock now, UTC, into out[7] ("000000" when the
   clock cannot be read). */
void nv_cli_stamp_now(char out[7]);

#ifdef __cplusplus
}
#endif
