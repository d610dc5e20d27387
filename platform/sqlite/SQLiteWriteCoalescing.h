// The process's default SQLite file layer: the system's own, with runs of adjacent writes joined.
#pragma once

#include <cstddef>

// SQLite writes each journaled page as three writes (its number, its bytes, its checksum) and each
// page of the database as a write of its own, even where they follow one another; a system call
// costs more here than copying the page. This layer sits over SQLite's own "unix" file layer and
// holds a write that continues the previous one of the same file, joined to it, in one buffer for
// the whole process; the held bytes reach the file as one write, at their offset, before anything
// else is asked of any file of the process (a read, a sync, a size, a truncate, a lock or unlock,
// a file control such as the one that ends every commit, shared-memory and mapping calls, a close,
// a write elsewhere or out of line, an open, a delete or an access check; not the fixed answers of
// its sector size and device characteristics) and when they would pass
// SQLiteWriteCoalescingBound bytes. The system therefore always holds the writes SQLite issued in
// their order up to some point: a process killed at any moment leaves what it would have left had
// it been killed a little earlier, which SQLite recovers from (hot journal); a sync never comes
// before the writes it covers; and a commit that SQLite acknowledged is wholly with the system.
//
// The write-ahead log and a database whose log index is mapped (WAL mode) are written at once: there
// readers learn of new bytes from shared memory, which no call of this layer sees.
//
// A write of held bytes that fails makes the call that let them through fail with its error
// (SQLITE_IOERR_WRITE, SQLITE_FULL...) instead of doing its work. Unless that call is one of the
// connection that wrote them and one whose failure SQLite acts on, the failure is also kept for that
// connection (its database file and journal), whose next such call fails with it; at the latest the
// close of its database answers it.
//
// The system layer writes no more than 128 KiB less a byte in one call (it takes a longer write for a
// full disk), so the held bytes stay below that: 31 pages of 4 KiB, or as many journaled pages.
constexpr size_t SQLiteWriteCoalescingBound = (size_t(128) << 10) - 1;

// The layer's name among SQLite's file layers.
constexpr const char* SQLiteWriteCoalescingName = "corv-coalesced";

// Registers the layer as the default for every connection opened afterwards (once, however often
// called). False when SQLite has no "unix" layer or the registration fails.
bool SQLiteWriteCoalescingInstall();

// Bytes held right now, not yet written (tests: nothing is held between transactions).
size_t SQLiteWriteCoalescingHeld();
