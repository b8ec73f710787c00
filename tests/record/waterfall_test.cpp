// Waterfall pictures of a recording with a transmission of each family:
// every outline sits where its signal is drawn, the bytes repeat, and a
// picture that cannot be written says so.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nolva/nolva.h"
#include "opera/nvcenc.h"
#include "record/nvreport.h"
#include "record/nvwaterfall.h"
#include "synth/beaconmix.h"

namespace fs = std::filesystem;

namespace {

// Draws a synthetic two-minute recording as a waterfall and checks the PNG files pixel by pixel or
// byte by byte. The fixture mixes three transmissions into samples_ and builds one mark for each
// from the same known times and frequencies, so no decoder takes part. A test then feeds the
// samples to a waterfall with make(), writes pictures through the shared view_, and reads them
// back with cairo. Frequency runs across a picture and time runs along its height, so a steady
// carrier shows as a vertical line.
constexpr int kRate = 12000;
constexpr double kSeconds = 120;

// Owns its cairo surface and destroys it once, so pass it by reference and do not copy it. A file
// that cannot be loaded still gives a surface, but one in an error state: check ok() before
// reading pixels.
struct picture {
  cairo_surface_t* s;
  explicit picture(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
  ~picture() { cairo_surface_destroy(s); }
  bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
  uint32_t at(int x, int y) const {
    const unsigned char* d = cairo_image_surface_get_data(s);
    // The stride counts bytes, so the row offset is added before the cast to 32-bit pixels. The
    // mask drops the top byte, which holds alpha or nothing, and leaves 0xRRGGBB.
    return reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s))[x] &
           0xFFFFFF;
  }
  // The brightest line of a box (inclusive): the largest mean of r + g + b
  // over its rows, of any of its columns.
  double line(int x0, int y0, int x1, int y1) const {
    double best = 0;
    for (int x = x0; x <= x1; ++x) {
      double sum = 0;
      for (int y = y0; y <= y1; ++y) {
        const uint32_t p = at(x, y);
        sum += (p >> 16 & 255) + (p >> 8 & 255) + (p & 255);
      }
      // A column lit over its full height beats one with a few bright specks: white counts 765, so
      // a column that is white in half its rows scores 382.5.
      best = std::max(best, sum / (y1 - y0 + 1));
    }
    return best;
  }
};

