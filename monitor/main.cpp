// nvmon: the live monitor program entry, with the decoders it links: both
// keyed-frame families (each in its own namespace) and the PI4 pipeline.
#include "common/nvout.h"
#include "monitor/nvmon_cli.h"
#include "pi4/pi4pipe.h"
#include "pipeline/nvfamily.h"

namespace {

// Wideband defaults of kerrad and nolvad: pre-detection threshold, robust
// sigmas, and the most carriers decoded.
constexpr double kWideSigma = 6;
constexpr int kWideFreqs = 40;

template <int (*narrow)(const double*, long, int, const nv_params*, nv_spot*, int),
          int (*wide)(const double*, const double*, long, int, const nv_params*, double, int,
                      nv_spot*, int)>
int decode(const double* x, long n, int rate, const nv_params* p, nv_spot* spots, int cap) {
  if (p->tol > 1000) return wide(x, nullptr, n, rate, p, kWideSigma, kWideFreqs, spots, cap);
  return narrow(x, n, rate, p, spots, cap);
}

}  // namespace

int main(int argc, char** argv) {
  const nvmon_decoders dec{decode<nv_opera::nv_decode_real, nv_opera::nv_decode_wide>,
                           decode<nv_nolva::nv_decode_real, nv_nolva::nv_decode_wide>,
                           nv_pi4_decode, nv_params_default};
  return nv_stdout_status("nvmon", nvmon_main(argc, argv, &dec));
}
