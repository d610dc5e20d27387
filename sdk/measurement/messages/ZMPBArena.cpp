// The chunks of a message tree's arena.
#include "sdk/measurement/messages/ZMPBArena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kSmallestChunk = 1024;

// A chunk with `room` usable bytes after its header (and after `extra` bytes kept for the caller).
ZMPBArenaChunk* newChunk(size_t room, size_t extra) {
  size_t header = sizeof(ZMPBArenaChunk) + extra;
  if (room > SIZE_MAX - header) return nullptr;
  void* block = malloc(header + room);
  if (block == nullptr) return nullptr;
  auto* chunk = static_cast<ZMPBArenaChunk*>(block);
  chunk->previous = nullptr;
  chunk->begin = static_cast<uint8_t*>(block) + header;
  chunk->end = chunk->begin + room;
  return chunk;
}

}  // namespace

ZMPBArena* zmpbArenaCreate(size_t expected) {
  size_t room = std::max(kSmallestChunk, (expected + 7) & ~size_t(7));
  ZMPBArenaChunk* chunk = newChunk(room, sizeof(ZMPBArena));
  if (chunk == nullptr) return nullptr;
  auto* arena = new (chunk + 1) ZMPBArena;
  arena->front = chunk->begin;
  arena->back = chunk->end;
  arena->chunks = chunk;
  arena->reserved = room;
  arena->owner = nullptr;
  arena->mixed = false;
  return arena;
}

void zmpbArenaDestroy(ZMPBArena* arena) {
  if (arena == nullptr) return;
  // The first chunk holds the arena itself: it goes last.
  ZMPBArenaChunk* chunk = arena->chunks;
  while (chunk != nullptr) {
    ZMPBArenaChunk* previous = chunk->previous;
    free(chunk);
    chunk = previous;
  }
}

void* zmpbArenaGrow(ZMPBArena* arena, size_t size, bool aligned) {
  // Chunks double the arena, so that a tree of any size takes few of them.
  size_t room = std::max({kSmallestChunk, arena->reserved, (size + 7) & ~size_t(7)});
  ZMPBArenaChunk* chunk = newChunk(room, 0);
  if (chunk == nullptr) return nullptr;
  chunk->previous = arena->chunks;
  arena->chunks = chunk;
  arena->reserved += room;
  arena->front = chunk->begin;
  arena->back = chunk->end;
  if (aligned) return zmpbArenaAllocate(arena, size);
  return zmpbArenaAllocateBytes(arena, size);
}