// A missing file reads as an empty string, the same as an empty file.
std::string bytes_of(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Waterfall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nvwaterfall_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // OPERA at 10 s on 1450 Hz, NOLVA-L at 40 s on 1600 Hz, PI4 at 60 s
    // with its carrier on 800 Hz (tones 683 to 1386 Hz).
    beacon_tx op, nl, p4;
    op.chips.resize(239);
    char norm[8];
    ASSERT_EQ(nvc_encode("Q8YYX", op.chips.data(), norm), 0);
    op.start = 10;
    op.freq = 1450;
    nl.chips.resize(static_cast<size_t>(2 * nv_ncoded(NV_NOLVA_L) + 1));
    ASSERT_EQ(nv_encode(NV_NOLVA_L, "OK1BAR", "JO70", nl.chips.data()), 0);
    nl.start = 40;
    nl.freq = 1600;
    p4.pi4_text = "G4XYZ";
    p4.start = 60;
    p4.freq = 800;
    for (beacon_tx* t : {&op, &nl, &p4}) t->snr = -8;
    samples_ = beaconmix(kSeconds, kRate, {op, nl, p4}, 0.05, 7);
    const nv_report_run run{"test", "1", "mix.wav", "r", 1, 1797854400, 0, 0};
    // These times and frequencies repeat the ones given to the transmissions above; change both
    // together, or the outlines will miss their signals.
    const struct {
      const char* call;
      int family;
      double dt, freq;
    } spots[] = {{"Q8YYX", NV_FAMILY_OPERA_BIT, 10, 1450},
                 {"OK1BAR", NV_FAMILY_NOLVA_L_BIT, 40, 1600},
                 {"G4XYZ", NV_FAMILY_PI4_BIT, 60, 800}};
    for (const auto& s : spots) {
      nv_report_spot r;
      // PI4 carries a text message and has its own report function; the other families go through
      // an nv_spot. Both paths end in the same report type, from which the mark is made.
      if (s.family == NV_FAMILY_PI4_BIT) {
        nv_report_pi4(&run, s.call, s.call, "", -8, s.dt, s.freq, &r);
      } else {
        nv_spot sp{};
        std::snprintf(sp.call, sizeof sp.call, "%s", s.call);
        sp.family = s.family;
        sp.dt = s.dt;
        sp.freq = s.freq;
        sp.snr = -8;
        nv_report_from_spot(&run, &sp, 0.5, &r);
      }
      nv_waterfall_mark m;
      nv_report_mark(&r, 0.5, &m);
      marks_.push_back(m);
    }
  }
  void TearDown() override {
    // Set NV_KEEP in the environment to keep the pictures for a look at them.
    if (!std::getenv("NV_KEEP")) fs::remove_all(dir_);
  }

  // Returns a waterfall that the caller must destroy, or null if it could not be created or
  // refused a block.
  nv_waterfall* make(long block) const {
    const nv_waterfall_config c{kRate, 0, 600, 1700, kSeconds};
    nv_waterfall* wf = nv_waterfall_create(&c);
    if (!wf) return nullptr;
    for (long at = 0; at < static_cast<long>(samples_.size()); at += block) {
      // The last block may be short: 1440000 samples in blocks of 777 make 1853 full blocks and
      // one of 219.
      const long n = std::min(block, static_cast<long>(samples_.size()) - at);
      if (nv_waterfall_push(wf, samples_.data() + at, nullptr, n) != 0) {
        nv_waterfall_destroy(wf);
        return nullptr;
      }
    }
    return wf;
  }
  std::string path(const char* n) const { return (dir_ / n).string(); }

  fs::path dir_;
  std::vector<double> samples_;
  std::vector<nv_waterfall_mark> marks_;
  const nv_waterfall_view view_{0, kSeconds, "test mix.wav", 1, 1797854400, 0, 0};
};

TEST_F(Waterfall, EveryOutlineSurroundsItsSignal) {
  nv_waterfall* wf = make(4096);
  ASSERT_NE(wf, nullptr);
  char err[256];
  ASSERT_EQ(nv_waterfall_write_png(wf, &view_, marks_.data(), 3, path("marked.png").c_str(), err,
                                   sizeof err),
            0)
      << err;
  // The same picture without marks, so that the white outlines cannot pass for signal in the
  // brightness checks below.
  ASSERT_EQ(nv_waterfall_write_png(wf, &view_, nullptr, 0, path("bare.png").c_str(), err,
                                   sizeof err),
            0)
      << err;
  const picture marked(path("marked.png")), bare(path("bare.png"));
  ASSERT_TRUE(marked.ok() && bare.ok());
  for (const nv_waterfall_mark& m : marks_) {
    SCOPED_TRACE(m.label);
    int x0, y0, x1, y1;
    // The box must be asked for with the view the picture was written with, since the pixel
    // positions depend on it.
    ASSERT_EQ(nv_waterfall_box(wf, &view_, &m, &x0, &y0, &x1, &y1), 0);
    // The outline: white on all four sides.
    for (int x = x0; x <= x1; ++x) {
      EXPECT_EQ(marked.at(x, y0), 0xFFFFFFu) << x;
      EXPECT_EQ(marked.at(x, y1), 0xFFFFFFu) << x;
    }
    for (int y = y0; y <= y1; ++y) {
      EXPECT_EQ(marked.at(x0, y), 0xFFFFFFu) << y;
      EXPECT_EQ(marked.at(x1, y), 0xFFFFFFu) << y;
    }
    // The signal lies inside it: in the unmarked picture its lines are far
    // brighter than anything in the same columns before or after it (the
    // other transmissions keep to other frequencies) and, for a single
    // carrier, than the same rows beside it.
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    const double inside = bare.line(x0 + 1, y0 + 1, x1 - 1, y1 - 1);
    // The comparison box has the height of the outline and lies directly above it, or directly
    // below when it would rise over the top of the plot. With y0 = 300 and h = 100 it covers rows
    // 200 to 299.
    const int yo = y0 - h >= NV_WATERFALL_PLOT_Y ? y0 - h : y1 + 1;
    const double other_time = bare.line(x0 + 1, yo, x1 - 1, yo + h - 1);
    // The added 40 sets a floor over a black background, and the factor scales with the noise:
    // beside a brightness of 100 the signal must exceed 200.
    EXPECT_GT(inside, 1.6 * other_time + 40) << inside << " vs " << other_time;
    // Only a narrow outline belongs to a single carrier; PI4 spreads over four tones and is left
    // out. For w = 10 and x1 = 200 the neighbouring columns are 220 to 230.
    if (w < NV_WATERFALL_PLOT_W / 8) {
      const double beside = bare.line(x1 + 2 * w, y0 + 1, x1 + 3 * w, y1 - 1);
      EXPECT_GT(inside, 1.6 * beside + 40) << inside << " vs " << beside;
    }
  }
  nv_waterfall_destroy(wf);
}

