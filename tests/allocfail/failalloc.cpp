/*
 * Puts counting hooks in front of the C heap, operator new and fftw_malloc, so that one chosen
 * request can be refused. A request first passes fails(), which numbers it and may refuse it, then
 * goes to the real allocator and through counted(); releases go through uncounted(). The state is
 * a set of process-wide atomics, so requests from all threads share one numbering.
 */
#include "failalloc.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t n);
void __real_free(void* p);
void* __real_fftw_malloc(std::size_t n);
void __real_fftw_free(void* p);
}

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};
std::atomic<long> g_fail_at{0};
std::atomic<long> g_live{0};

// True when this allocation is the one to fail. With NV_ALLOCFAIL_TRACE set
// in the environment the stack of each failed allocation goes to standard
// error, to find the code that mishandled it.
bool fails() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  // The increment hands each caller its own number even across threads, so one request at most
  // matches. With a target of 3, requests 1 and 2 pass, 3 fails and 4 passes again; a target of 0
  // never matches.
  const long n = ++g_count;
  if (n != g_fail_at.load(std::memory_order_relaxed)) return false;
  static const bool trace = std::getenv("NV_ALLOCFAIL_TRACE") != nullptr;
  if (trace) {
    void* frames[32];
    const int depth = backtrace(frames, 32);
    backtrace_symbols_fd(frames, depth, 2);
    (void)!write(2, "--\n", 3);
  }
  return true;
}

void* counted(void* p) {
  if (p && g_armed.load(std::memory_order_relaxed)) ++g_live;
  return p;
}

void uncounted(void* p) {
  if (p && g_armed.load(std::memory_order_relaxed)) --g_live;
}

void* new_or_null(std::size_t n) {
  if (fails()) return nullptr;
  // malloc(0) may return null, which new_or_throw would take for a failure, so an empty request
  // asks for one byte.
  return counted(__real_malloc(n ? n : 1));
}

void* new_or_throw(std::size_t n) {
  void* p = new_or_null(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void release(void* p) {
  uncounted(p);
  // Calling plain free here would come back through __wrap_free and recurse without end.
  __real_free(p);
}

}  // namespace

namespace failalloc {

void arm(long fail_at) {
  // Count and target are set before the flag, so numbering starts from 1. g_live is not reset:
  // compare live() before and after.
  g_count = 0;
  g_fail_at = fail_at;
  g_armed = true;
}

long disarm() {
  g_armed = false;
  return g_count.load();
}

long live() {
  return g_live.load();
}

}  // namespace failalloc

extern "C" {

void* __wrap_malloc(std::size_t n) {
  if (fails()) return nullptr;
  return counted(__real_malloc(n));
}

void* __wrap_calloc(std::size_t n, std::size_t size) {
  if (fails()) return nullptr;
  return counted(__real_calloc(n, size));
}

void* __wrap_realloc(void* p, std::size_t n) {
  // A refused realloc leaves the old block valid and still counted. Resizing a block leaves the
  // live count alone, a null p adds one, and size 0 counts as a release.
  if (fails()) return nullptr;
  if (!p) return counted(__real_realloc(p, n));
  if (n == 0) uncounted(p);
  return __real_realloc(p, n);
}

void __wrap_free(void* p) {
  release(p);
}

void* __wrap_fftw_malloc(std::size_t n) {
  if (fails()) return nullptr;
  return counted(__real_fftw_malloc(n));
}

void __wrap_fftw_free(void* p) {
  uncounted(p);
  __real_fftw_free(p);
}

}  // extern "C"

// Every form of operator new and delete of the process.
void* operator new(std::size_t n) {
  return new_or_throw(n);
}
void* operator new[](std::size_t n) {
  return new_or_throw(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return new_or_null(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return new_or_null(n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
