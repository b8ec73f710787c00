// Whole-recording resampling: forward DFT of the input, spectrum truncated or
// zero-extended to the new length, inverse DFT.
#include "pi4/pi4resample.h"

#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/nvbb.h"

namespace {

struct fftw_deleter {
  void operator()(void* p) const noexcept { fftw_free(p); }
};
using cplx_array = std::unique_ptr<fftw_complex[], fftw_deleter>;

cplx_array alloc_cplx(long n) {
  return cplx_array(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n)));
}

// One complex DFT of length n from `in` to `out`, planned and destroyed under
// the planner lock and executed outside it. false when planning fails.
bool run_dft(long n, fftw_complex* in, fftw_complex* out, int sign) {
  nv_fftw_lock();
  fftw_plan p = fftw_plan_dft_1d(static_cast<int>(n), in, out, sign, FFTW_ESTIMATE);
  nv_fftw_unlock();
  if (!p) return false;
  fftw_execute(p);
  nv_fftw_lock();
  fftw_destroy_plan(p);
  nv_fftw_unlock();
  return true;
}

}  // namespace

extern "C" int resample_to_rate(const double* input, int count, int rate_in, int rate_out,
                                double** output, int* output_count) {
  if (rate_in <= 0 || rate_out <= 0 || count < 0) return -1;
  if (rate_in == rate_out) {
    double* copy = static_cast<double*>(std::malloc(sizeof(double) * (count > 0 ? count : 1)));
    if (!copy) return -1;
    if (count > 0) std::memcpy(copy, input, sizeof(double) * count);
    *output = copy;
    *output_count = count;
    return 0;
  }
  const double mr = std::round(static_cast<double>(rate_out) * count / rate_in);
  if (count <= 1 || !(mr > 1.0) || mr > 2147483647.0) return -1;
  const long n = count;
  const long m = static_cast<long>(mr);

  // Spectrum of the input.
  cplx_array b = alloc_cplx(n);
  if (!b) return -1;
  {
    cplx_array a = alloc_cplx(n);
    if (!a) return -1;
    for (long k = 0; k < n; k++) {
      a[k][0] = input[k];
      a[k][1] = 0.0;
    }
    if (!run_dft(n, a.get(), b.get(), FFTW_FORWARD)) return -1;
  }

  // Zero frequency and h positive bins from the bottom, h - 1 negative bins
  // from the top; the rest of the new spectrum stays zero.
  cplx_array c = alloc_cplx(m);
  if (!c) return -1;
  std::memset(c.get(), 0, sizeof(fftw_complex) * m);
  const long h = (n < m ? n : m) / 2;
  for (long k = 0; k <= h; k++) {
    c[k][0] = b[k][0];
    c[k][1] = b[k][1];
  }
  for (long l = 0; l + 2 <= h; l++) {
    c[m - 1 - l][0] = b[n - 1 - l][0];
    c[m - 1 - l][1] = b[n - 1 - l][1];
  }
  b.reset();

  cplx_array y = alloc_cplx(m);
  if (!y) return -1;
  if (!run_dft(m, c.get(), y.get(), FFTW_BACKWARD)) return -1;
  c.reset();

  double* out = static_cast<double*>(std::malloc(sizeof(double) * m));
  if (!out) return -1;
  for (long k = 0; k < m; k++) out[k] = y[k][0] / static_cast<double>(n);
  *output = out;
  *output_count = static_cast<int>(m);
  return 0;
}
