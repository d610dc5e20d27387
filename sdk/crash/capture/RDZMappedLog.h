// A log file whose lines are copied into a shared mapping of room reserved past them, instead of
// handed to the kernel by a write call each. The mapped pages are the file's own page cache: a line
// copied there is in the file as soon as a written one would be, and a crash of the process (a
// kill included) loses nothing of it. The file is longer than its lines while it is open (the room,
// zero bytes); closing cuts it back to its lines, and after a crash the next launch drops the zero
// tail (RDZFileDropReservedTail). The open file is locked, so that a launch beside this one leaves it
// alone.
#pragma once

#include <cstddef>
#include <cstdint>

struct RDZMappedLog {
  int fd = -1;
  char* base = nullptr;
  // The bytes of lines in the file, and the file's length with its room.
  uint64_t length = 0;
  uint64_t reserved = 0;
};

// Opens path (made when absent) to append to; its lines so far stay. False (logged) when it cannot
// be opened.
bool RDZMappedLogOpen(RDZMappedLog* log, const char* path);
// Copies the line after the lines so far, reserving more room first when needed. False, with
// nothing written, when no room can be reserved (a full disk, a file system without reservations):
// the caller writes the line another way after closing.
bool RDZMappedLogAppend(RDZMappedLog* log, const char* bytes, size_t length);
// The same room for a line of `length` bytes that the caller makes in place, at once: nullptr,
// with nothing taken, when no room can be reserved.
char* RDZMappedLogExtend(RDZMappedLog* log, size_t length);
// Takes the lines out of the file, as if it were made anew: they are zeroed in place, the room kept.
void RDZMappedLogEmpty(RDZMappedLog* log);
// Cuts the file back to its lines and closes it; nothing when it is not open.
void RDZMappedLogClose(RDZMappedLog* log);
bool RDZMappedLogIsOpen(const RDZMappedLog* log);
