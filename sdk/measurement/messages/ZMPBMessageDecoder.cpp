// Decoding well-formed bytes straight from memory into records, driven by the message tables.
//
// Each record is read in at most two walks over its own bytes: the first stores strings and
// scalars, notes submessages and counts the elements of repeated fields; the second, only when
// there are elements, allocates each element array once at its exact size and fills it, decoding
// message elements in place from their parent's bytes. Everything this decoder is unsure of
// (anything malformed, over a limit or nested too deep) makes it give up, so that the full decoder
// reports it with its own lines; it accepts nothing that the full decoder refuses.
#include "sdk/measurement/messages/ZMPBMessageDecoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/measurement/messages/ZMPBLowLevel.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"
#include "sdk/measurement/messages/ZMPBRecordLayout.h"
#include "sdk/measurement/messages/ZMPBStreamCallbacks.h"

namespace {

enum Wire : uint32_t { kVarint = 0, kFixed64 = 1, kDelimited = 2, kFixed32 = 5 };

struct Budget {
  size_t elementsLeft;
  size_t bytesLeft;
};

// A varint of at most ten bytes whose tenth byte is 0 or 1.
inline bool readVarint(const uint8_t*& p, const uint8_t* end, uint64_t& out) {
  if (p < end && *p < 0x80) {
    out = *p++;
    return true;
  }
  uint64_t result = 0;
  for (int shift = 0; shift <= 63; shift += 7) {
    if (p >= end) return false;
    uint8_t byte = *p++;
    if (shift == 63 && byte > 1) return false;
    result |= uint64_t(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      out = result;
      return true;
    }
  }
  return false;
}

inline bool readVarint32(const uint8_t*& p, const uint8_t* end, uint32_t& out) {
  uint64_t value;
  if (!readVarint(p, end, value) || value > UINT32_MAX) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

inline bool readDelimited(const uint8_t*& p, const uint8_t* end, const uint8_t*& data, uint32_t& length) {
  if (!readVarint32(p, end, length) || length > static_cast<size_t>(end - p)) return false;
  data = p;
  p += length;
  return true;
}

inline bool skipValue(const uint8_t*& p, const uint8_t* end, uint32_t wire) {
  switch (wire) {
    case kVarint: {
      uint64_t value;
      return readVarint(p, end, value);
    }
    case kFixed64:
      if (end - p < 8) return false;
      p += 8;
      return true;
    case kDelimited: {
      const uint8_t* data;
      uint32_t length;
      return readDelimited(p, end, data, length);
    }
    case kFixed32:
      if (end - p < 4) return false;
      p += 4;
      return true;
    default: return false;
  }
}

// The slot of a field number: the slot before it for nearly every field, else found in the table.
inline int slotFor(const ZMPBMessageDescriptor* message, uint32_t tag) {
  uint32_t guess = tag - 1;
  if (guess < message->slotCount && message->fields[guess].tag == tag) return static_cast<int>(guess);
  for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
    if (message->fields[slot].tag == tag) return static_cast<int>(slot);
  }
  return -1;
}

// The value a singular scalar field carries, checked as the full decoder checks it.
inline bool readScalar(const uint8_t*& p, const uint8_t* end, uint32_t wire, uint32_t flags, uint64_t& bits) {
  if (flags & kZMPBTypeFloat) {
    if (wire != kFixed32 || end - p < 4) return false;
    uint32_t value;
    memcpy(&value, p, 4);
    p += 4;
    bits = value;
    return true;
  }
  if (flags & kZMPBTypeDouble) {
    if (wire != kFixed64 || end - p < 8) return false;
    memcpy(&bits, p, 8);
    p += 8;
    return true;
  }
  uint64_t raw;
  if (wire != kVarint || !readVarint(p, end, raw)) return false;
  if (flags & kZMPBTypeBool) {
    if (raw > UINT32_MAX) return false;
    bits = raw != 0 ? 1 : 0;
  } else if (flags & (kZMPBTypeInt32 | kZMPBTypeEnum)) {
    auto wide = static_cast<int64_t>(raw);
    auto narrow = static_cast<int32_t>(wide);
    if (narrow != wide) return false;
    bits = static_cast<uint32_t>(narrow);
  } else if (flags & kZMPBTypeUInt32) {
    if (raw > UINT32_MAX) return false;
    bits = raw;
  } else {
    bits = raw;
  }
  return true;
}

// Stores a scalar in the slot's cell (the record's own cell for an unset slot): floats as 4 bytes,
// everything else as 8.
inline void storeScalar(MessageInfo* record, uint32_t slotCount, uint32_t slot, uint32_t flags, uint64_t bits) {
  void*& value = record->slots[slot];
  if (value == nullptr) value = zmpbTakeCell(record, slotCount, slot);
  if (flags & kZMPBTypeFloat) {
    auto low = static_cast<uint32_t>(bits);
    memcpy(value, &low, sizeof(low));
  } else {
    memcpy(value, &bits, sizeof(bits));
  }
}

struct Occurrence {
  uint32_t slot;
  uint32_t length;
  const uint8_t* data;
};

bool decodeInto(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length, MessageInfo* record,
                int depth, Budget& budget);

// Fills the element arrays (already allocated at their counted size) from a second walk.
bool fillElements(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length, MessageInfo* record,
                  int depth, Budget& budget) {
  ZMPBArena* arena = record->arena;
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + length;
  while (p < end) {
    uint32_t key;
    if (!readVarint32(p, end, key)) return false;
    uint32_t wire = key & 7;
    int slot = slotFor(message, key >> 3);
    uint32_t flags = slot >= 0 ? message->flags[slot] : 0;
    if (slot < 0 || !zmpbIsRepeated(flags) || !(flags & (kZMPBVarintKinds | kZMPBStringKinds | kZMPBTypeMessage))) {
      if (!skipValue(p, end, wire)) return false;
      continue;
    }
    auto* array = static_cast<MessageArray*>(record->slots[slot]);
    if (flags & kZMPBVarintKinds) {
      const bool packed = wire == kDelimited;
      const uint8_t* q = p;
      const uint8_t* stop = end;
      if (packed) {
        uint32_t size;
        if (!readDelimited(p, end, q, size)) return false;
        stop = q + size;
      }
      while (q < stop) {
        uint64_t number;
        if (!readVarint(q, stop, number) || array->filled >= array->total) return false;
        void* cell = zmpbArenaAllocate(arena, sizeof(uint64_t));
        if (cell == nullptr) return false;
        memcpy(cell, &number, sizeof(number));
        array->elements[array->filled++] = cell;
        if (!packed) break;
      }
      if (!packed) p = q;
      continue;
    }
    const uint8_t* data;
    uint32_t size;
    if (!readDelimited(p, end, data, size) || array->filled >= array->total) return false;
    if (flags & kZMPBTypeMessage) {
      const ZMPBMessageDescriptor* element = message->fields[slot].message;
      MessageInfo* child = zmpbNewRecordIn(arena, element);
      if (child == nullptr) return false;
      array->elements[array->filled++] = child;
      if (!decodeInto(element, data, size, child, depth + 1, budget)) return false;
    } else {
      if (size > kZMPBMaxDecodedValueLength) return false;
      MessageString* string = zmpbArenaNewString(arena);
      if (string == nullptr) return false;
      array->elements[array->filled++] = string;
      if (!zmpbArenaStoreBytes(arena, string, data, size, false)) return false;
    }
  }
  return true;
}

// Decodes every submessage from all of its occurrences (the concatenation of a message's
// encodings is one encoding).
bool decodeOccurringSubmessages(const ZMPBMessageDescriptor* message, MessageInfo* record,
                                const std::vector<Occurrence>& found, int depth, Budget& budget) {
  for (size_t i = 0; i < found.size(); ++i) {
    uint32_t slot = found[i].slot;
    if (record->slots[slot] != nullptr) continue;  // decoded with an earlier occurrence
    const ZMPBMessageDescriptor* child = message->fields[slot].message;
    MessageInfo* made = zmpbNewRecordIn(record->arena, child);
    if (made == nullptr) return false;
    record->slots[slot] = made;
    size_t total = 0;
    size_t count = 0;
    for (size_t j = i; j < found.size(); ++j) {
      if (found[j].slot != slot) continue;
      total += found[j].length;
      ++count;
    }
    if (count == 1) {
      if (!decodeInto(child, found[i].data, found[i].length, made, depth + 1, budget)) return false;
      continue;
    }
    if (total > budget.bytesLeft) return false;
    budget.bytesLeft -= total;
    std::vector<uint8_t> merged;
    merged.reserve(total);
    for (size_t j = i; j < found.size(); ++j) {
      if (found[j].slot == slot) merged.insert(merged.end(), found[j].data, found[j].data + found[j].length);
    }
    if (!decodeInto(child, merged.data(), merged.size(), made, depth + 1, budget)) return false;
  }
  return true;
}

bool decodeInto(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length, MessageInfo* record,
                int depth, Budget& budget) {
  if (depth > kZMPBMaxNestingDepth || record->slots == nullptr) return false;
  const uint32_t slotCount = message->slotCount;
  void** slots = record->slots;
  // A decode starts every repeated field and submessage afresh.
  for (uint32_t slot = 0; slot < slotCount; ++slot) {
    uint32_t flags = message->flags[slot];
    if (zmpbIsRepeated(flags)) {
      auto* array = static_cast<MessageArray*>(slots[slot]);
      if (array == nullptr) return false;
      if (array->total != 0 || array->elements != nullptr) ZMPBMessageDeallocMessageField(message, record, slot);
    } else if ((flags & kZMPBTypeMessage) && slots[slot] != nullptr) {
      ZMPBMessageDeallocMessageField(message, record, slot);
    }
  }

  // First walk: strings and scalars, submessages noted, elements counted.
  std::vector<Occurrence> submessages;
  size_t counted = 0;
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + length;
  while (p < end) {
    uint32_t key;
    if (!readVarint32(p, end, key)) return false;
    uint32_t tag = key >> 3;
    uint32_t wire = key & 7;
    if (tag == 0) return false;
    int slot = slotFor(message, tag);
    if (slot < 0) {
      if (!skipValue(p, end, wire)) return false;
      continue;
    }
    uint32_t flags = message->flags[slot];
    if (zmpbIsRepeated(flags)) {
      auto* array = static_cast<MessageArray*>(slots[slot]);
      const uint8_t* data;
      uint32_t size;
      if (flags & (kZMPBStringKinds | kZMPBTypeMessage)) {
        if (wire != kDelimited || !readDelimited(p, end, data, size)) return false;
        array->total += 1;
        counted += 1;
      } else if (flags & kZMPBVarintKinds) {
        uint64_t number;
        if (wire == kVarint) {
          if (!readVarint(p, end, number)) return false;
          array->total += 1;
          counted += 1;
        } else if (wire == kDelimited) {  // packed
          if (!readDelimited(p, end, data, size)) return false;
          for (const uint8_t* q = data; q < data + size; ++array->total, ++counted) {
            if (!readVarint(q, data + size, number)) return false;
          }
        } else {
          return false;
        }
      } else if (!skipValue(p, end, wire)) {
        return false;
      }
      continue;
    }
    if (flags & kZMPBStringKinds) {
      const uint8_t* data;
      uint32_t size;
      if (wire != kDelimited || !readDelimited(p, end, data, size)) return false;
      if (slots[slot] != nullptr) {  // the first value is kept
        if (static_cast<MessageString*>(slots[slot])->bytes == nullptr) return false;
        continue;
      }
      if (size > kZMPBMaxDecodedValueLength) return false;
      auto* string = static_cast<MessageString*>(zmpbTakeCell(record, slotCount, slot));
      if (!zmpbArenaStoreBytes(record->arena, string, data, size, false)) return false;
      slots[slot] = string;
      continue;
    }
    if (flags & kZMPBTypeMessage) {
      Occurrence occurrence{static_cast<uint32_t>(slot), 0, nullptr};
      if (wire != kDelimited || !readDelimited(p, end, occurrence.data, occurrence.length)) return false;
      submessages.push_back(occurrence);
      continue;
    }
    uint64_t bits;
    if (!readScalar(p, end, wire, flags, bits)) return false;
    storeScalar(record, slotCount, slot, flags, bits);  // the last value wins
  }
  if (counted > budget.elementsLeft) return false;
  budget.elementsLeft -= counted;

  if (counted > 0) {
    for (uint32_t slot = 0; slot < slotCount; ++slot) {
      if (!zmpbIsRepeated(message->flags[slot])) continue;
      auto* array = static_cast<MessageArray*>(slots[slot]);
      if (array->total == 0) continue;
      array->elements = zmpbArenaNewElements(record->arena, array->total);
      if (array->elements == nullptr) return false;
      array->filled = 0;
    }
    if (!fillElements(message, bytes, length, record, depth, budget)) return false;
  }
  return submessages.empty() || decodeOccurringSubmessages(message, record, submessages, depth, budget);
}

}  // namespace

bool ZMPBDecodeWellFormed(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length,
                          MessageInfo* record, size_t elementsLeft, size_t bytesLeft) {
  if (record == nullptr || (bytes == nullptr && length > 0)) return false;
  if (record->arena == nullptr) {
    // A record of the caller's, which may already hold heap values: its tree is mixed from the start.
    record->arena = zmpbArenaCreate(zmpbDecodedSizeEstimate(length));
    if (record->arena == nullptr) return false;
    record->arena->owner = record;
    record->arena->mixed = true;
  }
  Budget budget{elementsLeft, bytesLeft};
  return decodeInto(message, bytes, length, record, 0, budget);
}
