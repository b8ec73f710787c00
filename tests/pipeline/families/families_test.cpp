// The OPERA and the NOLVA build of the pipeline and the front end in one
// program: each decodes its own family from the same recording and keeps
// its own command-line rules and known-callsign table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/nolvad.h"
#include "pipeline/nolva/nolva_synth.h"
#include "pipeline/nvfamily.h"
#include "pipeline/opera/opera_synth.h"

#ifdef NV_FAMILY_NS
#error "this test is built for no single family"
#endif

namespace {

constexpr int kRate = 8000;

// An OPERA frame near 1200 Hz and a NOLVA-S frame near 1800 Hz in 40 s.
std::vector<double> mixed_recording() {
  std::vector<double> x = opera_test::recording(0.5, kRate, 40.0, {{"DL1ABC", 2.0, 1200, -15}}, 7);
  nvtest::nolva_frame f;
  f.type = 0;
  f.call = "K1ABC";
  f.start = 5.0;
  f.freq = 1800;
  f.snr_db = -12;
  EXPECT_TRUE(nvtest::add_nolva_frame(x, kRate, 0.05, f));
  return x;
}

using decoder = int (*)(const double*, long, int, const nv_params*, nv_spot*, int);

std::vector<std::string> calls(decoder decode, const std::vector<double>& x, double freq) {
  nv_params p;
  nv_params_default(&p);
  p.freq = freq;
  std::vector<nv_spot> spots(64);
  const int n = decode(x.data(), static_cast<long>(x.size()), kRate, &p, spots.data(), 64);
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) out.push_back(spots[static_cast<size_t>(k)].call);
  return out;
}

TEST(FamiliesInOneProgram, EachBuildDecodesItsOwnFamily) {
  const std::vector<double> x = mixed_recording();
  using v = std::vector<std::string>;
  EXPECT_EQ(calls(nv_opera::nv_decode_real, x, 1200), v{"DL1ABC"});
  EXPECT_EQ(calls(nv_opera::nv_decode_real, x, 1800), v{});
  EXPECT_EQ(calls(nv_nolva::nv_decode_real, x, 1800), v{"K1ABC"});
  EXPECT_EQ(calls(nv_nolva::nv_decode_real, x, 1200), v{});
}

TEST(FamiliesInOneProgram, FrontEndsKeepTheirOwnRulesAndTables) {
  EXPECT_STREQ(nv_opera::NV_PROGRAM, "kerrad");
  EXPECT_STREQ(nv_nolva::NV_PROGRAM, "nolvad");
  double mode = 0;
  EXPECT_EQ(nv_opera::nv_parse_mode("8", &mode), 0);
  EXPECT_EQ(mode, 8.0);
  EXPECT_EQ(nv_nolva::nv_parse_mode("8", &mode), -1);

  ::testing::internal::CaptureStderr();
  int opera_count = 0, nolva_count = 0;
  EXPECT_EQ(nv_opera::add_known_text("DL1ABC", &opera_count, "kerrad"), 0);
  EXPECT_EQ(nv_nolva::add_known_text("K1ABC, ABCDEFGHIJKL", &nolva_count, "nolvad"), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opera_count, 1);
  EXPECT_EQ(nolva_count, 1) << err;
  EXPECT_NE(nv_opera::nv_known_table(), nv_nolva::nv_known_table());
  EXPECT_STREQ(static_cast<const char(*)[12]>(nv_nolva::nv_known_table())[0], "K1ABC");
}

}  // namespace
