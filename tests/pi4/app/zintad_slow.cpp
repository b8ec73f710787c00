// zintad end to end on whole recordings: the cycle search over audio files,
// other sample rates, and I/Q captures with and without scan mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pi4/app/app_util.h"
#include "synth/wavwrite.h"

namespace {

using pi4app::parse_spots;
using pi4app::run_zintad;
using pi4app::spot_line;
using pi4app::tx;

constexpr double kSigma = 0.05;

std::string write_audio(const std::string& name, double seconds, int rate,
                        const std::vector<tx>& txs, std::uint64_t seed) {
  const std::string path = pi4app::temp_path(name);
  const auto x = pi4app::audio(seconds, rate, txs, kSigma, seed);
  EXPECT_TRUE(nvtest::write_wav16(path, x, rate));
  return path;
}

// Expects exactly the transmissions `txs` (in time order) on the spot lines.
void expect_spots(const std::vector<spot_line>& got, const std::vector<tx>& txs,
                  const char* stamp) {
  ASSERT_EQ(got.size(), txs.size());
  for (size_t k = 0; k < txs.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].stamp, stamp);
    EXPECT_NEAR(got[k].dt, txs[k].start, 0.1);
    EXPECT_NEAR(got[k].df, txs[k].carrier, 1.5);
    EXPECT_NEAR(got[k].snr, txs[k].snr_db, 1.5);
    EXPECT_EQ(got[k].message, txs[k].text);
  }
}

