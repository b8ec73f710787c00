/*
 * Renders transmissions in two passes. nvs_write checks its input and sums the signals into arrays
 * of doubles through add_tx; write_file then has write_samples add the noise and encode the result
 * block by block. Levels hang on noise_sigma: nvs_amplitude scales the carriers against the same
 * deviation the writer uses for noise, so the two must change together. header, nvs_file_bytes and
 * write_samples likewise have to agree on the file's size. nvs_spot_line needs no rendering, but
 * outside PI4 it refuses what nvs_chips cannot encode. No state survives a call.
 */
#include "synth/nvsynth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/nvcall.h"
#include "nolva/nolva.h"
#include "opera/nvcenc.h"
#include "pi4/pi4dec.h"
#include "synth/nvsrng.h"
#include "synth/ooksynth.h"
#include "synth/outfile.h"
#include "synth/pi4synth.h"

namespace {

constexpr double kPi4Symbol = 1.0 / 6.0;  // s
constexpr int kPi4Symbols = 146;
constexpr double kPi4ToneToCarrier = 117.1875;
constexpr double kPi4TopTone = 3 * 234.375;
// The longest frame, NOLVA-L; the chip buffers on the stack are sized by it.
constexpr int kMaxChips = 321;
// The stop flag is polled once per block, so this also sets how quickly a write can be abandoned.
constexpr int kBlockFrames = 65536;

bool ook_family(int family) {
  return family == NVS_OPERA || family == NVS_NOLVA_S || family == NVS_NOLVA_L;
}

// NOLVA ignores tx.mode and has 0.128 s chips; OPERA mode 4 gives 1.024 s.
double chip_seconds(const nvs_tx& tx) { return 0.256 * (tx.family == NVS_OPERA ? tx.mode : 0.5); }

bool format_ok(const nvs_format& f) {
  // Written as a negated <= so that a NaN noise level is refused too.
  if (f.rate < 1 || f.frames < 1 || !(std::fabs(f.noise_dbfs) <= 1000)) return false;
  if (f.iq) {
    if (f.channels != 2) return false;
    // Float samples pass only for I/Q at 32 bits; audio with is_float set is refused below.
    if (f.is_float) return f.bits == 32;
  } else if (f.channels < 1 || f.channels > 65535 || f.is_float) {
    return false;
  }
  return f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
}

// Values that place a transmission: a NaN or an infinity would put its
// samples nowhere (or everywhere), and sample indices must stay countable.
bool tx_ok(const nvs_tx& t) {
  const auto within = [](double v, double limit) { return std::fabs(v) <= limit; };  // NaN: no
  return within(t.start, 1e9) && within(t.freq, 1e9) && within(t.drift, 1e6) &&
         within(t.snr, 300) && std::isfinite(t.phase) &&
         (t.family != NVS_OPERA || (t.mode > 0 && t.mode <= 32));
}

// Amplitude ratio, hence 20 and not 10: -20 dB gives 0.1 of full scale.
double noise_sigma(const nvs_format& f) { return std::pow(10.0, f.noise_dbfs / 20.0); }

// Seed of channel c's noise; channel 0 uses the seed itself.
std::uint64_t channel_seed(std::uint64_t seed, int c) {
  // Channel 0 of a multichannel file therefore has the mono file's noise sequence, scaled by
  // sqrt(channels).
  if (c == 0) return seed;
  nvs_rng::splitmix m{seed ^ (0xD1B54A32D192ED03ull * static_cast<std::uint64_t>(c))};
  return m.next();
}

// Adds one transmission to the signal arrays (q empty for audio).
int add_tx(const nvs_tx& tx, const nvs_format& f, std::vector<double>& x, std::vector<double>& q) {
  const double amp = nvs_amplitude(&tx, &f);
  if (tx.family == NVS_PI4) {
    char text[9];
    // Pads or cuts to exactly eight characters: "AB" becomes "AB" and six spaces.
    std::snprintf(text, sizeof text, "%-8.8s", tx.message);
    pi4synth_tx p;
    p.text = text;
    p.start = tx.start;
    // The synthesiser takes tone 0, not the reported carrier: 800 Hz becomes 682.8125 Hz.
    p.f0 = tx.freq - kPi4ToneToCarrier;
    p.amplitude = amp;
    p.phase = tx.phase;
    p.drift = tx.drift;
    if (f.iq)
      pi4synth_add_iq(x, q, f.rate, p);
    else
      pi4synth_add_real(x, f.rate, p);
    return 0;
  }
  unsigned char chips[kMaxChips];
  const int n = nvs_chips(&tx, chips);
  // An unknown family ends here as well, since nvs_chips returns -1 for it.
  if (n <= 0) return -1;
  ook_signal s;
  // Borrowed from this stack frame, which outlives the ook_add call below.
  s.pattern = chips;
  s.nchips = n;
  s.chip = chip_seconds(tx);
  s.start = tx.start;
  s.freq = tx.freq;
  s.drift = tx.drift;
  s.amplitude = amp;
  s.phase = tx.phase;
  if (f.iq)
    ook_add_iq(x, q, f.rate, s);
  else
    ook_add_real(x, f.rate, s);
  return 0;
}

// Writes the low n bytes of v, lowest first. Negative samples arrive as two's complement, so -1 in
// 24 bits becomes FF FF FF.
void put_le(unsigned char* p, std::uint64_t v, int n) {
  for (int k = 0; k < n; ++k) p[k] = static_cast<unsigned char>((v >> (8 * k)) & 0xFF);
}

std::uint64_t data_bytes(const nvs_format& f) {
  // Each factor is widened before multiplying, so the product is not formed in int.
  return static_cast<std::uint64_t>(f.frames) * static_cast<std::uint64_t>(f.channels) *
         static_cast<std::uint64_t>(f.bits / 8);
}

// The header: RIFF with a 16-byte "fmt " chunk, or RF64 with a "ds64" chunk
// in front of it. Returns its length.
int header(const nvs_format& f, unsigned char* h) {
  const std::uint64_t data = data_bytes(f), pad = data & 1;
  const int tag = f.is_float ? 3 : 1;
  const int align = f.channels * f.bits / 8;
  int at = 12;
  std::memcpy(h + 8, "WAVE", 4);
  if (f.rf64) {
    std::memcpy(h, "RF64", 4);
    put_le(h + 4, 0xFFFFFFFFu, 4);
    std::memcpy(h + 12, "ds64", 4);
    put_le(h + 16, 28, 4);
    // The whole file less the first 8 bytes: 80 - 8 = 72, plus data and pad.
    put_le(h + 20, 4 + 36 + 24 + 8 + data + pad, 8);  // RIFF size
    put_le(h + 28, data, 8);
    put_le(h + 36, static_cast<std::uint64_t>(f.frames), 8);
    put_le(h + 44, 0, 4);
    at = 48;
  } else {
    std::memcpy(h, "RIFF", 4);
    // The same rule for the short header, 44 - 8 = 36. nvs_write has already made sure that the
    // sum fits in 32 bits.
    put_le(h + 4, 36 + data + pad, 4);
  }
  std::memcpy(h + at, "fmt ", 4);
  put_le(h + at + 4, 16, 4);
  put_le(h + at + 8, static_cast<std::uint64_t>(tag), 2);
  put_le(h + at + 10, static_cast<std::uint64_t>(f.channels), 2);
  put_le(h + at + 12, static_cast<std::uint64_t>(f.rate), 4);
  put_le(h + at + 16, static_cast<std::uint64_t>(f.rate) * static_cast<std::uint64_t>(align), 4);
  put_le(h + at + 20, static_cast<std::uint64_t>(align), 2);
  put_le(h + at + 22, static_cast<std::uint64_t>(f.bits), 2);
  std::memcpy(h + at + 24, "data", 4);
  // The data size leaves out the pad byte. In RF64 the field is all ones and the real size stands
  // in ds64.
  put_le(h + at + 28, f.rf64 ? 0xFFFFFFFFu : data, 4);
  return at + 32;
}

// One sample in the file's coding; counts integer samples cut at full scale.
void encode(double v, const nvs_format& f, unsigned char* p, std::int64_t& clipped) {
  // Float samples are stored unclipped and never raise the count.
  if (f.is_float) {
    const float x = static_cast<float>(v);
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    put_le(p, u, 4);
    return;
  }
  const double full = std::ldexp(1.0, f.bits - 1);
  // Rounding comes before the range test, so a value that rounds up to full scale counts as cut.
  // With 16 bits, 1.0 gives 32768 and is stored as 32767, while -1.0 fits exactly as -32768.
  double c = std::nearbyint(v * full);
  if (!(c >= -full)) {  // also NaN
    c = -full;
    ++clipped;
  } else if (c > full - 1) {
    c = full - 1;
    ++clipped;
  }
  const auto i = static_cast<std::int64_t>(c);
  // 8-bit samples are stored unsigned around 128: silence is 128, and 0.5 gives 64 + 128 = 192.
  if (f.bits == 8)
    p[0] = static_cast<unsigned char>(i + 128);
  else
    put_le(p, static_cast<std::uint64_t>(i), f.bits / 8);
}

// Set by the samples writer when the stop flag ends it.
struct stopped {};

// Writes header and samples to `fp`; the noise is drawn while writing, block
// by block. False when a write fails (errno tells why); throws `stopped`.
bool write_samples(std::FILE* fp, const nvs_format& f, const std::vector<double>& x,
                   const std::vector<double>& q, std::int64_t& clipped,
                   const volatile sig_atomic_t* stop) {
  unsigned char h[80];
  const int hl = header(f, h);
  if (std::fwrite(h, 1, static_cast<size_t>(hl), fp) != static_cast<size_t>(hl)) return false;
  const int width = f.bits / 8, chans = f.channels;
  const double sigma = f.noise ? noise_sigma(f) : 0.0;
  // Averaging independent channels divides the noise by sqrt(channels). With four channels each
  // gets 2 sigma, and their mean is back at sigma.
  const double sigma_ch = f.iq ? sigma : sigma * std::sqrt(static_cast<double>(chans));
  std::vector<nvs_rng::gauss> g;
  // The generators live across blocks, so the block size does not affect the noise. I/Q uses a
  // single generator for both components.
  for (int c = 0; c < (f.iq ? 1 : chans); ++c) g.emplace_back(channel_seed(f.seed, c));
  std::vector<unsigned char> buf(static_cast<size_t>(kBlockFrames) * chans * width);
  for (std::int64_t n0 = 0; n0 < f.frames; n0 += kBlockFrames) {
    if (stop && *stop) throw stopped{};
    const std::int64_t n1 = std::min<std::int64_t>(f.frames, n0 + kBlockFrames);
    unsigned char* p = buf.data();
    for (std::int64_t n = n0; n < n1; ++n) {
      if (f.iq) {
        const double vi = x[n] + (f.noise ? sigma * g[0].next() : 0.0);
        const double vq = q[n] + (f.noise ? sigma * g[0].next() : 0.0);
        encode(vi, f, p, clipped);
        encode(vq, f, p + width, clipped);
        p += 2 * width;
        continue;
      }
      for (int c = 0; c < chans; ++c, p += width)
        encode(x[n] + (f.noise ? sigma_ch * g[c].next() : 0.0), f, p, clipped);
    }
    const size_t len = static_cast<size_t>(p - buf.data());
    if (std::fwrite(buf.data(), 1, len, fp) != len) return false;
  }
  // An odd data size gets one zero byte, as with three frames of 8-bit mono; header counts it in
  // the RIFF size.
  return !(data_bytes(f) & 1) || std::fputc(0, fp) != EOF;
}

// The file at `path` through a temporary name (or in place). A cause.
int write_file(const char* path, const nvs_format& f, const std::vector<double>& x,
               const std::vector<double>& q, nvs_report& r) {
  nvs_out::file out;
  if (out.open(path) != 0) {
    r.os_error = out.error();
    return NVS_WRITE_FAILED;
  }
  try {
    // Cleared so that an old errno is not reported for this write; if the failure sets none, EIO
    // stands in.
    errno = 0;
    if (!write_samples(out.get(), f, x, q, r.clipped, r.stop)) {
      r.os_error = errno ? errno : EIO;
      return NVS_WRITE_FAILED;
    }
  } catch (const stopped&) {
    // Leaves without commit(), so a temporary file is not renamed over the target.
    return NVS_STOPPED;
  }
  if (out.commit() != 0) {
    r.os_error = out.error();
    return NVS_WRITE_FAILED;
  }
  return NVS_WRITTEN;
}

// The printable PI4 message as zintad prints it: characters outside the
// alphabet (lower case included) become spaces, trailing spaces go, leading
// ones become '_'.
void pi4_printable(const char* message, char* out) {
  // `out` needs 9 bytes. A blank message gives an empty string, and " AB " gives "_AB".
  char m[9];
  size_t len = 0;
  // Stops at the terminator, so m holds no null before its end; strchr would count a null as part
  // of the alphabet.
  for (; len < 8 && message[len]; ++len) m[len] = message[len];
  for (; len < 8; ++len) m[len] = ' ';
  m[8] = '\0';
  for (int k = 0; k < 8; ++k)
    if (!std::strchr(PI4_ALPHABET, m[k])) m[k] = ' ';
  int end = 8;
  while (end > 0 && m[end - 1] == ' ') --end;
  int k = 0;
  for (; k < end && m[k] == ' '; ++k) out[k] = '_';
  for (; k < end; ++k) out[k] = m[k];
  out[end] = '\0';
}

}  // namespace

