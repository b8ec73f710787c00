// Long test recordings for kerrad and nolvad, written piece by piece so that
// an hour of 100 kHz I/Q needs no more memory than a minute of it.
//
//   nv_long make KIND OUT.wav MINUTES [RATE] [SNR_DB] [SEED]
//       KIND opera: two OPERA Op05 beacons, each sending one frame every
//                   minute (DL1ABC at 1450 Hz from 3.1 s, K1ABC at 1620 Hz
//                   from 17.3 s into each minute); audio, default 12000 Hz
//       KIND nolva: a NOLVA-S frame (DL1ABC, 1450 Hz, from 4.2 s) and a
//                   NOLVA-L frame (K1ABC FN42, 1620 Hz, from 11.6 s) every
//                   minute; audio, default 12000 Hz
//       KIND iq:    five OPERA Op05 beacons across a 100 kHz I/Q capture
//                   (offsets -38000 ... +41000 Hz), each every minute
//       SNR_DB is the frame-average SNR in 2500 Hz (default -18). The frames
//       sent are listed in OUT.wav.frames ("call start_s freq_hz" per line).
//   nv_long check OUT.wav.frames SPOTS.txt
//       Matches the spot lines of a decoder run against the frames sent
//       (same callsign, DT within 1 s, DF within 5 Hz) and prints the frames
//       found, missed and found more than once, the spots that match no
//       frame, and whether the spots come in ascending DT. Exit status 0
//       when every frame was found exactly once and nothing else.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nolva/nolva.h"
#include "opera/nvcenc.h"
#include "synth/ooksynth.h"

namespace {

constexpr double kChip = 0.128;
constexpr double kSigma = 0.05;

struct beacon {
  const char* call;
  const char* locator;  // NOLVA-L only
  int kind;             // 0 OPERA, 1 NOLVA-S, 2 NOLVA-L
  double offset_s;      // start within each minute
  double freq;
};

struct frame {
  std::vector<unsigned char> chips;
  double start, freq, amplitude, phase;
  std::string call;
};

void put_le(FILE* f, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) std::fputc(static_cast<int>((v >> (8 * k)) & 0xff), f);
}

void write_header(FILE* f, int channels, int rate, uint64_t frames) {
  const uint32_t data = static_cast<uint32_t>(frames * channels * 2);
  std::fwrite("RIFF", 1, 4, f);
  put_le(f, 36 + data, 4);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put_le(f, 16, 4);
  put_le(f, 1, 2);
  put_le(f, static_cast<uint32_t>(channels), 2);
  put_le(f, static_cast<uint32_t>(rate), 4);
  put_le(f, static_cast<uint32_t>(rate * channels * 2), 4);
  put_le(f, static_cast<uint32_t>(channels * 2), 2);
  put_le(f, 16, 2);
  std::fwrite("data", 1, 4, f);
  put_le(f, data, 4);
}

int16_t pcm16(double v) {
  const double s = std::round(v * 32768.0);
  return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
}

