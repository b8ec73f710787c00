#include "record/nvwaterfall.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fcntl.h>
#include <png.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/nvbb.h"

#ifndef NV_FONT_FILE
#define NV_FONT_FILE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace {

// Resolution: at most about this many columns over the band and rows over
// a span; bins no finer than half a hertz, frames no longer than 1/64 of a
// span.
constexpr double kMaxCols = 960;
constexpr double kMaxRows = 640;
constexpr double kFinestBin = 0.5;
// Colour scale: dB above the column's noise floor at black and at full red.
constexpr double kFloorDb = 0;
constexpr double kTopDb = 30;
// Median over lower quartile of exponentially distributed power.
constexpr double kQuartileToMedian = 0.69314718055994531 / 0.28768207245178093;

// The smallest 2^a 3^b 5^c not below n.
long smooth_up(long n) {
  for (long m = std::max(1L, n);; ++m) {
    long r = m;
    for (long p : {2L, 3L, 5L})
      while (r % p == 0) r /= p;
    if (r == 1) return m;
  }
}

}  // namespace

struct nv_waterfall {
  nv_waterfall_config cfg{};
  long n = 0;         // frame length, samples
  long hop = 0;       // frame step
  long per_row = 1;   // frames averaged into one row
  long k_lo = 0;      // signed bins kept: k_lo .. k_lo + cols - 1
  long cols = 0;
  nv_planf plan;
  nv_fftw_array<float> in_r;
  nv_fftw_array<fftwf_complex> in_c, out;
  std::vector<float> window;
  std::vector<float> pend_i, pend_q;  // samples not yet consumed by a frame
  std::vector<double> acc;            // the row being summed
  long acc_frames = 0;
  std::deque<std::vector<float>> rows;  // mean power per kept bin
  long first_row = 0;                   // absolute index of rows.front()

  double row_s() const { return static_cast<double>(per_row * hop) / cfg.rate; }
  // Start of absolute row r, s: its frames' centres less half a step.
  double row_t0(long r) const {
    return (static_cast<double>(n - hop) / 2 + static_cast<double>(r * per_row * hop)) / cfg.rate;
  }
  double bin_hz() const { return static_cast<double>(cfg.rate) / static_cast<double>(n); }
  void frame();
};

// Transforms the frame at the head of the pending samples into the row sum.
void nv_waterfall::frame() {
  const bool iq = cfg.iq != 0;
  for (long k = 0; k < n; ++k) {
    if (iq) {
      in_c[k][0] = pend_i[k] * window[k];
      in_c[k][1] = pend_q[k] * window[k];
    } else {
      in_r[k] = pend_i[k] * window[k];
    }
  }
  plan.execute();
  for (long c = 0; c < cols; ++c) {
    long k = k_lo + c;
    if (k < 0) k += n;
    const double re = out[k][0], im = out[k][1];
    acc[c] += re * re + im * im;
  }
  if (++acc_frames == per_row) {
    std::vector<float> row(cols);
    for (long c = 0; c < cols; ++c) row[c] = static_cast<float>(acc[c] / per_row);
    rows.push_back(std::move(row));
    std::fill(acc.begin(), acc.end(), 0.0);
    acc_frames = 0;
  }
}