extern "C" int nvs_chips(const nvs_tx* tx, unsigned char* chips) {
  if (!tx || !chips) return -1;
  switch (tx->family) {
    case NVS_OPERA:
      return nvc_encode(tx->message, chips, nullptr) == 0 ? NVC_CHIPS : -1;
    case NVS_NOLVA_S:
    case NVS_NOLVA_L: {
      const int type = tx->family == NVS_NOLVA_S ? NV_NOLVA_S : NV_NOLVA_L;
      if (nv_encode(type, tx->message, tx->locator, chips) != 0) return -1;
      // Two chips per coded bit plus the leading ON chip.
      return 2 * nv_ncoded(type) + 1;
    }
    case NVS_PI4:
      return 0;
    default:
      return -1;
  }
}

extern "C" double nvs_duration(const nvs_tx* tx) {
  if (tx->family == NVS_PI4) return kPi4Symbols * kPi4Symbol;
  // 239 chips of 0.128 s last 30.592 s, 321 last 41.088 s.
  return (tx->family == NVS_NOLVA_L ? 321 : 239) * chip_seconds(*tx);
}

extern "C" void nvs_band(const nvs_tx* tx, double* low, double* high) {
  // freq holds at mid-transmission, so drift moves the carrier by half the duration's worth to
  // either side, whatever its sign.
  const double swing = std::fabs(tx->drift) * 0.5 * nvs_duration(tx);
  double lo = tx->freq, hi = tx->freq;
  if (tx->family == NVS_PI4) {
    lo -= kPi4ToneToCarrier;
    // Counts from the lowered `lo`: a PI4 carrier at 800 Hz spans 682.8125 to 1385.9375 Hz before
    // drift.
    hi = lo + kPi4TopTone;
  }
  *low = lo - swing;
  *high = hi + swing;
}

