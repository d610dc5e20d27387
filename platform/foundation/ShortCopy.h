// Copies of a few bytes, the size known only at run time: the names and short texts that the
// event encoders write by the thousand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies `size` bytes; a name or a short text (the usual ones) in two overlapping moves of fixed
// size, which the compiler makes in place instead of a call.
inline void copyShortBytes(uint8_t* to, const char* from, size_t size) {
  if (size >= 8 && size <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4 && size < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    std::memcpy(to, from, size);
  }
}