extern "C" nv_waterfall* nv_waterfall_create(const nv_waterfall_config* c) {
  if (!c || c->rate <= 0 || !(c->span_s > 0) || !std::isfinite(c->f_lo) ||
      !std::isfinite(c->f_hi) || !std::isfinite(c->span_s))
    return nullptr;
  const double nyq = c->rate / 2.0;
  const double lo = std::max(c->f_lo, c->iq ? -nyq : 0.0);
  const double hi = std::min(c->f_hi, nyq);
  if (!(hi > lo)) return nullptr;
  try {
    auto wf = std::make_unique<nv_waterfall>();
    wf->cfg = *c;
    wf->cfg.f_lo = lo;
    wf->cfg.f_hi = hi;
    const double bin = std::max({(hi - lo) / kMaxCols, kFinestBin, 64.0 / c->span_s});
    const double frame_samples = std::min(c->rate / bin, 4.0e6);
    wf->n = 2 * smooth_up(std::max(8L, static_cast<long>(std::ceil(frame_samples / 2))));
    // Frames side by side: the picture's rows are a frame or more long
    // anyway, and overlap would double the transforms for nothing seen.
    wf->hop = wf->n;
    wf->per_row = std::max(1L, std::lround(c->span_s / kMaxRows / (static_cast<double>(wf->hop) /
                                                                 c->rate)));
    wf->k_lo = static_cast<long>(std::floor(lo / wf->bin_hz()));
    const long k_hi = static_cast<long>(std::ceil(hi / wf->bin_hz()));
    wf->cols = std::min(k_hi, c->iq ? wf->n / 2 - 1 : wf->n / 2) - wf->k_lo + 1;
    if (wf->cols < 1) return nullptr;
    wf->window.resize(wf->n);
    for (long k = 0; k < wf->n; ++k)
      wf->window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * k / wf->n));
    wf->acc.assign(wf->cols, 0.0);
    wf->out = nv_fftw_alloc<fftwf_complex>(wf->n);
    if (c->iq)
      wf->in_c = nv_fftw_alloc<fftwf_complex>(wf->n);
    else
      wf->in_r = nv_fftw_alloc<float>(wf->n);
    if (!wf->out || (c->iq ? !wf->in_c : !wf->in_r)) return nullptr;
    const int len = static_cast<int>(wf->n);
    nv_waterfall* w = wf.get();
    wf->plan = nv_make_plan([&] {
      return c->iq ? fftwf_plan_dft_1d(len, w->in_c.get(), w->out.get(), FFTW_FORWARD,
                                       FFTW_ESTIMATE)
                   : fftwf_plan_dft_r2c_1d(len, w->in_r.get(), w->out.get(), FFTW_ESTIMATE);
    });
    if (!wf->plan) return nullptr;
    return wf.release();
  } catch (...) {
    return nullptr;
  }
}