extern "C" double nvs_amplitude(const nvs_tx* tx, const nvs_format* fmt) {
  double snr = tx->snr;
  if (ook_family(tx->family) && !fmt->snr_on) {
    // Frame average -> power while ON: every frame keys half its chips ON
    // plus chip 0 (120 of 239, 161 of 321).
    const double n = tx->family == NVS_NOLVA_L ? 321.0 : 239.0;
    // Adds about 2.99 dB for 239 chips and 3.00 dB for 321.
    snr += 10.0 * std::log10(n / ((n + 1) / 2));
  }
  // fmt->noise is not consulted, so a recording without noise keeps the same signal level.
  const double sigma = noise_sigma(*fmt);
  return fmt->iq ? ook_amplitude_iq(snr, sigma, fmt->rate) : ook_amplitude_real(snr, sigma, fmt->rate);
}

extern "C" uint64_t nvs_file_bytes(const nvs_format* fmt) {
  const std::uint64_t data = data_bytes(*fmt);
  return (fmt->rf64 ? 80 : 44) + data + (data & 1);
}

extern "C" int nvs_write(const char* path, const nvs_format* fmt, const nvs_tx* tx, int count,
                         nvs_report* report) {
  nvs_report r{};
  // Taken over first, because *report is overwritten as a whole at the end.
  if (report) r.stop = report->stop;
  r.cause = NVS_BAD_INPUT;
  // The order matters: format_ok comes before the size arithmetic, and the null test on tx before
  // all_of reads it. A count of 0 is valid and gives noise alone or silence.
  if (path && fmt && format_ok(*fmt) && count >= 0 && (count == 0 || tx) &&
      (fmt->rf64 || nvs_file_bytes(fmt) - 8 <= 0xFFFFFFFFull) &&
      std::all_of(tx, tx + count, tx_ok)) {
    try {
      // One double per frame, and a second for I/Q; audio channels share x, so their number does
      // not add to this.
      std::vector<double> x(static_cast<size_t>(fmt->frames), 0.0), q;
      if (fmt->iq) q.assign(x.size(), 0.0);
      int k = 0;
      while (k < count && add_tx(tx[k], *fmt, x, q) == 0) ++k;
      // The file is opened only after every transmission has been added, so a message that cannot
      // be encoded leaves the path untouched.
      r.cause = k < count ? NVS_BAD_INPUT : write_file(path, *fmt, x, q, r);
    } catch (const std::bad_alloc&) {
      r.cause = NVS_NO_MEMORY;
    } catch (const std::length_error&) {
      r.cause = NVS_NO_MEMORY;
    }
  }
  // A count from an unfinished file would mislead, so it is reported only on success.
  if (r.cause != NVS_WRITTEN) r.clipped = 0;
  if (report) *report = r;
  return r.cause == NVS_WRITTEN ? 0 : -1;
}

