// Copying the short byte runs that messages are mostly made of (names, values, keys) without a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies `length` bytes, sizeof(Word) <= length <= 2 * sizeof(Word), as two overlapping words.
template <class Word> inline void zmpbCopyWordEnds(uint8_t* out, const uint8_t* in, size_t length) {
  Word head, tail;
  memcpy(&head, in, sizeof(Word));
  memcpy(&tail, in + length - sizeof(Word), sizeof(Word));
  memcpy(out, &head, sizeof(Word));
  memcpy(out + length - sizeof(Word), &tail, sizeof(Word));
}

// Copies `length` bytes; runs under 16 bytes are moved in at most two words.
inline void zmpbCopyBytes(uint8_t* out, const uint8_t* in, size_t length) {
  if (length >= 16) {
    memcpy(out, in, length);
  } else if (length >= 8) {
    zmpbCopyWordEnds<uint64_t>(out, in, length);
  } else if (length >= 4) {
    zmpbCopyWordEnds<uint32_t>(out, in, length);
  } else {
    for (size_t i = 0; i < length; ++i) out[i] = in[i];
  }
}
