// The memory SQLite takes and gives back: small blocks kept on the thread that freed them.
#pragma once

#include <cstddef>

// The library this runs on is built without lookaside, SQLite's own store of small blocks: every
// statement run takes its cursors and its record buffer from the system allocator and gives them
// back when it ends (three blocks of a few hundred bytes each for an insert). These functions are
// SQLite's memory methods instead: a block of up to SQLiteMemoryLargestKeptBlock bytes is kept,
// once freed, on the freeing thread for the next allocation of its size there (a bounded number
// per size, the rest go back to the system), and a larger one comes from the system as before.
// Each block carries its size, so any thread may free any block; a thread's kept blocks go back to
// the system when it ends.
constexpr int SQLiteMemoryLargestKeptBlock = 2048;
// A larger block of up to this many bytes (a page-cache line of a 4 KiB page) comes from one area
// of this many bytes of huge pages, whose slots are taken again once given back, by any thread;
// past that (the area full) from the system.
constexpr int SQLiteMemoryLargestLine = 4592;
constexpr size_t SQLiteMemoryLineAreaBytes = size_t(32) << 20;

void* SQLiteMemoryAllocate(int size);
void SQLiteMemoryFree(void* block);
// A new block holding the old one's bytes, or the old one itself when it is large enough; on
// failure nothing, with the old block untouched.
void* SQLiteMemoryReallocate(void* block, int size);
// The usable size of a block: at least what was asked.
int SQLiteMemorySize(void* block);
// The usable size an allocation of `size` bytes gets.
int SQLiteMemoryRoundUp(int size);

// Makes these SQLite's memory methods. Only before SQLite has started (false after: SQLite keeps
// the methods it started with); a sanitized build keeps the system's, whose checks see every block.
bool SQLiteMemoryInstall();