extern "C" int nvs_spot_line(const nvs_tx* tx, int iq, const char* stamp, char* out, size_t cap) {
  if (!tx || !stamp || !out) return -1;
  int len;
  if (tx->family == NVS_PI4) {
    char msg[9];
    pi4_printable(tx->message, msg);
    len = iq ? std::snprintf(out, cap, "%s %3.0f %5.1f %+8.1f : %s\n", stamp, tx->snr, tx->start,
                             tx->freq, msg)
             : std::snprintf(out, cap, "%s %3.0f %4.1f %4.0f : %s\n", stamp, tx->snr, tx->start,
                             tx->freq, msg);
  } else {
    unsigned char chips[kMaxChips];
    char norm[7];
    if (nvs_chips(tx, chips) <= 0 || nv_normalize_call(tx->message, norm) != 0) return -1;
    const char* call = norm;
    while (*call == ' ') ++call;
    char callout[7];
    std::snprintf(callout, sizeof callout, "%s", call);
    // Trailing spaces are trimmed in the copy, leading ones were skipped above.
    for (int k = static_cast<int>(std::strlen(callout)) - 1; k >= 0 && callout[k] == ' '; --k)
      callout[k] = '\0';
    char loc[12] = "";
    if (tx->family == NVS_NOLVA_L) {
      std::int32_t v;
      // Packing and unpacking yields the locator in the form nv_unpack_loc produces, not as the
      // caller typed it.
      if (nv_pack_loc(tx->locator, &v) != 0 || nv_unpack_loc(v, loc) != 0) return -1;
    }
    char sub[16];
    if (tx->family == NVS_NOLVA_S)
      std::snprintf(sub, sizeof sub, "S");
    else if (tx->family == NVS_NOLVA_L)
      std::snprintf(sub, sizeof sub, "L");
    else if (tx->mode == 0.5)
      std::snprintf(sub, sizeof sub, "05");
    else
      std::snprintf(sub, sizeof sub, "%g", tx->mode);
    const char* fam = tx->family == NVS_OPERA ? "OPERA" : "NOLVA";
    const char* sep = loc[0] ? " " : "";
    len = iq ? std::snprintf(out, cap, "%s %3.0f %5.1f %+8.1f %s %s : %s%s%s\n", stamp, tx->snr,
                             tx->start, tx->freq, fam, sub, callout, sep, loc)
             : std::snprintf(out, cap, "%s %3.0f %4.1f %4.0f %s %s : %s%s%s\n", stamp, tx->snr,
                             tx->start, tx->freq, fam, sub, callout, sep, loc);
  }
  // snprintf returns the length it needed, so len >= cap means the line was cut; `out` then holds
  // the shortened text.
  if (len < 0 || static_cast<size_t>(len) >= cap) return -1;
  return len;
}