TEST_F(Waterfall, SameInputSameBytesWhateverTheBlocks) {
  nv_waterfall* a = make(4096);
  nv_waterfall* b = make(777);
  ASSERT_TRUE(a && b);
  char err[256];
  ASSERT_EQ(nv_waterfall_write_png(a, &view_, marks_.data(), 3, path("a.png").c_str(), err,
                                   sizeof err),
            0);
  ASSERT_EQ(nv_waterfall_write_png(b, &view_, marks_.data(), 3, path("b.png").c_str(), err,
                                   sizeof err),
            0);
  EXPECT_EQ(bytes_of(path("a.png")), bytes_of(path("b.png")));
  // Two missing files would also compare equal, so the size proves that there is a picture.
  EXPECT_GT(bytes_of(path("a.png")).size(), 1000u);
  // Nothing but the picture is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
  nv_waterfall_destroy(a);
  nv_waterfall_destroy(b);
}

TEST_F(Waterfall, WriteFailuresAreReported) {
  nv_waterfall* wf = make(65536);
  ASSERT_NE(wf, nullptr);
  // /dev/full can be opened and fails on writing, while the missing folder already fails on
  // opening.
  for (const std::string& p : {std::string("/dev/full"), path("no/such/dir/x.png")}) {
    char err[256] = "";
    EXPECT_EQ(nv_waterfall_write_png(wf, &view_, marks_.data(), 3, p.c_str(), err, sizeof err),
              -1)
        << p;
    EXPECT_NE(std::string(err), "") << p;
  }
  nv_waterfall_destroy(wf);
}

TEST(WaterfallConfig, RefusesBandsTheRateCannotHold) {
  // A real recording at 12000 Hz reaches up to 6000 Hz.
  const nv_waterfall_config bad[] = {
      {12000, 0, 7000, 8000, 60},   // above half the rate
      {12000, 0, 1500, 1500, 60},   // empty
      {0, 0, 100, 200, 60},         // no rate
      {12000, 0, 100, 200, 0},      // no span
  };
  for (const auto& c : bad) EXPECT_EQ(nv_waterfall_create(&c), nullptr);
  // I/Q at 96000 Hz holds -48000 to 48000 Hz, and a band that takes up exactly this width must be
  // accepted.
  const nv_waterfall_config iq{96000, 1, -48000, 48000, 600};
  nv_waterfall* wf = nv_waterfall_create(&iq);
  EXPECT_NE(wf, nullptr);
  nv_waterfall_destroy(wf);
}

}  // namespace