int make(const char* kind, const char* out, double minutes, int rate, double snr, uint64_t seed) {
  std::vector<beacon> beacons;
  bool iq = false;
  if (std::strcmp(kind, "opera") == 0) {
    beacons = {{"DL1ABC", "", 0, 3.1, 1450}, {"K1ABC", "", 0, 17.3, 1620}};
  } else if (std::strcmp(kind, "nolva") == 0) {
    beacons = {{"DL1ABC", "", 1, 4.2, 1450}, {"K1ABC", "FN42", 2, 11.6, 1620}};
  } else if (std::strcmp(kind, "iq") == 0) {
    iq = true;
    beacons = {{"DL1ABC", "", 0, 2.3, -38000},
               {"K1ABC", "", 0, 9.7, -12500},
               {"G4XYZ", "", 0, 15.1, 3000},
               {"PA3XYZ", "", 0, 21.9, 17500},
               {"OH2BH", "", 0, 27.4, 41000}};
  } else {
    std::fprintf(stderr, "nv_long: unknown kind '%s' (opera, nolva, iq)\n", kind);
    return 2;
  }
  const uint64_t total = static_cast<uint64_t>(std::llround(minutes * 60 * rate));
  std::vector<frame> frames;
  const int whole_minutes = static_cast<int>(std::floor(minutes));
  int k = 0;
  for (int m = 0; m < whole_minutes; ++m)
    for (const beacon& b : beacons) {
      frame f;
      f.chips.assign(400, 0);
      int n = 0;
      if (b.kind == 0) {
        if (nvc_encode(b.call, f.chips.data(), nullptr) != 0) return 1;
        n = NVC_CHIPS;
      } else {
        const int type = b.kind == 1 ? NV_NOLVA_S : NV_NOLVA_L;
        if (nv_encode(type, b.call, b.locator, f.chips.data()) != 0) return 1;
        n = 2 * nv_ncoded(type) + 1;
      }
      f.chips.resize(static_cast<std::size_t>(n));
      int on = 0;
      for (unsigned char c : f.chips) on += c ? 1 : 0;
      const double snr_on = snr + 10 * std::log10(static_cast<double>(n) / on);
      f.start = 60.0 * m + b.offset_s;
      if ((f.start + n * kChip) * rate > static_cast<double>(total)) continue;
      f.freq = b.freq;
      f.amplitude = iq ? ook_amplitude_iq(snr_on, kSigma, rate)
                       : ook_amplitude_real(snr_on, kSigma, rate);
      f.phase = 0.37 * (++k);
      f.call = b.call;
      frames.push_back(std::move(f));
    }

  FILE* o = std::fopen(out, "wb");
  if (!o) {
    std::perror(out);
    return 1;
  }
  const int channels = iq ? 2 : 1;
  write_header(o, channels, rate, total);
  // Ten-second pieces; a frame is added to every piece it reaches.
  const uint64_t piece = static_cast<uint64_t>(10) * rate;
  std::vector<int16_t> buf;
  for (uint64_t first = 0, p = 0; first < total; first += piece, ++p) {
    const std::size_t len = static_cast<std::size_t>(std::min(piece, total - first));
    std::vector<double> x(len, 0.0), y(iq ? len : 0, 0.0);
    const double t0 = static_cast<double>(first) / rate;
    for (const frame& f : frames) {
      const double dur = f.chips.size() * kChip;
      if (f.start + dur < t0 || f.start > t0 + static_cast<double>(len) / rate) continue;
      ook_signal s;
      s.pattern = f.chips.data();
      s.nchips = static_cast<int>(f.chips.size());
      s.chip = kChip;
      s.start = f.start - t0;
      s.freq = f.freq;
      s.amplitude = f.amplitude;
      s.phase = f.phase;
      if (iq)
        ook_add_iq(x, y, rate, s);
      else
        ook_add_real(x, rate, s);
    }
    if (iq)
      ook_add_noise_iq(x, y, kSigma, seed * 1000003u + p);
    else
      ook_add_noise(x, kSigma, seed * 1000003u + p);
    buf.resize(len * channels);
    for (std::size_t n = 0; n < len; ++n) {
      buf[n * channels] = pcm16(x[n]);
      if (iq) buf[n * channels + 1] = pcm16(y[n]);
    }
    std::fwrite(buf.data(), sizeof(int16_t), buf.size(), o);
  }
  if (std::fclose(o) != 0) return 1;
  const std::string list = std::string(out) + ".frames";
  FILE* l = std::fopen(list.c_str(), "w");
  if (!l) return 1;
  for (const frame& f : frames) std::fprintf(l, "%s %.3f %.1f\n", f.call.c_str(), f.start, f.freq);
  std::fclose(l);
  std::printf("%s: %zu frames, %.1f min, %d Hz%s\n", out, frames.size(), minutes, rate,
              iq ? " I/Q" : "");
  return 0;
}

struct sent {
  char call[16];
  double start, freq;
  int found;
};

int check(const char* frames_path, const char* spots_path) {
  std::vector<sent> frames;
  FILE* f = std::fopen(frames_path, "r");
  if (!f) return 2;
  sent s{};
  while (std::fscanf(f, "%15s %lf %lf", s.call, &s.start, &s.freq) == 3) frames.push_back(s);
  std::fclose(f);
  FILE* g = std::fopen(spots_path, "r");
  if (!g) return 2;
  char line[512];
  int spots = 0, extra = 0;
  bool ascending = true;
  double last_dt = -1e30;
  while (std::fgets(line, sizeof line, g)) {
    char stamp[16], mode[16], sub[16], colon[4], call[32];
    double snr, dt, df;
    if (std::sscanf(line, "%15s %lf %lf %lf %15s %15s %3s %31s", stamp, &snr, &dt, &df, mode, sub,
                    colon, call) != 8)
      continue;
    ++spots;
    if (dt < last_dt) ascending = false;
    last_dt = dt;
    bool matched = false;
    for (sent& fr : frames)
      if (std::strcmp(fr.call, call) == 0 && std::fabs(fr.start - dt) < 1.0 &&
          std::fabs(fr.freq - df) < 5.0) {
        ++fr.found;
        matched = true;
        break;
      }
    if (!matched) {
      ++extra;
      std::printf("unmatched spot: %s", line);
    }
  }
  std::fclose(g);
  int missed = 0, twice = 0;
  for (const sent& fr : frames) {
    if (fr.found == 0) {
      ++missed;
      std::printf("missed: %s %.3f %.1f\n", fr.call, fr.start, fr.freq);
    }
    if (fr.found > 1) ++twice;
  }
  std::printf("frames %zu, spots %d: found %zu, missed %d, more than once %d, unmatched %d, %s\n",
              frames.size(), spots, frames.size() - missed, missed, twice, extra,
              ascending ? "ascending DT" : "NOT in ascending DT");
  return missed == 0 && twice == 0 && extra == 0 && ascending ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "make") == 0) {
    const bool iq = std::strcmp(argv[2], "iq") == 0;
    const int rate = argc > 5 ? std::atoi(argv[5]) : (iq ? 100000 : 12000);
    const double snr = argc > 6 ? std::atof(argv[6]) : -18;
    const uint64_t seed = argc > 7 ? std::strtoull(argv[7], nullptr, 10) : 1;
    return make(argv[2], argv[3], std::atof(argv[4]), rate, snr, seed);
  }
  if (argc == 4 && std::strcmp(argv[1], "check") == 0) return check(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: nv_long make opera|nolva|iq OUT.wav MINUTES [RATE] [SNR_DB] [SEED]\n"
               "       nv_long check OUT.wav.frames SPOTS.txt\n");
  return 2;
}
