// The help texts of both builds, character for character; "@PROG@" stands
// for the program name the caller passes (argv[0]).
#pragma once

// Two complete option summaries, one per program, are stored as independent character arrays that
// share no text. The raw literal opens directly before the title and closes after the last line's
// newline, so each array starts without a blank line, ends in one newline, and counts every space
// and line break as content. The @PROG@ marker stands in the usage line and the three examples, so
// a substitution has to replace four occurrences. The title and the -v row spell the program name
// and version literally, so a version change touches both places in each array.
inline constexpr const char kKerradHelp[] =
    R"HELP(kerrad 1.0.0-rc.1 - first light - OPERA decoder command-line tool (NOLVA Console)

Usage: @PROG@ [options] file.wav

Options:
  -m MODE    Sub-mode: 05 (=0.5), 1, 2, 4, 8, 16, 32 (default 05).
             One chip lasts 0.256 x MODE s, a frame 239 chips
             (Op05: 30.6 s, Op1: 61.2 s, Op2: 2.04 min...)
  -f FREQ    Expected carrier frequency, Hz (default 1500; with -i,
             relative to the I/Q center, default 0)
  -t TOL     Half-width of the frequency search, Hz (default 200)
  -d [MIN:]MAX  Window for the frame START, s from the file start;
             "-d 59:" = starting at 59 s or later
             (default: anywhere - OPERA is not time-synchronous)
  -e [MIN:]MAX  Window for the frame END, s from the file start:
             "-e 42:45" on a 45 s block = frames that ended in the
             last 3 s
  -c CALLS   Known callsigns: comma-separated list, or a file (one or
             more per line, '#' comments). Enables the deep search:
             a matched filter for each listed callsign, a few dB more
             sensitive than blind decoding. Such spots are marked
             with a trailing ' *'
  -k         Report only callsigns of the -c list
  -N         No deep search (keep -c for -k only)
  -F FA      Deep search: accepted false alarms per run (default 1e-4)
  -L N       List-decoder depth, frames checked per candidate
             (default 32; 1 = most conservative)
  -M MARGIN  Minimum lead of a decoded frame over its CRC twins,
             in noise units (default 15; 0 disables - see README)
  -O LIMIT   Pattern consistency: refuse a blind decode whose OFF
             chips hold another signal (LIMIT + 5 % of the ON/OFF
             contrast, noise units; default 0.6, 0 disables)
  -P         Keep callsigns that fail the ITU-structure plausibility
             check (dropped by default - see README)
  -r DRIFT   Largest frequency drift searched, Hz/min (default: about
             +/- 1/T over a frame, e.g. 7.7 Hz/min in Op05)
  -w WIDTH   Spread mode: chip energy summed over WIDTH Hz, for signals
             smeared in frequency (rain/aircraft scatter at microwave
             frequencies). Default 0 = clean carrier
  -C         SNR = carrier power while keyed ON (default: average
             power over the frame, 3 dB lower, as the official OPERA
             software reports it)
  -T HHMMSS  UTC timestamp to display (default: system time)
  -i         I/Q mode: file.wav is a stereo I/Q capture (RIFF or RF64,
             left=I, right=Q), not SSB audio
  -Z SIGMA   Wideband scan (-t above 1000 Hz, e.g. a 100 kHz I/Q
             capture with -i -t 50000): pre-detection threshold, robust
             sigmas (default 6)
  -S N       Wideband scan: at most N frequencies decoded (default 40)
  --start TIME  UTC of the recording's first sample, ISO 8601
             (2026-12-21T12:00:00Z); default: the date and time in
             the file name (YYMMDD_HHMM, YYYYMMDD_HHMMSS or
             YYYY-MM-DDTHHMMSSZ), if any. Spot times are then the
             UTC of each frame's start
  --dial HZ  Dial frequency (USB), or with -i the capture's centre:
             spots get their RF, dial + DF (--json, --log, picture)
  --log FILE Append every spot to the SQLite spot log FILE (made
             when missing; programs may share it; read it with nvlog)
  --receiver NAME  Receiver named in the log (default: the host name)
  --json     One JSON object per spot in place of the spot line
  --waterfall FILE.png  Waterfall picture of the searched band over
             the whole recording, every spot outlined and labelled
  -D         Diagnostic mode: all diagnostics on stderr
  -v         Prints "kerrad 1.0.0-rc.1 - first light" and exits
  -V         Prints the version number and exits
  -h         Prints this help and exits

Output (stdout): HHMMSS SNR   DT   DF MODE SUB : CALLSIGN [LOCATOR] [*],
one line per spot, sorted by DT (start of the frame, s from the start
of the file). MODE SUB: OPERA 05 (sub-mode OpN). SNR in dB in
2500 Hz, average power over the frame (-C: carrier-on power).