TEST(ZintadCycles, TwoCyclesAMinuteApart) {
  const std::vector<tx> txs = {{"DL1ABC", 1.0, 800, -8}, {"DL1ABC", 61.0, 800, -8}};
  const std::string path = write_audio("two.wav", 120, 12000, txs, 1);
  const auto r = run_zintad({"-T", "ABCDEF", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_spots(parse_spots(r.out), txs, "ABCDEF");
  EXPECT_NE(r.out.find("ABCDEF  -8  1.0  800 : DL1ABC\n"), std::string::npos) << r.out;

  // Glued and separate arguments, options after the path, -s without -i.
  const auto a = run_zintad({"-f800", "-t", "100", "-T", "120000", path});
  const auto b = run_zintad({"-f", "800", "-t100", "-T120000", path, "-s"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, b.out);
  const auto d = run_zintad({"-T", "120000", path, "-D"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, a.out);
  EXPECT_NE(d.err.find("File: " + path +
                       " (12000 Hz, 1 channel(s), 16-bit, 1440000 samples = "
                       "120.0 s)\n"),
            std::string::npos)
      << d.err;
  EXPECT_NE(d.err.find("Spot 1: DT=+1.000 s  DF(tone0)="), std::string::npos) << d.err;
  // The first spot is reported (its Fano metric, then its line) before the
  // rest of the file is searched.
  const size_t fano = d.err.find("(Fano metric = ");
  const size_t second = d.err.find("Spot 2: ");
  ASSERT_NE(fano, std::string::npos) << d.err;
  ASSERT_NE(second, std::string::npos) << d.err;
  EXPECT_LT(fano, second) << d.err;
  EXPECT_NE(d.err.find("(Fano metric = ", second), std::string::npos) << d.err;
}

TEST(ZintadCycles, FiveEqualCyclesAllPrintedInTimeOrder) {
  std::vector<tx> txs;
  for (int k = 0; k < 5; ++k) txs.push_back({"G4ABC", 1.0 + 60.0 * k, 800, -10});
  const std::string path = write_audio("five.wav", 300, 12000, txs, 2);
  const auto r = run_zintad({"-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  expect_spots(parse_spots(r.out), txs, "000000");
}

TEST(ZintadCycles, WeakerCycleBeforeAStrongerOneIsKept) {
  // After the first spot the strongest match of the rest is the last cycle;
  // the weaker one between them must still be found.
  const std::vector<tx> txs = {
      {"K1ABC", 0.5, 900, -6}, {"K1ABC", 40.0, 910, -14}, {"K1ABC", 90.0, 905, 0}};
  const std::string path = write_audio("weak.wav", 120, 12000, txs, 3);
  const auto r = run_zintad({"-f", "900", "-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  expect_spots(parse_spots(r.out), txs, "000000");
}

// No transmission within -d decodes (one too weak, or none there): the rest
// of the recording is searched all the same, and the first search's failure
// is said only when nothing is found anywhere.
TEST(ZintadCycles, AnUndecodableFirstCycleDoesNotHideTheLaterOnes) {
  struct later_case {
    const char* name;
    std::vector<tx> sent;  // the first one, when weak, is not expected back
    size_t weak;           // leading transmissions too weak to decode
  };
  const later_case cases[] = {
      {"weak first", {{"OZ7IGY", 1.0, 800, -40}, {"OZ7IGY", 61.0, 800, -12}, {"OZ7IGY", 121.0, 800, -12}}, 1},
      {"none within -d", {{"G4ABC", 30.0, 800, -12}, {"G4ABC", 90.0, 800, -12}}, 0},
  };
  for (const later_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_audio("later.wav", 150, 12000, c.sent, 4);
    const auto r = run_zintad({"-T", "000000", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_spots(parse_spots(r.out), std::vector<tx>(c.sent.begin() + c.weak, c.sent.end()),
                 "000000");
  }
  // Nothing anywhere: the first search's failure, once, as before.
  const std::string path = write_audio("later_none.wav", 90, 12000, {{"OZ7IGY", 1.0, 800, -40}}, 4);
  const auto r = run_zintad({"-T", "000000", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("zintad: no valid message decoded (candidate at DT=", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(ZintadCycles, OtherSampleRatesKeepTheirTimeAxis) {
  for (int rate : {22050, 11025, 48000}) {
    SCOPED_TRACE(rate);
    const std::vector<tx> txs = {{"PA3XYZ", 1.5, 1000, -8}, {"PA3XYZ", 40.0, 1000, -8}};
    const std::string path = write_audio("rate.wav", 70, rate, txs, 4);
    const auto r = run_zintad({"-f", "1000", "-T", "000000", path});
    EXPECT_EQ(r.status, 0);
    expect_spots(parse_spots(r.out), txs, "000000");
  }
}

TEST(ZintadCycles, LaterCyclesNeedNotBeAMinuteApart) {
  // Transmissions back to back and a cycle at the very end of the file.
  const std::vector<tx> txs = {{"SM5AB", 1.0, 800, -8},
                               {"SM5AB", 25.5, 800, -8},
                               {"SM5AB", 50.0, 800, -8},
                               {"SM5AB", 75.5, 800, -8}};
  const std::string path = write_audio("tight.wav", 100.0, 12000, txs, 5);
  const auto r = run_zintad({"-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  expect_spots(parse_spots(r.out), txs, "000000");
}

TEST(ZintadCycles, AtMostTheEarliestTwentyArePrinted) {
  // 23 transmissions back to back, the last three the strongest (found first):
  // the earliest 20 are printed, in time order.
  std::vector<tx> txs;
  for (int k = 0; k < 23; ++k) txs.push_back({"W1AW", 0.5 + 25.0 * k, 800, k < 20 ? -10.0 : 0.0});
  const std::string path = write_audio("many.wav", 580, 12000, txs, 6);
  const auto r = run_zintad({"-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  txs.resize(20);
  expect_spots(parse_spots(r.out), txs, "000000");
}

std::string write_iq(const std::string& name, double seconds, const std::vector<tx>& txs) {
  std::vector<double> i, q;
  pi4app::iq(seconds, 48000, txs, 0.05, 9, i, q);
  const std::string path = pi4app::temp_path(name);
  EXPECT_TRUE(nvtest::write_iq_float(path, i.data(), q.data(), i.size(), 48000));
  return path;
}

TEST(ZintadIq, StrongestAndScanMode) {
  const std::vector<tx> txs = {{"OK1XYZ", 1.0, 12000, -4}, {"F5ABC", 1.5, -5000, -8}};
  const std::string path = write_iq("iq.wav", 28, txs);

  auto r = run_zintad({"-i", "-f", "0", "-t", "24000", "-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  auto spots = parse_spots(r.out);
  ASSERT_EQ(spots.size(), 1u) << r.out;
  EXPECT_EQ(spots[0].message, "OK1XYZ");
  EXPECT_NEAR(spots[0].dt, 1.0, 0.1);
  EXPECT_NEAR(spots[0].df, 12000, 6);
  EXPECT_NEAR(spots[0].snr, -4, 1.5);

  r = run_zintad({"-i", "-s", "-f", "3500", "-t", "9000", "-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  spots = parse_spots(r.out);
  ASSERT_EQ(spots.size(), 2u) << r.out;
  EXPECT_EQ(spots[0].message, "OK1XYZ");
  EXPECT_EQ(spots[1].message, "F5ABC");
  EXPECT_NEAR(spots[1].dt, 1.5, 0.1);
  EXPECT_NEAR(spots[1].df, -5000, 6);
  EXPECT_NEAR(spots[1].snr, -8, 1.5);
  EXPECT_NE(r.out.find(" +12000.0 : OK1XYZ\n"), std::string::npos);

  // Without -i the capture is ordinary (averaged) audio with nothing at 800 Hz.
  r = run_zintad({"-s", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(ZintadIq, LaterCyclesOfAStation) {
  const std::vector<tx> txs = {{"F5ABC", 1.0, -5000, -6}, {"F5ABC", 61.0, -5000, -6}};
  const std::string path = write_iq("cycles.wav", 90, txs);
  const auto r = run_zintad({"-i", "-f", "-5000", "-t", "500", "-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  const auto spots = parse_spots(r.out);
  ASSERT_EQ(spots.size(), 2u) << r.out;
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(spots[k].message, "F5ABC");
    EXPECT_NEAR(spots[k].dt, txs[k].start, 0.1);
    EXPECT_NEAR(spots[k].df, -5000, 6);
    EXPECT_NEAR(spots[k].snr, -6, 1.5);
  }
}

TEST(ZintadIq, NoCandidateLine) {
  // Too short for one transmission: the search has no start position.
  const std::string path = write_iq("short.wav", 20, {{"OK1XYZ", 1.0, 3000, 0}});
  const auto r = run_zintad({"-i", "-f", "3000", "-t", "500", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "zintad: no PI4 candidate found in the I/Q search window (carrier 3000 +/- 500 Hz, "
            "first 2.0 s)\n");
}

TEST(ZintadIq, NoiseAloneDecodesNothing) {
  // Noise reaches the scan's agreement threshold somewhere in a wide band;
  // none of those candidates decodes.
  const std::string path = write_iq("noise.wav", 27, {});
  const auto r = run_zintad({"-i", "-f", "0", "-t", "6000", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}


// Pure noise (27 s of it, sigma 0.05, 16-bit) on which the decoder read a
// message before the decode gate: each of these printed one false spot
// ("6IULZ6AM", "RC 87EJ2", "T3QX0WJD", "5/MW3 89", "FCRO/ 66", "JJKA663F",
// "EGP/ONI2"). They are
// regenerated from their seeds; pi4_quality reproduces the search for more.
TEST(ZintadGate, NoiseThatDecodedFalseMessagesPrintsNothing) {
  for (std::uint64_t seed : {100298u, 100671u, 100990u, 200718u, 4001231u, 4001958u, 4002790u}) {
    SCOPED_TRACE(seed);
    const std::string path = write_audio("false.wav", 27, 12000, {}, seed);
    const auto r = run_zintad({"-D", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The decoder still reads the message; the gate holds it back.
    EXPECT_NE(r.err.find("Rejected \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zintad: no valid message decoded (candidate at DT="), std::string::npos)
        << r.err;
  }
}

TEST(ZintadGate, StrongAndNearThresholdTransmissionsStillDecode) {
  // -24 dB lies below the 50 % point (about -23.8 dB); these seeds decode.
  struct gate_case {
    tx t;
    std::uint64_t seed;
  };
  const std::vector<gate_case> cases = {
      {{"K1ABC", 1.0, 800, 0}, 40},
      {{"DL1ABC", 0.6, 820, -23.5}, 40},
      {{"DL1ABC", 0.6, 820, -24}, 43},
      {{"DL1ABC", 0.6, 820, -24}, 45},
  };
  for (const gate_case& c : cases) {
    SCOPED_TRACE(c.seed);
    const std::string path = write_audio("weak.wav", 27, 12000, {c.t}, c.seed);
    const auto r = run_zintad({"-T", "000000", path});
    EXPECT_EQ(r.status, 0);
    const auto spots = parse_spots(r.out);
    ASSERT_EQ(spots.size(), 1u) << r.out;
    EXPECT_EQ(spots[0].message, c.t.text);
    EXPECT_NEAR(spots[0].dt, c.t.start, 0.1);
    EXPECT_NEAR(spots[0].df, c.t.carrier, 1.5);
  }
}

TEST(ZintadIq, RefinedCarrierAtOffsetsOnAndOffTheScanGrid) {
  // The scan's bins are 5.86 Hz apart and the audio sync's 1.46 Hz; the
  // printed carrier is refined on the message's tones.
  const std::vector<double> carriers = {9000.0, 9002.9, -5003.3, 12345.6, -77.7};
  std::uint64_t seed = 70;
  for (double carrier : carriers) {
    SCOPED_TRACE(carrier);
    std::vector<double> i, q;
    pi4app::iq(28, 48000, {{"OK1XYZ", 1.0, carrier, -15}}, 0.05, seed++, i, q);
    const std::string path = pi4app::temp_path("df.wav");
    ASSERT_TRUE(nvtest::write_iq_float(path, i.data(), q.data(), i.size(), 48000));
    char f[32];
    std::snprintf(f, sizeof f, "%.0f", std::round(carrier / 100.0) * 100.0);
    const auto r = run_zintad({"-i", "-f", f, "-t", "150", "-T", "000000", path});
    EXPECT_EQ(r.status, 0);
    const auto spots = parse_spots(r.out);
    ASSERT_EQ(spots.size(), 1u) << r.out;
    EXPECT_EQ(spots[0].message, "OK1XYZ");
    EXPECT_NEAR(spots[0].df, carrier, 0.5);
  }
}

TEST(ZintadIq, CarrierOutsideTheWindowIsNotPrinted) {
  // The scan's last offset reaches half a bin past the window and the audio
  // re-sync 150 Hz beyond that; a station 10 Hz outside must not be printed,
  // one 10 Hz inside must.
  for (double carrier : {9160.0, 9140.0, 8840.0}) {
    SCOPED_TRACE(carrier);
    std::vector<double> i, q;
    pi4app::iq(28, 48000, {{"OK1XYZ", 1.0, carrier, -6}}, 0.05, 80, i, q);
    const std::string path = pi4app::temp_path("edge.wav");
    ASSERT_TRUE(nvtest::write_iq_float(path, i.data(), q.data(), i.size(), 48000));
    const auto r = run_zintad({"-i", "-f", "9000", "-t", "150", "-T", "000000", path});
    const bool inside = std::fabs(carrier - 9000.0) <= 150.0;
    EXPECT_EQ(r.status, inside ? 0 : 1) << r.out;
    const auto spots = parse_spots(r.out);
    ASSERT_EQ(spots.size(), inside ? 1u : 0u) << r.out;
    if (inside) {
      EXPECT_NEAR(spots[0].df, carrier, 0.5);
    }
  }
}

// Long recordings are searched in 5-minute stretches of start times that
// overlap by one transmission; the spots are those of one whole search.
TEST(ZintadLong, EveryCycleOnceInTimeOrderAcrossStretches) {
  // A cycle every 50 s for 12 minutes, one starting across the end of the
  // first stretch (about 326 s) and two one transmission apart across the
  // second (about 626 s).
  std::vector<tx> txs;
  for (double t : {1.0, 51.0, 101.0, 151.0, 201.0, 251.0, 310.0, 360.0, 410.0, 460.0, 510.0,
                   560.0, 610.0, 634.5, 680.0})
    txs.push_back({"G4ABC", t, 805, -12});
  const std::string path = write_audio("long.wav", 720, 12000, txs, 90);
  auto r = run_zintad({"-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  expect_spots(parse_spots(r.out), txs, "000000");

  // At 24000 Hz (resampled a piece at a time), over 400 s.
  txs.resize(8);
  const std::string path24 = write_audio("long24.wav", 400, 24000, txs, 91);
  r = run_zintad({"-T", "000000", path24});
  EXPECT_EQ(r.status, 0);
  expect_spots(parse_spots(r.out), txs, "000000");
}

TEST(ZintadLong, LongCaptureLaterCycles) {
  std::vector<tx> txs;
  for (int k = 0; k < 7; ++k) txs.push_back({"F5ABC", 1.0 + 60.0 * k, -5000.0 + 0.4 * k, -10});
  std::vector<double> i, q;
  pi4app::iq(420, 12000, txs, 0.05, 92, i, q);
  const std::string path = pi4app::temp_path("longiq.wav");
  ASSERT_TRUE(nvtest::write_iq16(path, i.data(), q.data(), i.size(), 12000));
  const auto r = run_zintad({"-i", "-f", "-5000", "-t", "300", "-T", "000000", path});
  EXPECT_EQ(r.status, 0);
  const auto spots = parse_spots(r.out);
  ASSERT_EQ(spots.size(), txs.size()) << r.out;
  for (size_t k = 0; k < txs.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(spots[k].message, "F5ABC");
    EXPECT_NEAR(spots[k].dt, txs[k].start, 0.1);
    EXPECT_NEAR(spots[k].df, txs[k].carrier, 1.5);
  }
}
}  // namespace