extern "C" int nv_waterfall_push(nv_waterfall* wf, const double* i, const double* q, long count) {
  if (!wf || count < 0 || (count > 0 && !i) || (wf->cfg.iq && count > 0 && !q)) return -1;
  try {
    long at = 0;
    while (at < count) {
      // Fill up to one frame, transform, keep the overlap.
      const long take = std::min(count - at, wf->n - static_cast<long>(wf->pend_i.size()));
      wf->pend_i.insert(wf->pend_i.end(), i + at, i + at + take);
      if (wf->cfg.iq) wf->pend_q.insert(wf->pend_q.end(), q + at, q + at + take);
      at += take;
      if (static_cast<long>(wf->pend_i.size()) == wf->n) {
        wf->frame();
        wf->pend_i.erase(wf->pend_i.begin(), wf->pend_i.begin() + wf->hop);
        if (wf->cfg.iq) wf->pend_q.erase(wf->pend_q.begin(), wf->pend_q.begin() + wf->hop);
      }
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" void nv_waterfall_forget(nv_waterfall* wf, double before_s) {
  if (!wf) return;
  while (!wf->rows.empty() && wf->row_t0(wf->first_row) + wf->row_s() <= before_s) {
    wf->rows.pop_front();
    ++wf->first_row;
  }
}

namespace {

struct rgb {
  unsigned char r, g, b;
};

// Colour of a level 0 .. 1 (floor .. top of the scale); never pure white,
// which only the spot outlines use.
rgb palette(double v) {
  static const double kAt[] = {0, 0.15, 0.32, 0.5, 0.68, 0.84, 1};
  static const rgb kColour[] = {{0, 0, 0},     {10, 20, 130},  {0, 110, 220}, {0, 200, 170},
                                {235, 230, 0}, {255, 120, 0}, {230, 0, 0}};
  v = std::clamp(v, 0.0, 1.0);
  int k = 0;
  while (k < 5 && v > kAt[k + 1]) ++k;
  const double u = (v - kAt[k]) / (kAt[k + 1] - kAt[k]);
  const auto mix = [&](unsigned char a, unsigned char b) {
    return static_cast<unsigned char>(std::lround(a + (b - a) * u));
  };
  return {mix(kColour[k].r, kColour[k + 1].r), mix(kColour[k].g, kColour[k + 1].g),
          mix(kColour[k].b, kColour[k + 1].b)};
}

// Where times and frequencies fall in the picture.
struct frame_map {
  double from, to, f_lo, f_hi;
  double x(double f) const {
    return NV_WATERFALL_PLOT_X + (f - f_lo) / (f_hi - f_lo) * NV_WATERFALL_PLOT_W;
  }
  double y(double t) const {
    return NV_WATERFALL_PLOT_Y + (t - from) / (to - from) * NV_WATERFALL_PLOT_H;
  }
};

bool valid_view(const nv_waterfall_view* v) {
  return v && std::isfinite(v->from_s) && std::isfinite(v->to_s) && v->to_s > v->from_s;
}

frame_map map_of(const nv_waterfall* wf, const nv_waterfall_view* v) {
  return {v->from_s, v->to_s, wf->cfg.f_lo, wf->cfg.f_hi};
}

// Paints the spectrogram into the plot area of a 32-bit image.
void paint_spectrogram(const nv_waterfall* wf, const nv_waterfall_view* v, unsigned char* data,
                       int stride) {
  const frame_map m = map_of(wf, v);
  const long nrows = static_cast<long>(wf->rows.size());
  const long rlo = wf->first_row, rhi = wf->first_row + nrows;  // absolute, half-open
  // Rows each pixel line covers (at least the one under its centre).
  std::vector<long> ya(NV_WATERFALL_PLOT_H), yb(NV_WATERFALL_PLOT_H);
  const double row_s = wf->row_s(), t_base = wf->row_t0(0);
  for (int y = 0; y < NV_WATERFALL_PLOT_H; ++y) {
    const double t0 = m.from + (m.to - m.from) * y / NV_WATERFALL_PLOT_H;
    const double t1 = m.from + (m.to - m.from) * (y + 1) / NV_WATERFALL_PLOT_H;
    const double tc = (t0 + t1) / 2;
    long a = static_cast<long>(std::floor((tc - t_base) / row_s));
    long b = a + 1;
    a = std::min(a, static_cast<long>(std::ceil((t0 - t_base) / row_s)));
    b = std::max(b, static_cast<long>(std::ceil((t1 - t_base) / row_s)));
    ya[y] = std::max(a, rlo);
    yb[y] = std::min(b, rhi);
  }
  // Bins each pixel column covers.
  const double bin = wf->bin_hz();
  std::vector<long> xa(NV_WATERFALL_PLOT_W), xb(NV_WATERFALL_PLOT_W);
  for (int x = 0; x < NV_WATERFALL_PLOT_W; ++x) {
    const double f0 = m.f_lo + (m.f_hi - m.f_lo) * x / NV_WATERFALL_PLOT_W;
    const double f1 = m.f_lo + (m.f_hi - m.f_lo) * (x + 1) / NV_WATERFALL_PLOT_W;
    const long a = std::lround(f0 / bin), b = std::max(a + 1, std::lround(f1 / bin));
    xa[x] = std::max(a - wf->k_lo, 0L);
    xb[x] = std::min(b - wf->k_lo, wf->cols);
  }
  // Noise floor per column: the median of noise alone, estimated from the
  // column's lower quartile over the rows shown (x ln 2 / ln 4/3 for
  // noise power), so that a beacon keyed for up to half the time does not
  // lift the floor of its own column.
  long ra = rhi, rb = rlo;
  for (int y = 0; y < NV_WATERFALL_PLOT_H; ++y)
    if (ya[y] < yb[y]) {
      ra = std::min(ra, ya[y]);
      rb = std::max(rb, yb[y]);
    }
  std::vector<float> floor_db(wf->cols, 0.0f);
  std::vector<float> col;
  for (long c = 0; c < wf->cols && ra < rb; ++c) {
    col.clear();
    for (long r = ra; r < rb; ++r) col.push_back(wf->rows[r - rlo][c]);
    const std::size_t q = col.size() / 4;
    std::nth_element(col.begin(), col.begin() + q, col.end());
    floor_db[c] = static_cast<float>(10 * std::log10(std::max(col[q] * kQuartileToMedian, 1e-30)));
  }
  // Levels above the floor, dB, of the rows shown; then the colours of 256
  // steps of the scale.
  const long nr = std::max(rb - ra, 0L);
  std::vector<float> db(static_cast<std::size_t>(nr * wf->cols));
  for (long r = 0; r < nr; ++r) {
    const std::vector<float>& row = wf->rows[r + ra - rlo];
    for (long c = 0; c < wf->cols; ++c)
      db[r * wf->cols + c] =
          static_cast<float>(10 * std::log10(std::max(row[c], 1e-30f))) - floor_db[c];
  }
  rgb lut[256];
  for (int k = 0; k < 256; ++k) lut[k] = palette(k / 255.0);
  const float scale = static_cast<float>(255 / (kTopDb - kFloorDb));
  for (int y = 0; y < NV_WATERFALL_PLOT_H; ++y) {
    unsigned char* line = data + static_cast<long>(NV_WATERFALL_PLOT_Y + y) * stride;
    for (int x = 0; x < NV_WATERFALL_PLOT_W; ++x) {
      rgb px{40, 40, 40};  // no samples here
      if (ya[y] < yb[y] && xa[x] < xb[x]) {
        float best = -1e30f;
        for (long r = ya[y]; r < yb[y]; ++r) {
          const float* d = &db[(r - ra) * wf->cols];
          for (long c = xa[x]; c < xb[x]; ++c) best = std::max(best, d[c]);
        }
        const float level = (best - static_cast<float>(kFloorDb)) * scale;
        px = lut[level <= 0 ? 0 : level >= 255 ? 255 : static_cast<int>(level + 0.5f)];
      }
      unsigned char* p = line + 4 * (NV_WATERFALL_PLOT_X + x);
      p[0] = px.b;  // CAIRO_FORMAT_RGB24, little-endian words
      p[1] = px.g;
      p[2] = px.r;
      p[3] = 255;
    }
  }
}

// The font: DejaVu Sans from its file, so that the text does not depend on
// the machine's font configuration; the toy face when the file is missing.
FT_Library g_ft = nullptr;
std::once_flag g_ft_once;
const cairo_user_data_key_t kFaceKey{};

cairo_font_face_t* make_font() {
  std::call_once(g_ft_once, [] {
    if (FT_Init_FreeType(&g_ft) != 0) g_ft = nullptr;
  });
  FT_Face face = nullptr;
  if (g_ft && FT_New_Face(g_ft, NV_FONT_FILE, 0, &face) == 0) {
    cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_font_face_set_user_data(ff, &kFaceKey, face, [](void* p) {
          FT_Done_Face(static_cast<FT_Face>(p));
        }) == CAIRO_STATUS_SUCCESS)
      return ff;
    cairo_font_face_destroy(ff);
    FT_Done_Face(face);
  }
  return cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                    CAIRO_FONT_WEIGHT_NORMAL);
}

void text_at(cairo_t* cr, double x, double y, const char* s, double align) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s, &e);
  cairo_move_to(cr, std::round(x - align * e.x_advance), std::round(y));
  cairo_show_text(cr, s);
}

