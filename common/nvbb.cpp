#include "common/nvbb.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// The planner lock and the flag telling whether the FFTW planner has been made
// thread-safe yet; the flag is only read and written under the lock.
std::mutex fftw_planner;
int done = 0;

// Transform lengths must factor into these primes only (fast FFTW codelets).
constexpr int p[] = {2, 3, 5, 7};

bool smooth7(long long n) {
  if (n <= 0) return false;
  for (int f : p)
    while (n % f == 0) n /= f;
  return n == 1;
}

long long gcd(long long a, long long b) {
  while (b != 0) {
    const long long t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The plan-keeping scopes open on this thread, and the plan of the last
// spectrum made in one: alive, it keeps its twiddle factors for the next
// plan of the same length (nv_spectrum_plan_keeper).
thread_local int keeping = 0;
thread_local nv_plan kept;

// Runs a spectrum's plan; inside a keeping scope the plan then replaces the
// kept one (which lived while it was made, so that it found the factors).
void run_spectrum_plan(nv_plan plan) {
  plan.execute();
  if (keeping > 0) kept = std::move(plan);
}

void clear(nv_spectrum* s) {
  std::memset(s, 0, sizeof *s);
}
void clear(nv_baseband* b) {
  std::memset(b, 0, sizeof *b);
}

// Fills the size fields of a spectrum; the caller sets data, nbins and
// complex_input.
int size_spectrum(int count, int rate, int bb_rate, nv_spectrum* out) {
  int nfft = 0, bb_len = 0;
  if (choose_sizes(count, rate, bb_rate, &nfft, &bb_len) != 0) return -1;
  out->nfft = nfft;
  out->rate = rate;
  out->bb_rate = bb_rate;
  out->bb_len = bb_len;
  out->bb_count = static_cast<int>(
      std::floor(static_cast<double>(count) * static_cast<double>(bb_rate) / rate));
  return 0;
}

}  // namespace

extern "C" int choose_sizes(int count, int rate, int bb_rate, int* nfft_out, int* bb_len_out) {
  *nfft_out = 0;
  *bb_len_out = 0;
  // A rate of 0 or less (a file may claim anything) would divide by zero below.
  if (rate <= 0 || bb_rate < 0 || count < 0) return -1;
  const long long g = gcd(rate, bb_rate);
  const long long d = rate / g;
  const long long u = bb_rate / g;  // 0 when bb_rate is 0: never succeeds
  long long k = (count + d - 1) / d;
  if (k < 1) k = 1;
  for (int step = 0; step < 100000; ++step, ++k) {
    const long long nfft = k * d, bb_len = k * u;
    if (nfft > INT_MAX || bb_len > INT_MAX) return -1;
    if (smooth7(nfft) && smooth7(bb_len)) {
      *nfft_out = static_cast<int>(nfft);
      *bb_len_out = static_cast<int>(bb_len);
      return 0;
    }
  }
  return -1;
}

extern "C" void nv_fftw_lock(void) {
  fftw_planner.lock();
  if (!done) {
    fftw_make_planner_thread_safe();
    fftwf_make_planner_thread_safe();
    done = 1;
  }
}

extern "C" void nv_fftw_unlock(void) {
  fftw_planner.unlock();
}

nv_spectrum_plan_keeper::nv_spectrum_plan_keeper() noexcept {
  ++keeping;
}

nv_spectrum_plan_keeper::~nv_spectrum_plan_keeper() {
  if (--keeping == 0) kept.reset();
}

extern "C" int nv_spectrum_real(const double* samples, int count, int rate, int bb_rate,
                                nv_spectrum* spec) {
  clear(spec);
  if (count > 0 && samples == nullptr) return -1;
  nv_spectrum s{};
  if (size_spectrum(count, rate, bb_rate, &s) != 0) return -1;
  const int nbins = s.nfft / 2 + 1;
  nv_fftw_array<double> in = nv_fftw_alloc<double>(static_cast<std::size_t>(s.nfft));
  nv_fftw_array<fftw_complex> out = nv_fftw_alloc<fftw_complex>(static_cast<std::size_t>(nbins));
  if (!in || !out) return -1;
  if (count > 0) std::memcpy(in.get(), samples, sizeof(double) * static_cast<std::size_t>(count));
  std::memset(in.get() + count, 0, sizeof(double) * static_cast<std::size_t>(s.nfft - count));
  {
    nv_plan plan = nv_make_plan(
        [&] { return fftw_plan_dft_r2c_1d(s.nfft, in.get(), out.get(), FFTW_ESTIMATE); });
    if (!plan) return -1;
    run_spectrum_plan(std::move(plan));
  }
  s.data = out.release();
  s.nbins = nbins;
  s.complex_input = 0;
  *spec = s;
  return 0;
}

extern "C" int nv_spectrum_iq(const double* i, const double* q, int count, int rate, int bb_rate,
                              nv_spectrum* spec) {
  clear(spec);
  if (count > 0 && (i == nullptr || q == nullptr)) return -1;
  nv_spectrum s{};
  if (size_spectrum(count, rate, bb_rate, &s) != 0) return -1;
  nv_fftw_array<fftw_complex> buf = nv_fftw_alloc<fftw_complex>(static_cast<std::size_t>(s.nfft));
  if (!buf) return -1;
  fftw_complex* x = buf.get();
  for (int n = 0; n < count; ++n) {
    x[n][0] = i[n];
    x[n][1] = q[n];
  }
  std::memset(x + count, 0, sizeof(fftw_complex) * static_cast<std::size_t>(s.nfft - count));
  {
    nv_plan plan =
        nv_make_plan([&] { return fftw_plan_dft_1d(s.nfft, x, x, FFTW_FORWARD, FFTW_ESTIMATE); });
    if (!plan) return -1;
    run_spectrum_plan(std::move(plan));
  }
  s.data = buf.release();
  s.nbins = s.nfft;
  s.complex_input = 1;
  *spec = s;
  return 0;
}

extern "C" int nv_baseband_extract(const nv_spectrum* spec, double freq, nv_baseband* bb) {
  clear(bb);
  if (spec == nullptr || spec->data == nullptr || spec->nfft <= 0 || spec->rate <= 0 ||
      spec->bb_len <= 0)
    return -1;
  const double pos = freq * spec->nfft / spec->rate;
  // A carrier that is not a number, or so far off that its bin cannot be
  // represented, has no baseband.
  if (!std::isfinite(pos) || std::fabs(pos) > 9.0e15) return -1;
  const long long c = std::llround(pos);
  const int len = spec->bb_len;
  nv_fftw_array<fftw_complex> buf = nv_fftw_alloc<fftw_complex>(static_cast<std::size_t>(len));
  if (!buf) return -1;
  fftw_complex* y = buf.get();
  std::memset(y, 0, sizeof(fftw_complex) * static_cast<std::size_t>(len));
  const long long h = len / 2;
  const long long nfft = spec->nfft;
  const double scale = 1.0 / static_cast<double>(spec->nfft);
  for (long long j = -h; j <= len - h - 1; ++j) {
    long long b = c + j;
    if (spec->complex_input) {
      b %= nfft;
      if (b < 0) b += nfft;
    } else if (b < 0 || b >= spec->nbins) {
      continue;  // the band is cut at 0 Hz and at half the input rate, not folded
    }
    const long long at = (j + len) % len;
    y[at][0] = spec->data[b][0] * scale;
    y[at][1] = spec->data[b][1] * scale;
  }
  {
    nv_plan plan =
        nv_make_plan([&] { return fftw_plan_dft_1d(len, y, y, FFTW_BACKWARD, FFTW_ESTIMATE); });
    if (!plan) return -1;
    plan.execute();
  }
  bb->data = buf.release();
  bb->count = len < spec->bb_count ? len : spec->bb_count;
  bb->rate = spec->bb_rate;
  bb->freq = static_cast<double>(c) * spec->rate / spec->nfft;
  return 0;
}

extern "C" void nv_spectrum_free(nv_spectrum* spec) {
  if (spec == nullptr) return;
  if (spec->data) fftw_free(spec->data);
  clear(spec);
}

extern "C" int nv_baseband_real(const double* samples, int count, int rate, double freq,
                                int bb_rate, nv_baseband* bb) {
  clear(bb);
  nv_spectrum spec;
  if (nv_spectrum_real(samples, count, rate, bb_rate, &spec) != 0) return -1;
  const int rc = nv_baseband_extract(&spec, freq, bb);
  nv_spectrum_free(&spec);
  return rc;
}

extern "C" int nv_baseband_iq(const double* i, const double* q, int count, int rate, double freq,
                              int bb_rate, nv_baseband* bb) {
  clear(bb);
  nv_spectrum spec;
  if (nv_spectrum_iq(i, q, count, rate, bb_rate, &spec) != 0) return -1;
  const int rc = nv_baseband_extract(&spec, freq, bb);
  nv_spectrum_free(&spec);
  return rc;
}

extern "C" void nv_baseband_free(nv_baseband* bb) {
  if (bb == nullptr) return;
  if (bb->data) fftw_free(bb->data);
  clear(bb);
}
