// Allocation failure through the readers, the PI4 pipeline and zintad, as
// in allocfail_test.cpp: every run with a failing allocation ends with the
// clean result or its failure, and keeps no memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "allocfail.h"
#include "common/iqread.h"
#include "common/wavread.h"
#include "pi4/app/app_util.h"
#include "pi4/pi4pipe.h"
#include "pi4/zintad.h"
#include "support/ooksynth.h"
#include "support/pi4synth.h"
#include "support/wavwrite.h"

namespace {

using allocfail::armed;
using allocfail::lib_proper;
using allocfail::outcome;
using allocfail::program_proper;
using allocfail::quiet;
using allocfail::run_main;
using allocfail::spots_text;
using allocfail::sweep;
using allocfail::sweep_spots;
using allocfail::temp_path;

// --- the readers -------------------------------------------------------------

TEST(AllocationFailure, Readers) {
  // A second of stereo audio and of an I/Q capture.
  std::vector<double> x(2 * 8000);
  for (size_t k = 0; k < x.size(); ++k) x[k] = 0.5 * std::sin(0.01 * static_cast<double>(k));
  const std::string wav = temp_path("stereo.wav"), iq = temp_path("iq.wav");
  ASSERT_TRUE(nvtest::write_wav16(wav, x.data(), 8000, 2, 8000));
  ASSERT_TRUE(nvtest::write_iq_float(iq, x.data(), x.data() + 8000, 8000, 8000));
  sweep(
      "wav_read",
      [&](long n) {
        // The catching of standard error wraps around the armed call, so its own allocations
        // cannot be the ones that fail.
        return quiet([&] {
          wav_data w;
          bool zero = false;
          outcome o;
          o.rc = armed(n, &o.allocations, [&] {
            const int rc = wav_read(wav.c_str(), &w);
            // Looked at before wav_free, so it shows the state the reader itself left behind.
            // Freeing also follows a failed read, and the sweep's memory check covers both.
            zero = !w.samples && w.count == 0 && w.rate == 0 && w.channels == 0 && w.bits == 0;
            wav_free(&w);
            return rc;
          });
          o.out = zero ? "cleared" : "filled";
          return o;
        });
      },
      [](const outcome& c, const outcome& g) {
        // A failure is accepted when all three signs agree: -1, a cleared structure and a message
        // that starts with the reader's name.
        if (g.rc == -1 && g.out == "cleared" && g.err.rfind("wav_read: ", 0) == 0)
          return std::string();
        // The brackets make this text non-empty in every case, so for the readers any ending other
        // than the one above is reported, even one equal to the clean result.
        return lib_proper(c, g) + " [" + g.err + "]";
      });
  sweep(
      "iq_read",
      [&](long n) {
        return quiet([&] {
          iq_data q;
          bool zero = false;
          outcome o;
          o.rc = armed(n, &o.allocations, [&] {
            const int rc = iq_read(iq.c_str(), &q);
            // Both component pointers must be null, so a capture left with just one of its arrays
            // does not pass as cleared.
            zero = !q.i && !q.q && q.count == 0 && q.rate == 0 && q.bits == 0;
            iq_free(&q);
            return rc;
          });
          o.out = zero ? "cleared" : "filled";
          return o;
        });
      },
      [](const outcome& c, const outcome& g) {
        // The same three signs as for wav_read, with this reader's own prefix.
        if (g.rc == -1 && g.out == "cleared" && g.err.rfind("iq_read: ", 0) == 0)
          return std::string();
        return lib_proper(c, g) + " [" + g.err + "]";
      });
  unlink(wav.c_str());
  unlink(iq.c_str());
}

// --- PI4 -------------------------------------------------------------------------

constexpr int kPi4Rate = 12000;

// Built on the first call and kept. When that call comes from inside a sweep it falls in the
// warm-up run, so later runs get a reference without allocating and the kept vector is not taken
// for a leak.
const std::vector<double>& pi4_audio() {
  static const std::vector<double> x = [] {
    pi4synth_tx tx;
    tx.text = "K1ABC";
    tx.start = 0.5;
    // The transmission lasts 146 / 6 = 24.33 s, so starting at 0.5 s it ends at 24.83 s and fits
    // within the 25.5 s.
    std::vector<double> v = pi4synth_audio(25.5, kPi4Rate, tx);
    pi4synth_add_noise(v, pi4synth_sigma_for_snr(-10, 1.0, kPi4Rate), 9);
    return v;
  }();
  return x;
}

// The same transmission at 8000 Hz, which is resampled first.
std::vector<double> pi4_audio_8k() {
  pi4synth_tx tx;
  tx.text = "K1ABC";
  tx.start = 0.5;
  std::vector<double> v = pi4synth_audio(25.5, 8000, tx);
  // The sigma is worked out for this rate: at 8000 Hz the noise spreads over 4000 Hz instead of
  // 6000, so -10 dB needs about 2.83 rather than 3.46.
  pi4synth_add_noise(v, pi4synth_sigma_for_snr(-10, 1.0, 8000), 9);
  return v;
}

// An I/Q capture at 12000 Hz with the transmission 500 Hz above its centre.
struct pi4_capture {
  std::vector<double> i, q;
};
const pi4_capture& pi4_iq() {
  static const pi4_capture c = [] {
    pi4_capture p;
    p.i.assign(static_cast<size_t>(25.5 * kPi4Rate), 0.0);
    p.q = p.i;
    pi4synth_tx tx;
    tx.text = "K1ABC";
    tx.start = 0.5;
    // f0 is the frequency of tone 0, which lies 117.1875 Hz below the nominal carrier; 382.8125
    // therefore puts the carrier at 500.
    tx.f0 = 500 - 117.1875;
    pi4synth_add_iq(p.i, p.q, kPi4Rate, tx);
    pi4synth_add_noise_iq(p.i, p.q, 0.5, 10);
    return p;
  }();
  return c;
}

TEST(AllocationFailure, Pi4Pipeline) {
  nv_params p = pi4app::pi4_params();
  p.pi4_tol = 20;
  sweep_spots(
      "nv_pi4_decode",
      [&](nv_spot* spots, int capacity) {
        return nv_pi4_decode(pi4_audio().data(), static_cast<long>(pi4_audio().size()), kPi4Rate,
                             &p, spots, capacity);
      },
      lib_proper);
  // Made before the sweep, so synthesizing the audio is not among the allocations that are counted
  // and failed.
  const std::vector<double> x = pi4_audio_8k();
  sweep_spots(
      "nv_pi4_decode (8000 Hz)",
      [&](nv_spot* spots, int capacity) {
        return nv_pi4_decode(x.data(), static_cast<long>(x.size()), 8000, &p, spots, capacity);
      },
      lib_proper);
}

TEST(AllocationFailure, Zintad) {
  const std::string wav = temp_path("pi4.wav");
  ASSERT_TRUE(nvtest::write_wav16(wav, pi4_audio(), kPi4Rate));
  // The arguments come by value, so the program name can be put in front as argv[0]; run_main then
  // copies the list again for each run.
  auto zintad = [](const char* what, std::vector<std::string> args, int allow) {
    args.insert(args.begin(), "zintad");
    sweep(
        what, [&](long n) { return run_main(zintad_main, args, n); },
        [allow](const outcome& c, const outcome& g) { return program_proper(c, g, allow); });
  };
  // Spots already printed when an allocation fails may stay, as long as they form the beginning of
  // the clean output.
  zintad("zintad audio run", {"-T", "000000", "-t", "20", wav}, allocfail::kSpotsStand);
  const std::string wav8 = temp_path("pi4_8k.wav"), iq = temp_path("pi4_iq.wav");
  ASSERT_TRUE(nvtest::write_wav16(wav8, pi4_audio_8k(), 8000));
  zintad("zintad audio run (8000 Hz)", {"-T", "000000", "-t", "20", wav8}, allocfail::kSpotsStand);
  ASSERT_TRUE(nvtest::write_iq_float(iq, pi4_iq().i.data(), pi4_iq().q.data(), pi4_iq().i.size(),
                                     kPi4Rate));
  // The -f value matches the 500 Hz at which the capture holds its carrier. Here a failing
  // candidate may end the run with status 1 and no text, and a spot may show a different SNR.
  zintad("zintad I/Q run", {"-T", "000000", "-i", "-f", "500", "-t", "100", iq},
         allocfail::kQuietSkip | allocfail::kSnrMayDiffer);
  unlink(wav.c_str());
  unlink(wav8.c_str());
  unlink(iq.c_str());
}

}  // namespace