// A step of 1, 2 or 5 times a power of ten (or of the listed times) giving
// about `want` ticks over `range`.
double nice_step(double range, double want) {
  const double raw = range / want;
  const double p = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

double time_step(double range) {
  static const double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
  for (double s : kSteps)
    if (range / s <= 10) return s;
  return nice_step(range, 8);
}

void draw_axes(cairo_t* cr, const nv_waterfall* wf, const nv_waterfall_view* v) {
  const frame_map m = map_of(wf, v);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, NV_WATERFALL_PLOT_X - 0.5, NV_WATERFALL_PLOT_Y - 0.5,
                  NV_WATERFALL_PLOT_W + 1, NV_WATERFALL_PLOT_H + 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12);
  // Time: round UTC times when the start is known, else seconds.
  const double ts = time_step(m.to - m.from);
  const double base = v->start_known ? v->start : 0;
  for (double t = std::ceil((base + m.from) / ts - 1e-9) * ts; t - base <= m.to + 1e-9; t += ts) {
    const double y = std::round(m.y(t - base)) + 0.5;
    cairo_move_to(cr, NV_WATERFALL_PLOT_X - 6, y);
    cairo_line_to(cr, NV_WATERFALL_PLOT_X, y);
    cairo_stroke(cr);
    char s[32];
    if (v->start_known) {
      const long d = static_cast<long>(std::fmod(std::floor(t + 0.5), 86400.0));
      std::snprintf(s, sizeof s, "%02ld:%02ld:%02ld", d / 3600, d / 60 % 60, d % 60);
    } else {
      std::snprintf(s, sizeof s, "%g s", t);
    }
    text_at(cr, NV_WATERFALL_PLOT_X - 9, y + 4, s, 1);
  }
  text_at(cr, 8, NV_WATERFALL_PLOT_Y - 8, v->start_known ? "UTC" : "time", 0);
  // Frequency: Hz of the band, or kHz of RF.
  const double fs = nice_step(m.f_hi - m.f_lo, 8);
  const double off = v->dial_known ? v->dial : 0;
  const int decimals = v->dial_known ? std::max(0, static_cast<int>(-std::floor(std::log10(fs / 1000) + 1e-9))) : 0;
  for (double f = std::ceil((off + m.f_lo) / fs - 1e-9) * fs; f - off <= m.f_hi + 1e-9; f += fs) {
    const double x = std::round(m.x(f - off)) + 0.5;
    const double yb = NV_WATERFALL_PLOT_Y + NV_WATERFALL_PLOT_H;
    cairo_move_to(cr, x, yb);
    cairo_line_to(cr, x, yb + 6);
    cairo_stroke(cr);
    char s[40];
    if (v->dial_known)
      std::snprintf(s, sizeof s, "%.*f", decimals, f / 1000);
    else
      std::snprintf(s, sizeof s, "%.0f", f);
    text_at(cr, x, yb + 20, s, 0.5);
  }
  const char* what = v->dial_known ? "RF, kHz"
                     : wf->cfg.iq  ? "Offset from the capture centre, Hz"
                                   : "Audio frequency, Hz";
  text_at(cr, NV_WATERFALL_PLOT_X + NV_WATERFALL_PLOT_W / 2.0, NV_WATERFALL_HEIGHT - 14, what, 0.5);
}

