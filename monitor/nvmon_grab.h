// nvmon_grab: nvmon's station record: the spots logged and printed (spot
// lines or JSON), and with --grab a waterfall of the last 10 minutes every
// 10 minutes, named by its UTC start, the newest N kept. C++ only (the
// monitor's command line uses it).
#pragma once

#include <string>
#include <vector>

#include "pipeline/nvpipe.h"
#include "record/nvrecord.h"

// Length of one grab, s, and how long after its end it is drawn, so that
// the spots of the frames that end last in it have been handed out.
constexpr double kGrabSeconds = 600;

class nvmon_record {
 public:
  // `o`: the record options; `grab_dir`: --grab or null; `keep`: --keep (0:
  // all). False after the message (the log cannot be opened).
  bool begin(const nv_record_options& o, const char* source, const char* grab_dir, int keep);
  ~nvmon_record();

  // The stream's UTC start: when known (--start, or the clock at the first
  // sample), each spot gets its UTC and the grabs their names.
  void set_start(double utc);

  // The grabs' picture: `rate` Hz audio, band [lo, hi] Hz; `lag_s` after a
  // grab's end it is drawn. False after the message.
  bool picture(int rate, double lo, double hi, double lag_s);

  // Samples from `first` on, as the stream delivers them, and the grabs that
  // are due at stream time `now_s`. False when a grab could not be written
  // (after the message).
  bool samples(long first, const double* x, long count);
  bool due(double now_s);

  // Logs one spot (committed before it is printed) and prints it: as JSON,
  // or as nvmon's spot line with `stamp`. False when the log failed.
  bool spot(const nv_spot& s, double mode, const char* stamp);

  // The end of the stream at `end_s`: the last (partial) grab. False when it
  // could not be written.
  bool finish(double end_s);

  bool json() const { return rec_ && nv_record_json(rec_); }

 private:
  bool write_grab(double from_s);
  void prune() const;

  nv_record* rec_ = nullptr;
  std::string dir_;
  int keep_ = 0;
  bool start_known_ = false;
  double start_ = 0;
  double next_end_ = -1;  // stream time of the end of the next grab
  double lag_ = 0;
  std::vector<std::string> written_;
};
