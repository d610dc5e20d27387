// One block of memory for a whole decoded message tree: its records, element arrays, strings and
// scalars are carved from a few large chunks and given back together when the tree's root is freed.
//
// A record in an arena tree points to the arena (MessageInfo::arena). A value that such a record
// holds may live in the arena or on the heap (a field set after the decode): the engine frees a
// value on its own only when the record's arena does not hold it, and the arena itself when its
// owner (the root) is freed. String bytes in an arena are marked on their MessageString, so that
// the low-level string functions never free them.
//
// While no heap value hangs in the tree, freeing it is freeing its chunks: every path that puts a
// heap value into a record of an arena (the accessors' setters, the checked decoder, a decode into
// a record that already held values) marks the arena `mixed` first, and only a mixed tree is
// walked value by value when it is freed. The low-level cell and string setters take a bare slot
// and cannot mark it: they are for the engine's own use on records it knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/measurement/messages/MessageInfo.h"
#include "sdk/measurement/messages/ZMPBCopyBytes.h"

struct ZMPBArenaChunk {
  ZMPBArenaChunk* previous;
  uint8_t* begin;
  uint8_t* end;
};

struct ZMPBArena {
  // Free room in the newest chunk: records are carved from the front (aligned), bytes from the back.
  uint8_t* front;
  uint8_t* back;
  ZMPBArenaChunk* chunks;  // newest first
  size_t reserved;         // bytes of every chunk so far
  // The record whose freeing frees the arena (the decoded tree's root).
  const MessageInfo* owner;
  // Whether a value on the heap may hang in the tree.
  bool mixed;
};

// About what the records of a tree decoded from `length` bytes take: records are larger than
// their encodings (a slot and a cell for every field, set or not).
// The first chunk is bounded; a larger tree takes more chunks, each as large as all before it.
inline size_t zmpbDecodedSizeEstimate(size_t length) {
  constexpr size_t kLargestFirstChunk = 32u << 20;
  return length < (kLargestFirstChunk - 512) / 8 ? 512 + length * 8 : kLargestFirstChunk;
}

// A new arena whose first chunk holds about `expected` bytes; NULL when out of memory.
ZMPBArena* zmpbArenaCreate(size_t expected);
void zmpbArenaDestroy(ZMPBArena* arena);
// Out of line: a new chunk with room for `size` more bytes, at the front (aligned) or the back.
void* zmpbArenaGrow(ZMPBArena* arena, size_t size, bool aligned);

// `size` uninitialised bytes aligned for any record value; NULL when out of memory.
inline void* zmpbArenaAllocate(ZMPBArena* arena, size_t size) {
  size = (size + 7) & ~size_t(7);
  if (size <= static_cast<size_t>(arena->back - arena->front)) {
    void* at = arena->front;
    arena->front += size;
    return at;
  }
  return zmpbArenaGrow(arena, size, true);
}

// `size` uninitialised bytes without alignment (string bytes); NULL when out of memory.
inline uint8_t* zmpbArenaAllocateBytes(ZMPBArena* arena, size_t size) {
  if (size <= static_cast<size_t>(arena->back - arena->front)) {
    arena->back -= size;
    return arena->back;
  }
  return static_cast<uint8_t*>(zmpbArenaGrow(arena, size, false));
}

// A zeroed MessageString in the arena; NULL when out of memory.
inline MessageString* zmpbArenaNewString(ZMPBArena* arena) {
  auto* string = static_cast<MessageString*>(zmpbArenaAllocate(arena, sizeof(MessageString)));
  if (string != nullptr) memset(string, 0, sizeof(*string));
  return string;
}

// Stores a copy of `length` bytes in the arena into `string`, always with a buffer so that an
// empty value stays a value; `terminated` puts a zero byte after the bytes (an empty buffer holds
// one either way). False when out of memory.
inline bool zmpbArenaStoreBytes(ZMPBArena* arena, MessageString* string, const uint8_t* data, uint32_t length,
                                bool terminated) {
  size_t size = terminated ? size_t(length) + 1 : (length > 0 ? length : 1);
  uint8_t* copy = zmpbArenaAllocateBytes(arena, size);
  if (copy == nullptr) return false;
  zmpbCopyBytes(copy, data, length);
  if (terminated || length == 0) copy[length] = 0;
  string->bytes = copy;
  string->length = length;
  string->borrowed = 1;
  return true;
}

// Zeroed room for `count` element pointers in the arena; NULL when out of memory.
inline void** zmpbArenaNewElements(ZMPBArena* arena, size_t count) {
  auto** elements = static_cast<void**>(zmpbArenaAllocate(arena, count * sizeof(void*)));
  if (elements != nullptr) memset(elements, 0, count * sizeof(void*));
  return elements;
}

// Whether `value` lies in one of the arena's chunks.
inline bool zmpbArenaHolds(const ZMPBArena* arena, const void* value) {
  auto* at = static_cast<const uint8_t*>(value);
  for (const ZMPBArenaChunk* chunk = arena->chunks; chunk != nullptr; chunk = chunk->previous) {
    if (at >= chunk->begin && at < chunk->end) return true;
  }
  return false;
}

// Whether `value`, held by `record`, lives in the record's arena (and so is not freed on its own).
inline bool zmpbBorrowed(const MessageInfo* record, const void* value) {
  return record->arena != nullptr && zmpbArenaHolds(record->arena, value);
}

// Notes that a heap value is about to be stored in `record` (see above).
inline void zmpbMarkMixed(MessageInfo* record) {
  if (record->arena != nullptr) record->arena->mixed = true;
}