// Title and the colour scale in the top margin.
void draw_header(cairo_t* cr, const nv_waterfall_view* v) {
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  cairo_set_font_size(cr, 13);
  if (v->title) text_at(cr, NV_WATERFALL_PLOT_X, 22, v->title, 0);
  const int x0 = NV_WATERFALL_PLOT_X + NV_WATERFALL_PLOT_W - 200, w = 200, y0 = 10, h = 10;
  for (int x = 0; x < w; ++x) {
    const rgb c = palette(static_cast<double>(x) / (w - 1));
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    cairo_rectangle(cr, x0 + x, y0, 1, h);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_set_font_size(cr, 11);
  for (int db = 0; db <= 30; db += 10) {
    char s[16];
    std::snprintf(s, sizeof s, "%d", db);
    text_at(cr, x0 + (w - 1) * (db - kFloorDb) / (kTopDb - kFloorDb), y0 + h + 12, s, 0.5);
  }
  text_at(cr, x0 - 8, y0 + h, "dB above noise", 1);
}

void draw_marks(cairo_t* cr, const nv_waterfall* wf, const nv_waterfall_view* v,
                const nv_waterfall_mark* marks, int count) {
  cairo_save(cr);
  cairo_rectangle(cr, NV_WATERFALL_PLOT_X, NV_WATERFALL_PLOT_Y, NV_WATERFALL_PLOT_W,
                  NV_WATERFALL_PLOT_H);
  cairo_clip(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  std::vector<int> boxes;
  for (int k = 0; k < count; ++k) {
    int x0, y0, x1, y1;
    if (nv_waterfall_box(wf, v, &marks[k], &x0, &y0, &x1, &y1) != 0) continue;
    boxes.insert(boxes.end(), {k, x0, y0, x1, y1});
    cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0, y1 - y0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 3);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  // Labels after all outlines, beside the box's top, on a dark ground.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_font_size(cr, 12);
  for (std::size_t b = 0; b < boxes.size(); b += 5) {
    const nv_waterfall_mark& mk = marks[boxes[b]];
    const int x0 = boxes[b + 1], y0 = boxes[b + 2], x1 = boxes[b + 3];
    char label[sizeof mk.label + 1];
    std::snprintf(label, sizeof label, "%.*s", static_cast<int>(sizeof mk.label), mk.label);
    cairo_text_extents_t e;
    cairo_text_extents(cr, label, &e);
    double x = x1 + 5;
    if (x + e.x_advance > NV_WATERFALL_PLOT_X + NV_WATERFALL_PLOT_W) x = x0 - 5 - e.x_advance;
    const double y = std::max(y0 + 12.0, NV_WATERFALL_PLOT_Y + 13.0);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_rectangle(cr, std::round(x) - 2, std::round(y) - 11, std::ceil(e.x_advance) + 4, 15);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 0.85);
    text_at(cr, x, y, label, 0);
  }
  cairo_restore(cr);
}

// Encodes the picture as an 8-bit RGB PNG into `f` with the fastest zlib
// level and the Sub filter: a noisy spectrogram compresses little more at
// higher levels, which would cost more than drawing it. The bytes depend
// on the pixels only (no time or text chunks). 0, or an errno value.
struct png_out {
  FILE* f;
  int err;  // errno of the first failed write
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t n) {
  png_out* o = static_cast<png_out*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, n, o->f) != n) {
    o->err = errno ? errno : EIO;
    png_error(png, "write");
  }
}

