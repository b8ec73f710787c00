// ldpc: binary low-density parity-check codes of the NOLVA frames. Builds a
// code by progressive edge growth, loads one from constant tables, encodes,
// counts unsatisfied checks and decodes log-likelihood ratios (belief
// propagation, then ordered statistics). C-compatible.
//
// Reentrant: the builder and the decoder keep their work arrays per thread,
// so calls on different threads may run at the same time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capacities of the record. */
#define LDPC_MAX_N 256        /* code bits for ldpc_build */
#define LDPC_MAX_LOAD_N 192   /* code bits for ldpc_load (three 64-bit generator words) */
#define LDPC_MAX_CHECK_DEG 32 /* code bits per check */
#define LDPC_MAX_VAR_DEG 8    /* checks per code bit */
#define LDPC_NO_CYCLE (1 << 30)

/* One code. Rows of `gen` are 256-bit sets: bit i is bit i % 64 of word i / 64. */
typedef struct ldpc_code {
  int n;                   /* code bits */
  int k;                   /* information bits, k < n */
  int m;                   /* parity checks, n - k */
  int col_deg;             /* checks per code bit asked of the builder; 3 after a load */
  int check_deg[256];      /* code bits in each check */
  int check_vars[256][32]; /* code bits of each check, in the order attached */
  int var_deg[256];        /* checks of each code bit */
  int var_checks[256][8];  /* checks of each code bit, in the order attached */
  uint64_t gen[256][4];    /* generator row j: codeword of information bit j alone */
  int pivot[256];          /* systematic position of information bit j */
  int girth;               /* shortest Tanner-graph cycle (build only; 0 after a load,
                              LDPC_NO_CYCLE without cycles) */
} ldpc_code;

/* Builds an (n, k) code with `col_deg` checks per code bit from `seed` by
   progressive edge growth. Returns 0 with the record complete, or -1 when
   n > 256, k >= n, k < 0, or 50 attempts all fail. */
int ldpc_build(ldpc_code* code, int n, int k, int col_deg, uint32_t seed);

/* Loads an (n, k) code from tables: `check_deg` m = n - k degrees,
   `check_var` the ascending code-bit lists of all checks one after the other,
   `gen` k rows of 24 bytes (three little-endian 64-bit words = code bits
   0 ... 191), `pivot` k systematic positions. Returns 0, or -1 (record
   cleared) when k >= n, n > 192, a check has more than 32 code bits, a
   code-bit index is n or more, or a code bit would get a ninth check. */
int ldpc_load(ldpc_code* code, int n, int k, const uint8_t* check_deg, const uint8_t* check_var,
              const uint8_t* gen, const uint8_t* pivot);

/* Encodes k message bytes (nonzero = 1) into n codeword bytes 0/1. */
void ldpc_encode(const ldpc_code* code, const uint8_t* message, uint8_t* codeword);

/* Number of checks whose code bits XOR to 1; codeword bytes are 0 or 1. */
int ldpc_syndrome_weight(const ldpc_code* code, const uint8_t* codeword);

/* Decodes n log-likelihood ratios (positive favours bit 1): at most
   `iterations` rounds of belief propagation (0 or less: none), then, when
   they fail, ordered-statistics decoding of order `osd_order` (0, 1, 2;
   larger acts as 2; negative: none), pairs taken among the last
   `osd_window` reduced rows (0 or less, or >= k: all rows).
   Writes n codeword bytes, k message bytes (codeword bit pivot[j]), the cost
   (sum of |ratio| where the codeword disagrees with the hard decisions), the
   lead (OSD: second-best cost minus best; belief propagation: 1e30; `lead`
   may be null) and the method (1 belief propagation, 2 OSD).
   Returns 0, or -1 when belief propagation fails and OSD is disabled, or
   when the calling thread's work arrays (made on its first decode) cannot be
   allocated. */
int ldpc_decode(const ldpc_code* code, const float* ratios, int iterations, int osd_order,
                int osd_window, uint8_t* codeword, uint8_t* message, double* cost, double* lead,
                int* method);

#ifdef __cplusplus
}
#endif
