// Allocation failure through whole decodes of kerrad and nolvad (built once
// per frame family): for n = 1, 2, ... the n-th allocation (C heap, operator
// new, fftw_malloc) of the call under test fails, and the call must still
// end in one of its two proper ways: the result of the run without
// failures, or its failure (-1; for the program, status 1 and a message, no
// spot line). It never crashes, and it releases what it took (the count of
// live allocations returns to where it was; the sanitizer build checks for
// leaks at exit as well).
#include "allocfail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/nolvad.h"
#include "pipeline/nvpipe.h"
#include "support/ooksynth.h"
#include "support/wavwrite.h"
#if NV_FAMILY_OPERA
#include "opera/nvcenc.h"
#else
#include "nolva/nolva.h"
#endif

namespace {

using allocfail::armed;
using allocfail::lib_proper;
using allocfail::outcome;
using allocfail::program_proper;
using allocfail::run_main;
using allocfail::spots_text;
using allocfail::sweep;
using allocfail::sweep_spots;
using allocfail::temp_path;

// --- recordings ------------------------------------------------------------

constexpr int kRate = 4000;      // narrow-band audio and I/Q
constexpr double kSeconds = 34;  // one Op05 frame of 30.6 s and some noise
constexpr double kSigma = 0.05;

// The chips of the frame on the air in this build.
std::vector<unsigned char> frame_chips() {
#if NV_FAMILY_OPERA
  std::vector<unsigned char> c(NVC_CHIPS);
  nvc_encode("K1ABC", c.data(), nullptr);
#else
  std::vector<unsigned char> c(239);
  nv_encode(NV_NOLVA_S, "K1ABC", nullptr, c.data());
#endif
  return c;
}

ook_signal frame_signal(const std::vector<unsigned char>& chips, double freq) {
  ook_signal s;
  s.pattern = chips.data();
  s.nchips = static_cast<int>(chips.size());
  s.chip = 0.128;
  s.start = 1.5;
  s.freq = freq;
  return s;
}

const std::vector<double>& audio() {
  static const std::vector<double> x = [] {
    std::vector<double> v(static_cast<size_t>(kSeconds * kRate), 0.0);
    const auto chips = frame_chips();
    ook_signal s = frame_signal(chips, 1000);
    s.amplitude = ook_amplitude_real(-8, kSigma, kRate);
    ook_add_real(v, kRate, s);
    ook_add_noise(v, kSigma, 7);
    return v;
  }();
  return x;
}

struct iq_pair {
  std::vector<double> i, q;
};
const iq_pair& capture() {
  static const iq_pair c = [] {
    iq_pair p;
    p.i.assign(static_cast<size_t>(kSeconds * kRate), 0.0);
    p.q = p.i;
    const auto chips = frame_chips();
    ook_signal s = frame_signal(chips, 300);
    s.amplitude = ook_amplitude_iq(-8, kSigma, kRate);
    ook_add_iq(p.i, p.q, kRate, s);
    ook_add_noise_iq(p.i, p.q, kSigma, 8);
    return p;
  }();
  return c;
}

nv_params narrow_params(double freq) {
  nv_params p;
  nv_params_default(&p);
#if NV_FAMILY_OPERA
  p.protocols = 1;
#else
  p.protocols = 2 | 4;
#endif
  p.freq = freq;
  p.tol = 20;
  return p;
}

void load_codes() {
#if NV_FAMILY_NOLVA
  (void)nv_code(NV_NOLVA_S);  // loaded once per process, outside the count
#endif
}

// --- library entry points ----------------------------------------------------

TEST(AllocationFailure, NarrowBandAudio) {
  load_codes();
  const nv_params p = narrow_params(1000);
  sweep_spots(
      "nv_decode_real",
      [&](nv_spot* spots, int capacity) {
        return nv_decode_real(audio().data(), static_cast<long>(audio().size()), kRate, &p, spots,
                              capacity);
      },
      lib_proper);
}

TEST(AllocationFailure, NarrowBandIq) {
  load_codes();
  const nv_params p = narrow_params(300);
  sweep_spots(
      "nv_decode_iq",
      [&](nv_spot* spots, int capacity) {
        return nv_decode_iq(capture().i.data(), capture().q.data(),
                            static_cast<long>(capture().i.size()), kRate, &p, spots, capacity);
      },
      lib_proper);
}

TEST(AllocationFailure, Wideband) {
  load_codes();
  nv_params p = narrow_params(0);
  p.tol = 1500;
  sweep_spots(
      "nv_decode_wide (I/Q)",
      [&](nv_spot* spots, int capacity) {
        return nv_decode_wide(capture().i.data(), capture().q.data(),
                              static_cast<long>(capture().i.size()), kRate, &p, 6, 4, spots,
                              capacity);
      },
      allocfail::tiles_proper);
}

TEST(AllocationFailure, WidebandAudio) {
  load_codes();
  nv_params p = narrow_params(1000);
  p.tol = 1200;
  sweep_spots(
      "nv_decode_wide (audio)",
      [&](nv_spot* spots, int capacity) {
        return nv_decode_wide(audio().data(), nullptr, static_cast<long>(audio().size()), kRate, &p,
                              6, 4, spots, capacity);
      },
      allocfail::tiles_proper);
}

// --- the programs ----------------------------------------------------------

class ProgramAllocationFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wav_path_ = new std::string(temp_path("audio.wav"));
    iq_path_ = new std::string(temp_path("iq.wav"));
    ASSERT_TRUE(nvtest::write_wav16(*wav_path_, audio(), kRate));
    ASSERT_TRUE(nvtest::write_iq_float(*iq_path_, capture().i.data(), capture().q.data(),
                                       capture().i.size(), kRate));
  }
  static void TearDownTestSuite() {
    unlink(wav_path_->c_str());
    unlink(iq_path_->c_str());
    delete wav_path_;
    delete iq_path_;
  }
  static void program(const char* what, std::vector<std::string> args, int allow = 0) {
    load_codes();
    args.insert(args.begin(), NV_PROGRAM);
    sweep(
        what, [&](long n) { return run_main(nv_front_main, args, n); },
        [allow](const outcome& c, const outcome& g) { return program_proper(c, g, allow); });
  }
  static std::string* wav_path_;
  static std::string* iq_path_;
};
std::string* ProgramAllocationFailure::wav_path_ = nullptr;
std::string* ProgramAllocationFailure::iq_path_ = nullptr;

TEST_F(ProgramAllocationFailure, Audio) {
  program("audio run", {"-T", "000000", "-f", "1000", "-t", "20", "-c", "K1ABC", *wav_path_});
}

TEST_F(ProgramAllocationFailure, ListFile) {
  const std::string list = temp_path("calls.txt");
  FILE* f = std::fopen(list.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("# known\nK1ABC, DL1ABC\n", f);
  std::fclose(f);
  program("audio run with a list file",
          {"-T", "000000", "-f", "1000", "-t", "20", "-c", list, *wav_path_},
          allocfail::kListFails);
  unlink(list.c_str());
}

TEST_F(ProgramAllocationFailure, Iq) {
  program("I/Q run", {"-T", "000000", "-i", "-f", "300", "-t", "20", *iq_path_});
}

TEST_F(ProgramAllocationFailure, WidebandIq) {
  program("wideband I/Q run", {"-T", "000000", "-i", "-t", "1500", "-S", "4", *iq_path_},
          allocfail::kTilesSkip);
}

}  // namespace
