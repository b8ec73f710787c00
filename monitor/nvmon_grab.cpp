#include "monitor/nvmon_grab.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "monitor/nvmon_cli.h"
#include "record/nvtime.h"

namespace {

const char kProgram[] = "nvmon";
const char kVersion[] = "1.0.0-rc.1";

// A grab's file name: "nvmon_YYYYMMDD_HHMMSS.png" of its UTC start, or,
// when the stream's date is unknown, "nvmon_stream_SSSSSSs.png" of its start
// in stream seconds.
std::string grab_name(bool utc_known, double t) {
  char name[64];
  if (utc_known) {
    char iso[NV_TIME_ISO_MAX];
    nv_time_iso(t, 0, iso);  // YYYY-MM-DDTHH:MM:SSZ
    std::snprintf(name, sizeof name, "nvmon_%.4s%.2s%.2s_%.2s%.2s%.2s.png", iso, iso + 5, iso + 8,
                  iso + 11, iso + 14, iso + 17);
  } else {
    std::snprintf(name, sizeof name, "nvmon_stream_%06lds.png", static_cast<long>(std::lround(t)));
  }
  return name;
}

// Whether a file name is one of the grabs.
bool is_grab(const char* n) {
  const std::size_t len = std::strlen(n);
  return len > 10 && std::strncmp(n, "nvmon_", 6) == 0 && std::strcmp(n + len - 4, ".png") == 0;
}

}  // namespace

bool nvmon_record::begin(const nv_record_options& o, const char* source, const char* grab_dir,
                         int keep) {
  nv_record_options copy = o;
  if (grab_dir) copy.waterfall = grab_dir;  // makes the record keep a picture
  // A folder that cannot take the grabs is said at once, not after ten
  // minutes of audio.
  if (grab_dir && access(grab_dir, W_OK | X_OK) != 0) {
    std::fprintf(stderr, "%s: cannot write grabs into '%s': %s\n", kProgram, grab_dir,
                 std::strerror(errno));
    return false;
  }
  rec_ = nv_record_begin(&copy, kProgram, kVersion, source, 0);
  if (!rec_) return false;
  if (grab_dir) dir_ = grab_dir;
  keep_ = keep;
  if (o.start_given) set_start(o.start);
  return true;
}

nvmon_record::~nvmon_record() {
  nv_record_end(rec_);
}

void nvmon_record::set_start(double utc) {
  start_known_ = true;
  start_ = utc;
  nv_record_set_start(rec_, utc);
}

bool nvmon_record::picture(int rate, double lo, double hi, double lag_s) {
  if (dir_.empty()) return true;
  lag_ = lag_s;
  return nv_record_picture_begin(rec_, rate, 0, lo, hi, kGrabSeconds) == 0;
}

bool nvmon_record::samples(long first, const double* x, long count) {
  if (dir_.empty()) return true;
  if (next_end_ < 0) {
    // Grabs end on whole 10 minutes of UTC (of the stream when its date is
    // unknown): the first one holds what came before the first boundary.
    const double base = start_known_ ? start_ : 0;
    next_end_ = std::floor(base / kGrabSeconds + 1) * kGrabSeconds - base;
  }
  return nv_record_picture_samples(rec_, first, x, nullptr, count) == 0;
}

bool nvmon_record::due(double now_s) {
  bool ok = true;
  while (!dir_.empty() && next_end_ >= 0 && now_s >= next_end_ + lag_) {
    ok = write_grab(next_end_ - kGrabSeconds) && ok;
    nv_record_picture_forget(rec_, next_end_);
    next_end_ += kGrabSeconds;
  }
  return ok;
}

bool nvmon_record::finish(double end_s) {
  if (dir_.empty() || next_end_ < 0) return true;
  // The grabs not yet drawn, the last one partly filled.
  bool ok = true;
  while (next_end_ - kGrabSeconds < end_s) {
    ok = write_grab(next_end_ - kGrabSeconds) && ok;
    nv_record_picture_forget(rec_, next_end_);
    next_end_ += kGrabSeconds;
  }
  return ok;
}

bool nvmon_record::write_grab(double from_s) {
  const double t = start_known_ ? start_ + from_s : from_s;
  const std::string path = dir_ + "/" + grab_name(start_known_, t);
  char when[NV_TIME_ISO_MAX], title[512];
  if (start_known_)
    nv_time_iso(t, 0, when);
  else
    std::snprintf(when, sizeof when, "%.0f s", t);
  std::snprintf(title, sizeof title, "nvmon %s   %s   10 minutes from %s", kVersion,
                nv_record_run(rec_)->source, when);
  if (nv_record_picture_write(rec_, path.c_str(), from_s, from_s + kGrabSeconds, title) != 0)
    return false;
  prune();
  return true;
}

// Removes the oldest grabs beyond the newest `keep_` (names sort by time).
void nvmon_record::prune() const {
  if (keep_ <= 0) return;
  DIR* d = opendir(dir_.c_str());
  if (!d) return;
  std::vector<std::string> grabs;
  while (const dirent* e = readdir(d))
    if (is_grab(e->d_name)) grabs.push_back(e->d_name);
  closedir(d);
  std::sort(grabs.begin(), grabs.end());
  for (std::size_t k = 0; k + static_cast<std::size_t>(keep_) < grabs.size(); ++k)
    std::remove((dir_ + "/" + grabs[k]).c_str());
}

bool nvmon_record::spot(const nv_spot& s, double mode, const char* stamp) {
  const nv_report_run* run = nv_record_run(rec_);
  nv_report_spot r;
  if (s.family == NV_FAMILY_PI4_BIT) {
    char call[sizeof s.call + 1], loc[sizeof s.locator + 1], msg[32];
    std::snprintf(call, sizeof call, "%.*s", static_cast<int>(sizeof s.call), s.call);
    std::snprintf(loc, sizeof loc, "%.*s", static_cast<int>(sizeof s.locator), s.locator);
    std::snprintf(msg, sizeof msg, "%s%s%s", call, call[0] ? "" : "/", call[0] ? "" : loc);
    nv_report_pi4(run, msg, call, loc, s.snr, s.dt, s.freq, &r);
  } else {
    nv_report_from_spot(run, &s, mode, &r);
  }
  const bool logged = nv_record_spots(rec_, &r, 1, mode) == 0;
  if (json())
    nv_record_print_json(rec_, stdout, &r);
  else
    nvmon_print_spot(stdout, stamp, &s, mode);
  return logged;
}
