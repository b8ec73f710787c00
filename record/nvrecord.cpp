/*
 * Gathers the settings of one decoding run and passes its spots to a SQLite log, to JSON lines and
 * to a waterfall picture. The record is begun from parsed options, then fed samples and spots, and
 * ended once; log and picture are each optional, and the calls for one not asked for succeed
 * without doing anything. The picture takes samples as the decoder reads them and, if a stretch
 * was skipped, is rebuilt from the file before it is written. Spots leave their outlines in the
 * record, so they must be handed over before the picture is drawn. Exceptions are caught where
 * memory is allocated, because the callers may be C.
 */
#include "record/nvrecord.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/iqread.h"
#include "common/nvclean.h"
#include "common/wavread.h"
#include "record/nvrecord_cli.h"
#include "record/nvspotlog.h"
#include "record/nvtime.h"

// Owns the log and the picture. The pointers in run refer to the four strings here, so those must
// not change after nv_record_begin. opt is a plain copy whose log and waterfall paths still belong
// to the caller and must outlive the record.
struct nv_record {
  nv_record_options opt{};
  std::string program, version, source, receiver;
  nv_report_run run{};
  nv_spotlog* log = nullptr;
  nv_waterfall* wf = nullptr;
  nv_waterfall_config wf_config{};
  // Counted from the start of the recording, so it is also the index of the next sample the
  // picture needs.
  long pushed = 0;    // samples given to the picture
  bool gap = false;   // a range after a gap was dropped
  // Filled only while a picture exists; times are seconds from the start of the recording.
  std::vector<nv_waterfall_mark> marks;
  ~nv_record() {
    nv_spotlog_close(log);
    nv_waterfall_destroy(wf);
  }
};

namespace {

// Samples read per block for the picture.
constexpr long kBlock = 1 << 16;

}  // namespace

// Leaves the options untouched on failure. Without NV_TIME_DATE_OK, unlike nvlog's time filters,
// since a start needs the time of day.
extern "C" int nv_record_parse_start(const char* prog, const char* arg, nv_record_options* o) {
  double t;
  if (nv_time_parse_iso(arg, 0, &t) != 0) {
    std::fprintf(stderr,
                 "%s: --start expects an ISO 8601 UTC time such as 2026-12-21T12:00:00Z, got "
                 "'%s'\n",
                 prog, arg);
    return -1;
  }
  o->start_given = 1;
  o->start = t;
  return 0;
}

extern "C" int nv_record_parse_dial(const char* prog, const char* arg, nv_record_options* o) {
  char* end = nullptr;
  const double v = std::strtod(arg, &end);
  // end == arg means no number at all, and a non-zero *end means trailing text, as in "7MHz". The
  // isfinite test is needed because strtod accepts "nan", which would pass both range comparisons.
  if (end == arg || *end || !std::isfinite(v) || v < 0 || v > 1e12) {
    std::fprintf(stderr, "%s: --dial expects a frequency from 0 to 1e12 Hz, got '%s'\n", prog, arg);
    return -1;
  }
  o->dial_given = 1;
  o->dial = v;
  return 0;
}

extern "C" nv_record* nv_record_begin(const nv_record_options* o, const char* program,
                                      const char* version, const char* source, int name_time) {
  nv_record* r = new (std::nothrow) nv_record;
  if (!r) {
    std::fprintf(stderr, "%s: out of memory\n", program);
    return nullptr;
  }
  try {
    // From here on strings may throw; the catch below frees the half-built record and reports it
    // as out of memory.
    r->opt = *o;
    r->program = program;
    r->version = version;
    r->source = source ? source : "-";
    if (o->receiver) {
      r->receiver = o->receiver;
    } else {
      char host[256];
      nv_report_hostname(host, sizeof host);
      r->receiver = host;
    }
    r->run.program = r->program.c_str();
    r->run.version = r->version.c_str();
    r->run.source = r->source.c_str();
    r->run.receiver = r->receiver.c_str();
    double t = 0;
    // --start beats the time in the file name. If neither gives one, start_known stays 0 and the
    // spots carry no UTC.
    if (o->start_given) {
      r->run.start_known = 1;
      r->run.start = o->start;
    } else if (name_time && source && nv_time_from_name(source, &t) == 0) {
      r->run.start_known = 1;
      r->run.start = t;
    }
    r->run.dial_known = o->dial_given;
    r->run.dial = o->dial;
    if (o->log) {
      char err[512] = "";
      r->log = nv_spotlog_open(o->log, err, sizeof err);
      if (!r->log) {
        std::fprintf(stderr, "%s: cannot open the spot log '%s': %s\n", program, o->log, err);
        // The destructor releases what was built so far, so the caller gets either a complete
        // record or null.
        delete r;
        return nullptr;
      }
    }
    return r;
  } catch (...) {
    std::fprintf(stderr, "%s: out of memory\n", program);
    delete r;
    return nullptr;
  }
}