void png_flush_bytes(png_structp) {}

// libpng's messages stay quiet: the caller says what failed.
void png_quiet_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void png_quiet_warning(png_structp, png_const_charp) {}

int write_png_file(cairo_surface_t* s, FILE* f) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error,
                                            png_quiet_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return ENOMEM;
  }
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::vector<unsigned char> row(static_cast<std::size_t>(3 * w));
  png_out out{f, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return out.err ? out.err : EIO;
  }
  png_set_write_fn(png, &out, png_write_bytes, png_flush_bytes);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    const unsigned char* px = data + static_cast<long>(y) * stride;
    for (int x = 0; x < w; ++x) {  // RGB24 words: blue, green, red, unused
      row[3 * x] = px[4 * x + 2];
      row[3 * x + 1] = px[4 * x + 1];
      row[3 * x + 2] = px[4 * x];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.err;
}

// Writes the surface to `path` (see the header); false with the reason.
bool save_png(cairo_surface_t* s, const char* path, std::string* why) {
  struct stat st{};
  const bool direct = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
  const std::string tmp = direct ? std::string(path)
                                 : std::string(path) + ".tmp" + std::to_string(getpid());
  FILE* f = nullptr;
  if (direct) {
    f = std::fopen(path, "wb");
  } else {
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 && !(f = fdopen(fd, "wb"))) close(fd);
  }
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  int err = write_png_file(s, f);
  if (std::fflush(f) != 0 && !err) err = errno;
  if (std::ferror(f) && !err) err = EIO;
  if (!direct && !err && fsync(fileno(f)) != 0) err = errno;
  if (std::fclose(f) != 0 && !err) err = errno;
  if (!err && !direct && std::rename(tmp.c_str(), path) != 0) err = errno;
  if (err) {
    if (!direct) unlink(tmp.c_str());
    *why = std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int nv_waterfall_box(const nv_waterfall* wf, const nv_waterfall_view* v,
                                const nv_waterfall_mark* mk, int* x0, int* y0, int* x1, int* y1) {
  if (!wf || !valid_view(v) || !mk) return -1;
  const frame_map m = map_of(wf, v);
  double a = m.x(mk->f_lo), b = m.x(mk->f_hi), c = m.y(mk->t0_s), d = m.y(mk->t1_s);
  if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d))) return -1;
  // At least 7 x 5 pixels, so that a narrow carrier's box stays visible.
  const auto widen = [](double* lo, double* hi, double least) {
    if (*hi - *lo < least) {
      const double mid = (*lo + *hi) / 2;
      *lo = mid - least / 2;
      *hi = mid + least / 2;
    }
  };
  widen(&a, &b, 7);
  widen(&c, &d, 5);
  const double px0 = NV_WATERFALL_PLOT_X, px1 = NV_WATERFALL_PLOT_X + NV_WATERFALL_PLOT_W - 1;
  const double py0 = NV_WATERFALL_PLOT_Y, py1 = NV_WATERFALL_PLOT_Y + NV_WATERFALL_PLOT_H - 1;
  if (b < px0 || a > px1 + 1 || d < py0 || c > py1 + 1) return -1;
  *x0 = static_cast<int>(std::clamp(std::floor(a), px0, px1));
  *x1 = static_cast<int>(std::clamp(std::ceil(b) - 1, px0, px1));
  *y0 = static_cast<int>(std::clamp(std::floor(c), py0, py1));
  *y1 = static_cast<int>(std::clamp(std::ceil(d) - 1, py0, py1));
  return 0;
}

