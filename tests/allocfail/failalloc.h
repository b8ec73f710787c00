// A counting allocator for allocation-failure tests. Linked into a test
// program with the wrapping options of tests/allocfail/CMakeLists.txt, it
// sees every C-heap allocation of our code (malloc, calloc, realloc),
// every operator new of the process and every fftw_malloc of our code.
// While armed it numbers the allocations 1, 2, ... and fails the one whose
// number was asked for (new then throws std::bad_alloc, the nothrow forms
// return null); allocations made inside FFTW itself are not seen (FFTW ends
// the process on its own allocation failures).
#pragma once

namespace failalloc {

// Starts numbering; allocation `fail_at` fails (0: none fails).
void arm(long fail_at);
// Stops; returns how many allocations were asked for while armed.
long disarm();
// Allocations made while armed minus releases made while armed: a call
// that keeps nothing leaves it where it was.
long live();

}  // namespace failalloc