// Must come before spots are converted with this run: their UTC is worked out at conversion and is
// not updated later.
extern "C" void nv_record_set_start(nv_record* r, double start) {
  r->run.start_known = 1;
  r->run.start = start;
}

extern "C" const nv_report_run* nv_record_run(const nv_record* r) {
  return &r->run;
}

extern "C" int nv_record_json(const nv_record* r) {
  return r->opt.json;
}

extern "C" int nv_record_picture_begin(nv_record* r, int rate, int iq, double f_lo, double f_hi,
                                       double span_s) {
  if (!r->opt.waterfall) return 0;
  // A span of 1 s or less is raised to 1 s. The configuration is kept because
  // nv_record_picture_complete creates the picture a second time from it.
  const nv_waterfall_config c{rate, iq, f_lo, f_hi, span_s > 1 ? span_s : 1};
  r->wf_config = c;
  r->wf = nv_waterfall_create(&c);
  if (!r->wf) {
    std::fprintf(stderr, "%s: cannot make the waterfall of %.0f to %.0f Hz at %d Hz\n",
                 r->program.c_str(), f_lo, f_hi, rate);
    return -1;
  }
  return 0;
}

extern "C" int nv_record_picture_wanted(const nv_record* r) {
  return r->wf != nullptr;
}

extern "C" int nv_record_picture_samples(nv_record* r, long first, const double* i,
                                         const double* q, long count) {
  // Ranges that bring nothing new are ignored, and after a gap so is everything else, since the
  // picture will have to be remade anyway.
  if (!r->wf || r->gap || first + count <= r->pushed) return 0;
  // With 1000 samples pushed, a range from 800 of 500 samples has skip 200: its last 300 are
  // pushed and pushed becomes 1300. A range from 1200 gives -200, a gap of 200 samples.
  const long skip = r->pushed - first;
  if (skip < 0) {
    r->gap = true;
    return 0;
  }
  if (nv_waterfall_push(r->wf, i + skip, q ? q + skip : nullptr, count - skip) != 0) return -1;
  r->pushed = first + count;
  return 0;
}

namespace {

// The picture from the recording file itself.
int read_picture(nv_record* r, const char* path, int iq) {
  try {
    // The Q buffer stays empty for real input, which passes null for Q instead.
    std::vector<double> i(kBlock), q(iq ? kBlock : 0);
    nv_clean_report rep;
    long got = 0;
    if (iq) {
      iq_info info{};
      iq_stream* s = nullptr;
      if (iq_open(path, 0, &info, &s) != 0) return -1;
      // Closes the stream on every way out, including the early returns and exceptions.
      std::unique_ptr<iq_stream, void (*)(iq_stream*)> own(s, iq_close);
      // Advances by what was really read, so a short block leaves no hole. Zero ends the
      // recording; a negative count ends the loop too and is turned into -1 after it.
      for (long at = 0;; at += got) {
        got = static_cast<long>(iq_read_range(s, at, kBlock, i.data(), q.data()));
        if (got <= 0) break;
        nv_clean_iq(i.data(), q.data(), got, info.rate, &rep);
        if (nv_waterfall_push(r->wf, i.data(), q.data(), got) != 0) return -1;
      }
    } else {
      wav_info info{};
      wav_stream* s = nullptr;
      if (wav_open(path, 0, &info, &s) != 0) return -1;
      std::unique_ptr<wav_stream, void (*)(wav_stream*)> own(s, wav_close);
      for (long at = 0;; at += got) {
        got = static_cast<long>(wav_read_range(s, at, kBlock, i.data()));
        if (got <= 0) break;
        nv_clean_real(i.data(), got, info.rate, &rep);
        if (nv_waterfall_push(r->wf, i.data(), nullptr, got) != 0) return -1;
      }
    }
    return got < 0 ? -1 : 0;
  } catch (...) {
    return -1;
  }
}

}  // namespace

