// Copying the short byte runs that messages are mostly made of (names, values, keys) without a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies `length` bytes; runs under 16 bytes are moved in at most two overlapping words.
inline void zmpbCopyBytes(uint8_t* out, const uint8_t* in, size_t length) {
  if (length >= 16) {
    memcpy(out, in, length);
  } else if (length >= 8) {
    uint64_t head, tail;
    memcpy(&head, in, 8);
    memcpy(&tail, in + length - 8, 8);
    memcpy(out, &head, 8);
    memcpy(out + length - 8, &tail, 8);
  } else if (length >= 4) {
    uint32_t head, tail;
    memcpy(&head, in, 4);
    memcpy(&tail, in + length - 4, 4);
    memcpy(out, &head, 4);
    memcpy(out + length - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < length; ++i) out[i] = in[i];
  }
}
