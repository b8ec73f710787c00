// nvlog: reads a spot log written by kerrad, nolvad, zintad or nvmon (--log):
// the stations heard, or the spots as CSV.
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "record/nvstations.h"
#include "record/nvtime.h"

namespace {

const char kVersion[] = "1.0.0-rc.1";

void usage(const char* prog, FILE* o) {
  std::fprintf(o, "nvlog %s - spot log reader (NOLVA Console)\n\n", kVersion);
  std::fprintf(o, "Usage: %s [options] LOG.sqlite\n\n", prog);
  std::fputs(
      "Lists the stations heard in a spot log written with --log by kerrad,\n"
      "nolvad, zintad or nvmon: per callsign, family and band the number of\n"
      "spots, the first and last time heard (UTC) and the best and median SNR.\n"
      "\n"
      "Options:\n"
      "  --since TIME     Only spots whose frame started at TIME or later\n"
      "                   (ISO 8601 UTC: 2026-12-21T12:00:00Z, or a date)\n"
      "  --until TIME     Only spots whose frame started before TIME\n"
      "  --callsign CALL  Only this callsign (any case; * and ? match any\n"
      "                   text and any one character)\n"
      "  --csv            The station list as comma-separated values\n"
      "  --spots          Every matching spot as comma-separated values, with\n"
      "                   all the log's columns (an export)\n"
      "  -V, --version    Prints the version number and exits\n"
      "  -h, --help       Prints this help and exits\n"
      "\n"
      "A time filter leaves out spots of recordings whose time was not known.\n"
      "Exit status: 0 done, 1 the log cannot be read or the output written,\n"
      "2 usage error.\n"
      "\n"
      "Examples:\n",
      o);
  std::fprintf(o, "  %s station.sqlite\n", prog);
  std::fprintf(o, "  %s --since 2026-12-21 --callsign 'Q8*' station.sqlite\n", prog);
  std::fprintf(o, "  %s --spots station.sqlite > spots.csv\n", prog);
}

// Prints its own message on failure, so main only has to return status 2. NV_TIME_DATE_OK is what
// admits a bare date here; the message names both accepted forms.
bool time_arg(const char* prog, const char* name, const char* arg, double* t) {
  if (nv_time_parse_iso(arg, NV_TIME_DATE_OK, t) == 0) return true;
  std::fprintf(stderr,
               "%s: %s expects an ISO 8601 UTC time (2026-12-21T12:00:00Z) or a date "
               "(2026-12-21), got '%s'\n",
               prog, name, arg);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // argc may be 0 or argv[0] null when another program starts this one, so the messages fall back
  // to a fixed name.
  const char* prog = argc > 0 && argv[0] ? argv[0] : "nvlog";
  // The values are case labels for the switch below, and case matters: 'c' is --callsign but 'C'
  // is --csv. Only h and V are also in the short option string, so -s or -c on the command line is
  // reported as unknown.
  static const option kLong[] = {{"since", required_argument, nullptr, 's'},
                                 {"until", required_argument, nullptr, 'u'},
                                 {"callsign", required_argument, nullptr, 'c'},
                                 {"csv", no_argument, nullptr, 'C'},
                                 {"spots", no_argument, nullptr, 'S'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  // All zero means no limits: since and until count only once their _known flags are set, so 0
  // itself stays usable as a time.
  nv_station_filter f{};
  int csv = 0, spots = 0, c;
  // getopt's own messages are off. With the leading ':' in the option string, a missing argument
  // comes back as ':' and other errors as '?', each with its own text below.
  opterr = 0;
  while ((c = getopt_long(argc, argv, ":hV", kLong, nullptr)) != -1) {
    switch (c) {
      case 's':
        // The flag is set only after the text has parsed. A repeated option overwrites the earlier
        // one, so the last wins.
        if (!time_arg(prog, "--since", optarg, &f.since)) return 2;
        f.since_known = 1;
        break;
      case 'u':
        if (!time_arg(prog, "--until", optarg, &f.until)) return 2;
        f.until_known = 1;
        break;
      // Points into argv, which lives until the program ends, so no copy is needed.
      case 'c': f.callsign = optarg; break;
      case 'C': csv = 1; break;
      case 'S': spots = 1; break;
      case 'V': std::printf("nvlog %s\n", kVersion); return 0;
      // Flushing here brings out a write error, such as a full disk, while it can still become
      // status 1.
      case 'h': usage(prog, stdout); return std::fflush(stdout) == 0 ? 0 : 1;
      case ':':
        std::fprintf(stderr, "%s: option '%s' requires an argument\n", prog, argv[optind - 1]);
        return 2;
      default:
        std::fprintf(stderr, "%s: unknown option '%s'\n\n", prog, argv[optind - 1]);
        usage(prog, stderr);
        return 2;
    }
  }
  // Exactly one operand must remain. For "nvlog --csv a b" argc is 4 and optind 2, so 3 != 4 and
  // argv[3], "b", is named as the extra one.
  if (optind + 1 != argc) {
    if (optind == argc)
      std::fprintf(stderr, "%s: missing spot log\n\n", prog);
    else
      std::fprintf(stderr, "%s: unexpected extra argument '%s'\n\n", prog, argv[optind + 1]);
    usage(prog, stderr);
    return 2;
  }
  const char* path = argv[optind];
  char err[512] = "";
  // --spots wins when --csv is given too, since csv reaches only the station list. A negative
  // result means failure with the reason in err; zero is still success.
  const int n = spots ? nv_spots_write_csv(path, &f, stdout, err, sizeof err)
                      : nv_stations_write(path, &f, csv, stdout, err, sizeof err);
  if (n < 0) {
    std::fprintf(stderr, "%s: '%s': %s\n", prog, path, err);
    return 1;
  }
  return 0;
}
