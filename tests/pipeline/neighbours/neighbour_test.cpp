// A beacon at -15 dB with a signal of 0 dB (in 2500 Hz) 100 Hz beside its
// band: Morse, whose keying leaves a ridge of score-map maxima along time on
// its carrier, and FT8-shaped 8-FSK, whose tones do so on eight carriers. The
// neighbour must not take the beacon's candidates (OPERA, NOLVA) or its sync
// (PI4), nor its noise: RTTY-shaped 2-FSK beside a carrier fills one side of
// the band in which its SNR is measured. The recording runs 70 s, so that
// the ridge holds more maxima than a pass tries candidates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pi4/pi4pipe.h"
#include "pipeline/nvfamily.h"
#include "synth/beaconmix.h"
#include "synth/neighbours.h"
#include "synth/nvsynth.h"
#include "synth/ooksynth.h"

#ifdef NV_FAMILY_NS
#error "this test is built for no single family"
#endif

namespace {

constexpr int kRate = 12000;
constexpr double kSigma = 0.05;
constexpr double kSeconds = 70;

enum neighbour_kind { morse, ft8, rtty };

struct neighbour_case {
  const char* name;
  int family;  // NVS_OPERA ... NVS_PI4
  neighbour_kind kind;
  bool above;  // the neighbour above the beacon's band, else below it
};

using decoder = int (*)(const double*, long, int, const nv_params*, nv_spot*, int);

// The callsigns decoded from `x`, with the beacon's DT and DF checked.
std::vector<std::string> decoded(const neighbour_case& c, const std::vector<double>& x,
                                 double start, double freq) {
  nv_params p;
  nv_params_default(&p);
  decoder decode = c.family == NVS_OPERA ? nv_opera::nv_decode_real
                   : c.family == NVS_PI4 ? nv_pi4_decode
                                         : nv_nolva::nv_decode_real;
  std::vector<nv_spot> spots(64);
  const int n = decode(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) {
    const nv_spot& s = spots[static_cast<size_t>(k)];
    EXPECT_NEAR(s.dt, start, 0.2) << c.name;
    EXPECT_NEAR(s.freq, freq, 3) << c.name;
    EXPECT_NEAR(s.snr, -15, 1.5) << c.name;
    out.emplace_back(s.call);
  }
  return out;
}

TEST(StrongNeighbour, BeaconHundredHzFromMorseFt8OrRttyDecodesAtItsSnr) {
  const neighbour_case cases[] = {
      {"OPERA beside Morse", NVS_OPERA, morse, true},
      {"OPERA beside FT8", NVS_OPERA, ft8, false},
      {"NOLVA-S beside FT8", NVS_NOLVA_S, ft8, true},
      {"NOLVA-L beside Morse", NVS_NOLVA_L, morse, false},
      {"NOLVA-S beside RTTY", NVS_NOLVA_S, rtty, true},
      {"PI4 beside Morse", NVS_PI4, morse, true},
      {"PI4 beside FT8", NVS_PI4, ft8, false},
  };
  for (const neighbour_case& c : cases) {
    nvs_tx t{};
    t.family = c.family;
    t.mode = 0.5;
    const std::string call = c.family == NVS_PI4 ? "G4JNT" : "DL1ABC";
    std::snprintf(t.message, sizeof t.message, "%s", call.c_str());
    std::snprintf(t.locator, sizeof t.locator, "JO65AB");
    t.start = 2.0;
    t.freq = c.family == NVS_PI4 ? 800 : 1500;
    beacon_tx b;
    b.start = t.start;
    b.freq = t.freq;
    b.snr = -15;
    std::vector<unsigned char> chips(321);
    const int n = nvs_chips(&t, chips.data());
    ASSERT_GE(n, 0) << c.name;
    chips.resize(static_cast<size_t>(n));
    b.chips = chips;
    b.pi4_text = call.c_str();
    std::vector<double> x = beaconmix(kSeconds, kRate, {b}, kSigma, 17);
    double low = 0, high = 0;
    nvs_band(&t, &low, &high);
    const double edge = c.above ? high + 100 : low - 100;  // the neighbour's nearest tone
    const double amp = ook_amplitude_real(0, kSigma, kRate);
    if (c.kind == morse) {
      morse_signal m;
      m.text = "CQ CQ TEST DE K1ABC K1ABC TEST";
      m.freq = edge;
      m.amplitude = amp;
      morse_add(x, kRate, m);
    } else if (c.kind == ft8) {
      fsk_add(x, kRate, fsk_ft8(c.above ? edge : edge - 7 * 6.25, amp, 5));
    } else {
      fsk_add(x, kRate, fsk_rtty(c.above ? edge : edge - 170, amp, 5));
    }
    const std::string want = c.family == NVS_PI4 ? call : "DL1ABC";
    EXPECT_EQ(decoded(c, x, t.start, t.freq), std::vector<std::string>{want}) << c.name;
  }
}

}  // namespace