extern "C" int nv_record_picture_complete(nv_record* r, const char* path, int iq, long count) {
  // Nothing to do when the samples came without a gap up to count.
  if (!r->wf || (!r->gap && r->pushed >= count)) return 0;
  struct stat st{};
  // Standard input and pipes cannot be read twice, so the picture keeps the samples it has and
  // this still counts as success.
  if (!path || std::strcmp(path, "-") == 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return 0;  // what was read is all there is
  // The old picture cannot be filled in afterwards, as samples are only appended, so it starts
  // again empty. The outlines in marks are kept.
  nv_waterfall_destroy(r->wf);
  r->wf = nv_waterfall_create(&r->wf_config);
  r->gap = false;
  // Set before reading, so that samples the decoder hands over again below count are not pushed
  // twice.
  r->pushed = count;
  if (r->wf && read_picture(r, path, iq) == 0) return 0;
  std::fprintf(stderr, "%s: cannot read '%s' again for the waterfall\n", r->program.c_str(), path);
  return -1;
}

extern "C" int nv_record_spots(nv_record* r, const nv_report_spot* spots, int count,
                               double mode) {
  try {
    // Outlines come first: if memory runs out here, the function returns before anything is
    // logged.
    if (r->wf)
      for (int k = 0; k < count; ++k) {
        nv_waterfall_mark m;
        nv_report_mark(&spots[k], mode, &m);
        r->marks.push_back(m);
      }
  } catch (...) {
    std::fprintf(stderr, "%s: out of memory\n", r->program.c_str());
    return -1;
  }
  if (!r->log || count == 0) return 0;
  if (nv_spotlog_add(r->log, &r->run, spots, count) < 0) {
    std::fprintf(stderr, "%s: cannot write the spot log '%s': %s\n", r->program.c_str(),
                 r->opt.log, nv_spotlog_error(r->log));
    return -1;
  }
  return 0;
}

extern "C" int nv_record_print_json(const nv_record* r, FILE* out, const nv_report_spot* spot) {
  return nv_report_json(out, &r->run, spot);
}

extern "C" int nv_record_picture_write(nv_record* r, const char* path, double from_s, double to_s,
                                       const char* title) {
  if (!r->wf) return 0;
  // A caller can name its own file, for instance to write several pictures in one run; null falls
  // back to --waterfall.
  if (!path) path = r->opt.waterfall;
  const nv_waterfall_view v{from_s,         to_s, title, r->run.start_known, r->run.start,
                            r->run.dial_known, r->run.dial};
  char err[512] = "";
  if (nv_waterfall_write_png(r->wf, &v, r->marks.data(), static_cast<int>(r->marks.size()), path,
                             err, sizeof err) != 0) {
    std::fprintf(stderr, "%s: cannot write the waterfall '%s': %s\n", r->program.c_str(), path,
                 err);
    return -1;
  }
  return 0;
}

extern "C" void nv_record_picture_forget(nv_record* r, double before_s) {
  if (!r->wf) return;
  nv_waterfall_forget(r->wf, before_s);
  // Judged by the end of the outline, so a spot that began earlier but reaches before_s or beyond
  // stays.
  std::erase_if(r->marks, [&](const nv_waterfall_mark& m) { return m.t1_s < before_s; });
}

extern "C" void nv_record_end(nv_record* r) {
  delete r;
}

// Turns the parsers' 0 or -1 into 1 or -1, as 0 here tells the caller to try its own options. Text
// values are kept as pointers, not copied.
extern "C" int nv_record_cli_apply(const nv_cli_value* v, nv_record_options* o) {
  switch (v->id) {
    case NV_RECORD_OPT_START: return nv_record_parse_start(v->prog, v->text, o) == 0 ? 1 : -1;
    case NV_RECORD_OPT_DIAL: return nv_record_parse_dial(v->prog, v->text, o) == 0 ? 1 : -1;
    case NV_RECORD_OPT_LOG: o->log = v->text; return 1;
    case NV_RECORD_OPT_RECEIVER: o->receiver = v->text; return 1;
    case NV_RECORD_OPT_JSON: o->json = 1; return 1;
    case NV_RECORD_OPT_WATERFALL: o->waterfall = v->text; return 1;
    default: return 0;
  }
}
