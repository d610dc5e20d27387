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
