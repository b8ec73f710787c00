// nvrecord_cli: the record options as rows of a program's option table
// (frontend/nvcli.h) and their one apply function, the same in every
// decoding program. C-compatible.
#pragma once

#include "frontend/nvcli.h"
#include "record/nvrecord.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ids of the record options (long names only). */
enum {
  NV_RECORD_OPT_START = NV_CLI_LONG_ID + 100,
  NV_RECORD_OPT_DIAL,
  NV_RECORD_OPT_LOG,
  NV_RECORD_OPT_RECEIVER,
  NV_RECORD_OPT_JSON,
  NV_RECORD_OPT_WATERFALL
};

/* Table rows. START_HELP says where the time comes from without --start;
   the waterfall row is for the file decoders (nvmon grabs instead). */
#define NV_RECORD_CLI_START(start_help)                                               \
  {.name = "start", .kind = NV_CLI_TEXT, .arg = "TIME", .help = start_help,           \
   .id = NV_RECORD_OPT_START}
#define NV_RECORD_CLI_COMMON                                                          \
  {.name = "dial", .kind = NV_CLI_TEXT, .arg = "HZ",                                  \
   .help = "Dial frequency (USB), or with -i the capture's centre:\n"                 \
           "spots get their RF, dial + DF (--json, --log, picture)",                  \
   .id = NV_RECORD_OPT_DIAL},                                                         \
      {.name = "log", .kind = NV_CLI_TEXT, .arg = "FILE",                             \
       .help = "Append every spot to the SQLite spot log FILE (made\n"                \
               "when missing; programs may share it; read it with nvlog)",            \
       .id = NV_RECORD_OPT_LOG},                                                      \
      {.name = "receiver", .kind = NV_CLI_TEXT, .arg = "NAME",                        \
       .help = "Receiver named in the log (default: the host name)",                  \
       .id = NV_RECORD_OPT_RECEIVER},                                                 \
      {.name = "json", .kind = NV_CLI_FLAG,                                           \
       .help = "One JSON object per spot in place of the spot line",                  \
       .id = NV_RECORD_OPT_JSON}
#define NV_RECORD_CLI_WATERFALL                                                       \
  {.name = "waterfall", .kind = NV_CLI_TEXT, .arg = "FILE.png",                       \
   .help = "Waterfall picture of the searched band over\n"                            \
           "the whole recording, every spot outlined and labelled",                   \
   .id = NV_RECORD_OPT_WATERFALL}

/* Applies a record option to `o`. Returns 1 when `v` was one and is taken,
   0 when it is not a record option, -1 after the message of a bad value. */
int nv_record_cli_apply(const nv_cli_value* v, nv_record_options* o);

#ifdef __cplusplus
}
#endif
