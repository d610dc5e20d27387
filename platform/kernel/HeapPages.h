// The main heap's growth on huge pages: the C library's heap of the main thread made ready, at start, to take its
// new memory 2 MiB at a time.
#pragma once

#include <cstddef>

// Makes the main thread's heap take its next `bytes` of memory in huge pages, a whole 2 MiB page at
// its first touch, instead of a 4 KiB page at each. The heap's free top is grown by `bytes` of
// address space (nothing is touched), its start moved up to the next 2 MiB boundary (the part
// skipped stays allocated and untouched), and the kernel asked for huge pages over it. Call once,
// early on the main thread, after the allocator's settings; `bytes` stays below the heap's mapping
// threshold, so that it comes from the heap, and below its trim threshold, so that it stays there.
// False, and the heap as it was, where the heap is not the C library's own (a sanitized build) or
// its top is not where the call can see it.
bool heapUseHugePagesForMainHeap(size_t bytes);
// Makes the calling thread's heap (the main heap on the main thread, the thread's own arena on
// another) ready for its next `bytes` in one call (every page of a block of that size written once
// by the kernel) instead of a page fault for each as it is first written; the block goes back to the
// heap at once, its pages kept while the trim threshold is above them.
void heapMakeReady(size_t bytes);
