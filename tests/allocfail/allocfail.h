// The sweep of the allocation-failure tests: a call run once without
// failures and then once per failing allocation n = 1, 2, ..., each run
// judged against the clean one; and the catching of a program's output.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "failalloc.h"
#include "pipeline/nvpipe.h"

namespace allocfail {

// What one run gave.
struct outcome {
  int rc = 0;
  std::string out;       // spots, or a program's standard output
  std::string err;       // a program's (or a reader's) standard error
  long allocations = 0;  // asked for by the call under test
};

// Calls f() with allocation n of the call failing (0: none fails) and
// stores in *count how many allocations it asked for. Only the call is
// counted, not the test around it.
template <class F>
int armed(long n, long* count, F f) {
  failalloc::arm(n);
  const int rc = f();
  *count = failalloc::disarm();
  return rc;
}

// Runs run(0) (no failures), then run(n) for each n to try, judging each
// failing run with `proper`(clean outcome, failing outcome): an empty text
// when it ended properly, else what is wrong. Every n is tried up to 150
// allocations, or all when NV_ALLOCFAIL_EVERY is set; beyond, an even
// spread of 60 more. Also checks that no run keeps memory.
void sweep(const char* what, const std::function<outcome(long)>& run,
           const std::function<std::string(const outcome&, const outcome&)>& proper);

// sweep() of a decoding call that fills a spot array:
// decode(spots, capacity) -> spot count or -1; the spots are compared as text.
void sweep_spots(const char* what, const std::function<int(nv_spot*, int)>& decode,
                 const std::function<std::string(const outcome&, const outcome&)>& proper);

// Library calls: the clean result, or -1.
std::string lib_proper(const outcome& clean, const outcome& got);

// Wideband decoding, which skips a tile whose decoding fails: the clean
// spots less those of skipped tiles, or -1.
std::string tiles_proper(const outcome& clean, const outcome& got);

// What a program may do besides ending as it does without failures.
enum {
  kSpotsStand = 1,    // spots printed before the failure stand (zintad)
  kTilesSkip = 2,     // wideband tiles that fail are skipped
  kQuietSkip = 4,     // candidates that fail are skipped without a word (zintad -i)
  kSnrMayDiffer = 8,  // a spot may carry another SNR (zintad -i mixes unfiltered
                      // audio when the band limit finds no memory)
  kListFails = 16     // a -c list file that cannot be held ends the run with status 2
};

// Programs: the clean output and status, or status 1 with a message that
// is not the "no spot found" line and no spot line; `allow` widens that.
std::string program_proper(const outcome& clean, const outcome& got, int allow);

// The spots as comparable text, one spot per ';'-ended item.
std::string spots_text(const nv_spot* s, int n);

// A path in the test's temporary folder.
std::string temp_path(const char* name);

// Runs a program's main with allocation n failing, standard output and
// standard error caught.
outcome run_main(int (*main_fn)(int, char**), std::vector<std::string> args, long n);

// Runs `f` with standard error caught into the outcome's `err`.
outcome quiet(const std::function<outcome()>& f);

}  // namespace allocfail