extern "C" int nv_waterfall_write_png(const nv_waterfall* wf, const nv_waterfall_view* v,
                                      const nv_waterfall_mark* marks, int count, const char* path,
                                      char* err, size_t cap) {
  std::string why = "invalid arguments";
  bool ok = false;
  if (wf && valid_view(v) && path && count >= 0 && (count == 0 || marks)) {
    cairo_surface_t* s =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, NV_WATERFALL_WIDTH, NV_WATERFALL_HEIGHT);
    cairo_t* cr = cairo_create(s);
    cairo_font_face_t* font = nullptr;
    try {
      if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
      cairo_set_source_rgb(cr, 0.09, 0.09, 0.11);
      cairo_paint(cr);
      cairo_surface_flush(s);
      paint_spectrogram(wf, v, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
      cairo_surface_mark_dirty(s);
      font = make_font();
      cairo_set_font_face(cr, font);
      cairo_font_options_t* fo = cairo_font_options_create();
      cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
      cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
      cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
      cairo_set_font_options(cr, fo);
      cairo_font_options_destroy(fo);
      draw_header(cr, v);
      draw_axes(cr, wf, v);
      draw_marks(cr, wf, v, marks, count);
      cairo_surface_flush(s);
      if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
      ok = save_png(s, path, &why);
    } catch (...) {
      why = "out of memory";
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    if (font) cairo_font_face_destroy(font);
  }
  if (!ok && cap) std::snprintf(err, cap, "%s", why.c_str());
  return ok ? 0 : -1;
}

extern "C" void nv_waterfall_destroy(nv_waterfall* wf) {
  delete wf;
}
