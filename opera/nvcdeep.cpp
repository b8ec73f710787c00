#include "opera/nvcdeep.h"

#include <cstring>

#include "opera/nvcenc.h"

extern "C" {

int nvc_known_init(const char* callsign, nvc_known* entry) {
  if (!entry) return -1;
  std::memset(entry, 0, sizeof *entry);
  if (nvc_encode(callsign, entry->chips, entry->norm_call) != 0) return -1;
  for (int i = 0; i < NVC_TX_BITS; ++i) entry->signs[i] = entry->chips[2 * i + 2] ? 1 : -1;
  int n = 0;
  for (int i = 0; i < 6; ++i)
    if (entry->norm_call[i] != ' ') entry->call[n++] = entry->norm_call[i];
  entry->call[n] = '\0';
  return 0;
}

double nvc_deep_threshold(double, double) {
  return 40.0;
}

int nvc_deep_search(const nv_specgram*, const nvc_known*, int, double, double, double, double,
                    double, int, nvc_deep_hit*, double* threshold) {
  if (threshold) *threshold = 0;
  return 0;
}

int nvc_deep_refine(const nv_baseband*, const nv_specgram*, const nvc_known*, const nvc_deep_hit*,
                    double, double, nv_hypothesis*) {
  return -1;
}

}  // extern "C"
