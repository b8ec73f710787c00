// nvcdec: soft decoding of one aligned OPERA frame. Each Walsh group is
// decoded on its own (maximum likelihood over its allowed indices), a list
// of alternative frames is formed in order of the metric they give up, each
// listed frame is checked against the frame's check fields, and a "CRC twin"
// test measures how far an accepted frame stands above the nearest other
// frame that would also pass. Also the code-aware scoring that the signal
// front end uses (nvc_code_ops). No state. C-compatible.
//
// Soft vector: 119 floats in transmission order (index 17j + g = chip j of
// group g), positive favouring bit 1, in noise units.
#pragma once

#include <stdint.h>

#include "common/nvsync.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest list nvc_list_frames forms: the hard decision, 108 single changes,
   at most 120 pairs and 56 triples. */
enum { NVC_LIST_MAX = 285, NVC_TWIN_ROWS = 153 };

/* One listed frame. */
typedef struct nvc_frame {
  double metric;            /* sum over groups of the chosen index's metric */
  double deficit;           /* hard-decision metric minus `metric` */
  unsigned char groups[17]; /* Walsh index of each group, group 0 first */
} nvc_frame;

/* Summary of nvc_decode_soft. */
typedef struct nvc_decode_info {
  int tried;      /* listed frames checked */
  int rank;       /* list position of the accepted frame, -1 when none passed */
  double metric;  /* accepted frame's metric; else the first listed one's (0 if none) */
  double deficit; /* accepted frame's deficit; 0 when none passed */
} nvc_decode_info;

/* Row scorer and frame metric for the candidate search and refinement. */
extern const nv_code_ops nvc_code_ops;

/* CRC twins: 153 rows of n (2 ... 4), four group numbers, four masks (first n
   used). Applying a row XORs each listed group's index with its mask.
   Generated at build time by tools/nvc_twins_gen. */
extern const unsigned char NVC_TWINS[NVC_TWIN_ROWS][9];

/* Metric of the hard-decision frame: sum over the groups of the largest
   group metric among the indices a valid frame may carry there (group 0:
   7 only; group 1: 0 ... 3). Ignores the check fields. */
double nvc_frame_metric(const float* soft);

/* 0 when the frame's 17 indices form a valid code vector whose value unpacks
   to a callsign: `callsign` (7 bytes: six characters and NUL) and `*value`
   are written. -1 otherwise (the value may be written when only the
   unpacking failed). Either pointer may be null. */
int nvc_check_frame(const nvc_frame* frame, char* callsign, uint32_t* value);

/* Lists up to `depth` frames, best (smallest deficit) first, into `out`;
   returns how many (0 when depth < 1). Allocates nothing. */
int nvc_list_frames(const float* soft, int depth, nvc_frame* out);

/* Lists frames (depth below 1 counts as 1) and checks them in list order.
   0 with the first that passes (callsign, value written); -1 when none
   passes or the list memory cannot be had. `info` may be null. */
int nvc_decode_soft(const float* soft, int depth, char* callsign, uint32_t* value,
                    nvc_decode_info* info);

/* Smallest metric lead of `frame` over any valid CRC twin under `soft`
   (1e30 when there is none). With `plausible_only`, twins whose callsign
   fails the structure test do not count. `twin_call` (7 bytes) receives the
   nearest twin's callsign, or an empty text; may be null. */
double nvc_twin_margin(const float* soft, const nvc_frame* frame, int plausible_only,
                       char* twin_call);

#ifdef __cplusplus
}
#endif
