// Reads a small /proc file into a caller buffer with open, read and close only (usable in a crash handler).
#pragma once

#include <cstddef>
#include <cstdint>

// Reads at most size - 1 bytes of path into buffer and zero-terminates it; returns the byte count
// or -1 when the file cannot be opened.
long procReadFile(const char* path, char* buffer, size_t size);

// The unsigned decimal that follows the first occurrence of key in text (blanks skipped); false
// when the key is absent.
bool procFindNumber(const char* text, const char* key, uint64_t* value);

// One entry of a folder as the getdents64 system call returns it (a folder of /proc listed without
// the C library's allocating directory reader).
struct ProcDirectoryEntry {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};
