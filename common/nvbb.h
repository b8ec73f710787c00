// nvbb: transform sizing, the process-wide FFTW planner lock, whole-recording
// spectra and complex basebands around one carrier.
//
// A recording is transformed once at a 7-smooth length (the spectrum); a
// baseband is one small inverse transform of the bins around a carrier,
// exactly `bb_rate` Hz wide, shifted to 0 Hz. All sample and bin arrays are
// allocated with fftw_malloc and released with fftw_free. No function prints.
#pragma once

#include <fftw3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forward transform of a whole recording. Filled by nv_spectrum_real /
   nv_spectrum_iq, released (and cleared) by nv_spectrum_free. */
typedef struct nv_spectrum {
  fftw_complex* data; /* the nbins bins of the forward transform, unnormalised */
  int nfft;           /* transform length, >= input sample count, 7-smooth */
  int nbins;          /* bins held: nfft/2 + 1 for real input, nfft for I/Q */
  int complex_input;  /* 0 real input, 1 I/Q input */
  int rate;           /* input sample rate, Hz */
  int bb_rate;        /* baseband sample rate, Hz */
  int bb_len;         /* baseband transform length = nfft * bb_rate / rate exactly */
  int bb_count;       /* baseband samples covering recorded input: floor(count * bb_rate / rate) */
} nv_spectrum;

/* Complex baseband around one carrier. Filled by nv_baseband_extract /
   nv_baseband_real / nv_baseband_iq, released (and cleared) by
   nv_baseband_free. Sample m lies at m / rate s from the start of the
   recording. The array holds the whole baseband transform length; only the
   first `count` samples cover recorded input, the rest come from zero fill. */
typedef struct nv_baseband {
  fftw_complex* data; /* baseband samples */
  int count;          /* usable samples: min(bb_len, bb_count) */
  double rate;        /* baseband sample rate, Hz */
  double freq;        /* input frequency at 0 Hz: requested carrier on the bin grid, Hz */
} nv_baseband;

/* Chooses the spectrum length and the baseband length: both 7-smooth, ratio
   exactly rate : bb_rate, nfft the smallest such multiple not below `count`.
   0 on success; -1 when no sizes are found within 100000 steps, or when
   `rate` is 0 or less, `bb_rate` or `count` negative, or a length would not
   fit an int. Outputs are set to 0 on failure. */
int choose_sizes(int count, int rate, int bb_rate, int* nfft_out, int* bb_len_out);

/* Process-wide FFTW planner lock, taken around plan creation and destruction
   only (never around execution), in double and in single precision. The
   first acquisition makes both FFTW planners thread-safe. */
void nv_fftw_lock(void);
void nv_fftw_unlock(void);

/* Spectrum of `count` real samples at `rate` Hz, sized for a baseband of
   `bb_rate` Hz. 0 or -1 (record cleared). */
int nv_spectrum_real(const double* samples, int count, int rate, int bb_rate, nv_spectrum* spec);

/* Spectrum of `count` complex samples given as in-phase and quadrature arrays.
   Negative frequencies lie in the upper half of the bins. 0 or -1. */
int nv_spectrum_iq(const double* i, const double* q, int count, int rate, int bb_rate,
                   nv_spectrum* spec);

/* Baseband around `freq` Hz (rounded to the spectrum's bin grid) from a
   spectrum, which is not changed. A real spectrum's band is cut at 0 Hz and
   at half the input rate, not folded. A complex exponential of amplitude A
   gives magnitude A, a real cosine of amplitude A gives A/2. 0 or -1. */
int nv_baseband_extract(const nv_spectrum* spec, double freq, nv_baseband* bb);

/* Releases the spectrum's bins (if any) and clears the record. */
void nv_spectrum_free(nv_spectrum* spec);

/* One-call forms: spectrum, extraction, release of the spectrum. 0 or -1. */
int nv_baseband_real(const double* samples, int count, int rate, double freq, int bb_rate,
                     nv_baseband* bb);
