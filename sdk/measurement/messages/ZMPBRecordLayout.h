// How the engine lays a record out in memory, so that making, filling and freeing one costs few allocations.
//
// The slot array of every record made by `ZMPBMessageInitMessageInfo` is followed, in the same
// allocation, by one 16-byte cell per slot. A slot's value may live in its own cell: the
// MessageArray of a repeated slot always does, and the engine puts the string header or the
// scalar of a singular slot there when it stores into an unset slot. A value elsewhere on the heap
// (what the low-level setters make) is just as valid. Records the engine makes itself (elements,
// copies, objects) also share the allocation with their MessageInfo. Only the engine frees slot
// values, and it frees a value only when it lives neither in a cell nor in the record's arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/measurement/messages/MessageInfo.h"
#include "sdk/measurement/messages/ZMPBArena.h"
#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"

struct alignas(8) ZMPBSlotCell {
  uint8_t bytes[16];
};
static_assert(sizeof(MessageArray) <= sizeof(ZMPBSlotCell) && sizeof(MessageString) <= sizeof(ZMPBSlotCell) &&
              sizeof(uint64_t) <= sizeof(ZMPBSlotCell));

inline size_t zmpbSlotBlockSize(uint32_t slotCount) { return slotCount * (sizeof(void*) + sizeof(ZMPBSlotCell)); }

inline ZMPBSlotCell* zmpbSlotCells(const MessageInfo* record, uint32_t slotCount) {
  return reinterpret_cast<ZMPBSlotCell*>(record->slots + slotCount);
}

// Whether `value` lives in one of the record's cells (and so is freed with the slot array).
inline bool zmpbInCell(const MessageInfo* record, uint32_t slotCount, const void* value) {
  const ZMPBSlotCell* cells = zmpbSlotCells(record, slotCount);
  auto address = reinterpret_cast<uintptr_t>(value);
  return address >= reinterpret_cast<uintptr_t>(cells) && address < reinterpret_cast<uintptr_t>(cells + slotCount);
}

// The zeroed cell of an unset slot, to store its value in.
inline void* zmpbTakeCell(MessageInfo* record, uint32_t slotCount, uint32_t slot) {
  ZMPBSlotCell* cell = zmpbSlotCells(record, slotCount) + slot;
  memset(cell, 0, sizeof(*cell));
  return cell;
}

// Whether the record was made by the engine in one allocation with its slot array.
inline bool zmpbSlotsInline(const MessageInfo* record) {
  return record->slots == reinterpret_cast<void* const*>(record + 1);
}

// Points the record at `slots` (a zeroed slot block of `message`) and sets up every repeated
// slot's empty MessageArray in its cell.
inline void zmpbLayRecord(const ZMPBMessageDescriptor* message, MessageInfo* record, void** slots) {
  record->name = message->name;
  record->flags = message->flags;
  record->slots = slots;
  for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
    if (zmpbIsRepeated(message->flags[slot])) slots[slot] = zmpbSlotCells(record, message->slotCount) + slot;
  }
}

// A new empty record of `message`, in one allocation with its slots; NULL when out of memory.
// Freed by ZMPBMessageFreeMessageInfo like any other record.
inline MessageInfo* zmpbNewRecord(const ZMPBMessageDescriptor* message) {
  void* block = calloc(1, sizeof(MessageInfo) + zmpbSlotBlockSize(message->slotCount));
  if (block == nullptr) return nullptr;
  auto* record = static_cast<MessageInfo*>(block);
  zmpbLayRecord(message, record, reinterpret_cast<void**>(record + 1));
  return record;
}

// A new empty record of `message` carved from `arena`, part of the arena's tree; NULL when out of memory.
inline MessageInfo* zmpbNewRecordIn(ZMPBArena* arena, const ZMPBMessageDescriptor* message) {
  size_t size = sizeof(MessageInfo) + zmpbSlotBlockSize(message->slotCount);
  void* block = zmpbArenaAllocate(arena, size);
  if (block == nullptr) return nullptr;
  memset(block, 0, size);
  auto* record = static_cast<MessageInfo*>(block);
  zmpbLayRecord(message, record, reinterpret_cast<void**>(record + 1));
  record->arena = arena;
  return record;
}

// A new empty record of `message` at the root of an arena of its own (a first chunk of about
// `expected` bytes), which goes with the record; NULL when out of memory.
inline MessageInfo* zmpbNewRootRecord(const ZMPBMessageDescriptor* message, size_t expected) {
  ZMPBArena* arena = zmpbArenaCreate(expected);
  if (arena == nullptr) return nullptr;
  MessageInfo* record = zmpbNewRecordIn(arena, message);
  if (record == nullptr) {
    zmpbArenaDestroy(arena);
    return nullptr;
  }
  arena->owner = record;
  return record;
}
