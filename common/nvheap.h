// nvheap: how the programs keep freed memory.
//
// The decoders take a recording window by window, and each window allocates
// and frees the same few large arrays (a whole-window spectrum, the scan's
// power rows). Handed back to the system at every free, these arrays come
// back as fresh pages that must be faulted in and zeroed again for the next
// window: on a 100 kHz capture that is a sixth of the run. A program that
// calls nv_keep_freed_memory() before such a run keeps that memory for reuse
// instead. Small allocations then share the heap with the large ones, which
// costs some fragmentation (a fifth more peak memory for narrow-band audio,
// where nothing is gained), so the programs ask for it on wideband runs
// only. C-compatible.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the C library serve large blocks from the heap and keep what is
   freed (up to 1 GiB at its top) for later allocations, from the call on.
   Does nothing where the C library has no such setting. */
void nv_keep_freed_memory(void);

#ifdef __cplusplus
}
#endif
