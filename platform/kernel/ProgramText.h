// Maps the program's machine code into the process at once, ahead of its first use.
#pragma once

// Asks the kernel to map every page of the main program's executable segment now, in one call,
// instead of one page fault (and its neighbourhood) at a time as the code first runs. A start runs
// code from across the whole program, and on a virtual machine each fault costs as much as mapping
// a few hundred pages in one go. No allocation and no locks: safe before static constructors run.
// Returns false when the kernel does not do it (an old kernel), which changes nothing else.
bool ProgramTextMapInAdvance();