Examples:
  @PROG@ beacon.wav
  @PROG@ -c G4XYZ,DL1ABC -f 1500 -t 20 -d 1:3 beacon.wav
  @PROG@ -i -t 50000 band_100kHz_iq.wav
)HELP";

// Rows that read the same in both texts, such as --log, --start or --waterfall, are written out
// again here, so a change to one has to be made in both arrays. The rows that differ follow the
// decoder: -p picks frame types where the other text has -m for the sub-mode, -G sets the lead for
// OSD frames, and the deep-search rows -N and -F are absent along with -L and -M. For the same
// reason -c is described here as serving -k alone. Parentheses inside the text are harmless,
// because only the sequence of a closing parenthesis, HELP and a quote ends the literal.
inline constexpr const char kNolvadHelp[] =
    R"HELP(nolvad 1.0.0-rc.1 - first light - NOLVA decoder command-line tool (NOLVA Console)

Usage: @PROG@ [options] file.wav

Options:
  -p LIST    Frames searched, comma-separated: nvs (NOLVA short,
             callsign), nvl (NOLVA long, callsign + locator), all
             (default: both). OPERA: kerrad; PI4: zintad
  -f FREQ    Expected carrier frequency, Hz (default 1500; with -i,
             relative to the I/Q center, default 0)
  -t TOL     Half-width of the frequency search, Hz (default 200)
  -d [MIN:]MAX  Window for the frame START, s from the file start;
             "-d 59:" = starting at 59 s or later
             (default: anywhere - NOLVA is not time-synchronous)
  -e [MIN:]MAX  Window for the frame END, s from the file start:
             "-e 42:45" on a 45 s block = frames that ended in the
             last 3 s
  -c CALLS   Known callsigns: comma-separated list, or a file (one or
             more per line, '#' comments), for -k
  -k         Report only callsigns of the -c list
  -G MARGIN  Minimum lead of a frame found by OSD over the next
             nearest codeword (default 2; 0 disables - see README)
  -O LIMIT   Pattern consistency: refuse a blind decode whose OFF
             chips hold another signal (LIMIT + 5 % of the ON/OFF
             contrast, noise units; default 0.6, 0 disables)
  -P         Keep callsigns that fail the ITU-structure plausibility
             check (dropped by default - see README)
  -r DRIFT   Largest frequency drift searched, Hz/min (default: about
             +/- 1/T over a frame, e.g. 7.7 Hz/min in Op05)
  -w WIDTH   Spread mode: chip energy summed over WIDTH Hz, for signals
             smeared in frequency (rain/aircraft scatter at microwave
             frequencies). Default 0 = clean carrier
  -C         SNR = carrier power while keyed ON (default: average
             power over the frame, about 3 dB lower)
  -T HHMMSS  UTC timestamp to display (default: system time)
  -i         I/Q mode: file.wav is a stereo I/Q capture (RIFF or RF64,
             left=I, right=Q), not SSB audio
  -Z SIGMA   Wideband scan (-t above 1000 Hz, e.g. a 100 kHz I/Q
             capture with -i -t 50000): pre-detection threshold, robust
             sigmas (default 6)
  -S N       Wideband scan: at most N frequencies decoded (default 40)
  --start TIME  UTC of the recording's first sample, ISO 8601
             (2026-12-21T12:00:00Z); default: the date and time in
             the file name (YYMMDD_HHMM, YYYYMMDD_HHMMSS or
             YYYY-MM-DDTHHMMSSZ), if any. Spot times are then the
             UTC of each frame's start
  --dial HZ  Dial frequency (USB), or with -i the capture's centre:
             spots get their RF, dial + DF (--json, --log, picture)
  --log FILE Append every spot to the SQLite spot log FILE (made
             when missing; programs may share it; read it with nvlog)
  --receiver NAME  Receiver named in the log (default: the host name)
  --json     One JSON object per spot in place of the spot line
  --waterfall FILE.png  Waterfall picture of the searched band over
             the whole recording, every spot outlined and labelled
  -D         Diagnostic mode: all diagnostics on stderr
  -v         Prints "nolvad 1.0.0-rc.1 - first light" and exits
  -V         Prints the version number and exits
  -h         Prints this help and exits

Output (stdout): HHMMSS SNR   DT   DF MODE SUB : CALLSIGN [LOCATOR] [*],
one line per spot, sorted by DT (start of the frame, s from the start
of the file). MODE SUB: NOLVA S (short, callsign) or NOLVA L (long,
callsign + LOCATOR). SNR in dB in 2500 Hz, average power over the
frame (-C: carrier-on power).

Examples:
  @PROG@ beacon.wav
  @PROG@ -p nvl beacon.wav
  @PROG@ -i -t 50000 band_100kHz_iq.wav
)HELP";
