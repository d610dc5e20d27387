// Maps the process's machine code in at once, ahead of its first use.
#pragma once

#include <cstdint>

// Asks the kernel to map the pages of the executable segments of the program and of the libraries
// loaded with it now, one call for each, instead of one page fault (and its neighbourhood) at a time
// as the code first runs. A start runs code from across the program and the C library, and on a
// virtual machine each fault costs as much as mapping a few hundred pages in one go. Of the program
// only the start's range (ProgramTextStartRange) is mapped. No allocation and no locks of ours:
// safe before static constructors run. Returns false when the kernel does not do it (an old
// kernel), which changes nothing else.
bool ProgramTextMapInAdvance();

// A range of addresses, [start, end).
struct ProgramTextRange {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool operator==(const ProgramTextRange&) const = default;
};

// The release program is linked with the functions a start runs placed together at the start of its
// code (app/StartupText.order), ProgramTextMapInAdvance first and ProgramTextStartEnd last. The part
// of the program's executable segment (page aligned) that holds them: from the segment's start to
// the end of the page after the last one's address, when the first lies within the segment's first
// 64 KiB (before it come only the loader's small sections) and the last after it inside the segment.
// Otherwise the whole segment: a program linked without the order (the test builds, or with a
// linker that cannot order) places the two among the rest of the code.
ProgramTextRange ProgramTextStartRange(ProgramTextRange segment, uintptr_t first, uintptr_t last, uintptr_t page);

// The program's own executable segment, page aligned (empty when none holds this code).
ProgramTextRange ProgramTextSegment();

// The last function of the start's ordering: never called, its address marks the end of the range.
void ProgramTextStartEnd();
