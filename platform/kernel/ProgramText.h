// Maps the process's machine code in at once, ahead of its first use.
#pragma once

// Asks the kernel to map every page of the executable segments of the program and of the
// libraries loaded with it now, one call for each, instead of one page fault (and its
// neighbourhood) at a time as the code first runs. A start runs code from across the whole program
// and the C library, and on a virtual machine each fault costs as much as mapping a few hundred
// pages in one go. No allocation and no locks of ours: safe before static constructors run.
// Returns false when the kernel does not do it (an old kernel), which changes nothing else.
bool ProgramTextMapInAdvance();