int nv_baseband_iq(const double* i, const double* q, int count, int rate, double freq, int bb_rate,
                   nv_baseband* bb);

/* Releases the baseband's samples (if any) and clears the record. */
void nv_baseband_free(nv_baseband* bb);

#ifdef __cplusplus
}

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

// Owners for FFTW memory and plans, for the signal code's C++ sources.

struct nv_fftw_free {
  void operator()(void* p) const noexcept { fftw_free(p); }
};

// An array from fftw_malloc, released with fftw_free.
// nv_fftw_array<double>, nv_fftw_array<fftw_complex> (element = double[2]),
// nv_fftw_array<fftwf_complex> for single-precision transforms.
template <class T>
using nv_fftw_array = std::unique_ptr<T[], nv_fftw_free>;

// Allocates n elements (at least one, so that an empty request still yields a
// valid pointer) with fftw_malloc; null when memory runs out. Not initialised.
template <class T>
nv_fftw_array<T> nv_fftw_alloc(std::size_t n) noexcept {
  if (n == 0) n = 1;
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) return nv_fftw_array<T>();
  return nv_fftw_array<T>(static_cast<T*>(fftw_malloc(n * sizeof(T))));
}

// Holds the planner lock for a scope.
class nv_fftw_guard {
 public:
  nv_fftw_guard() noexcept { nv_fftw_lock(); }
  ~nv_fftw_guard() { nv_fftw_unlock(); }
  nv_fftw_guard(const nv_fftw_guard&) = delete;
  nv_fftw_guard& operator=(const nv_fftw_guard&) = delete;
};

// Owns an FFTW plan (nv_plan: double precision, nv_planf: single) and
// destroys it under the planner lock. Build one with
// nv_make_plan([&] { return fftw_plan_dft_1d(...); }).
template <class P, void (*Execute)(P), void (*Destroy)(P)>
class nv_basic_plan {
 public:
  nv_basic_plan() noexcept = default;
  explicit nv_basic_plan(P p) noexcept : p_(p) {}
  ~nv_basic_plan() { reset(); }
  nv_basic_plan(const nv_basic_plan&) = delete;
  nv_basic_plan& operator=(const nv_basic_plan&) = delete;
  nv_basic_plan(nv_basic_plan&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  nv_basic_plan& operator=(nv_basic_plan&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  P get() const noexcept { return p_; }
  // Runs the plan on the arrays it was made for.
  void execute() const noexcept { Execute(p_); }
  // Destroys the plan (under the lock) now.
  void reset() noexcept {
    if (p_) {
      nv_fftw_guard g;
      Destroy(p_);
      p_ = nullptr;
    }
  }

 private:
  P p_ = nullptr;
};

using nv_plan = nv_basic_plan<fftw_plan, fftw_execute, fftw_destroy_plan>;
using nv_planf = nv_basic_plan<fftwf_plan, fftwf_execute, fftwf_destroy_plan>;

// While one lives on a thread, each spectrum made on that thread keeps its
// plan until the next one is made. FFTW shares twiddle factors between live
// plans of the same length, so the windows of a long recording, all of one
// length, make them once: for a window of 21.5 million points that is
// 0.3 s, a quarter of its spectrum's time. The plans are the same, and so
// are the spectra. The last plan goes when the outermost keeper does.
class nv_spectrum_plan_keeper {
 public:
  nv_spectrum_plan_keeper() noexcept;
  ~nv_spectrum_plan_keeper();
  nv_spectrum_plan_keeper(const nv_spectrum_plan_keeper&) = delete;
  nv_spectrum_plan_keeper& operator=(const nv_spectrum_plan_keeper&) = delete;
};

// Calls `make` (which returns an fftw_plan or an fftwf_plan) under the
// planner lock.
template <class F>
auto nv_make_plan(F&& make) {
  nv_fftw_guard g;
  auto p = std::forward<F>(make)();
  if constexpr (std::is_same_v<decltype(p), fftwf_plan>)
    return nv_planf(p);
  else
    return nv_plan(p);
}
#endif
