// One table-driven implementation of the per-message functions (make, free, copy, decode); well-formed input is decoded
// by ZMPBMessageDecoder.cpp, anything else over the protocol-buffer library's streams, and the encoder is in
// ZMPBMessageEncoder.cpp.
#include "sdk/measurement/messages/ZMPBMessageEngine.h"

#include <cstdlib>
#include <cstring>
#include <pb.h>
#include <pb_decode.h>
#include <utility>
#include <vector>

#include "sdk/measurement/messages/ZMPBArena.h"
#include "sdk/measurement/messages/ZMPBLog.h"
#include "sdk/measurement/messages/ZMPBLowLevel.h"
#include "sdk/measurement/messages/ZMPBMessageDecoder.h"
#include "sdk/measurement/messages/ZMPBRecordLayout.h"
#include "sdk/measurement/messages/ZMPBStreamCallbacks.h"

namespace {

bool isString(uint32_t flags) { return (flags & kZMPBStringKinds) != 0; }
bool isMessage(uint32_t flags) { return (flags & kZMPBTypeMessage) != 0; }
bool isVarint(uint32_t flags) { return (flags & kZMPBVarintKinds) != 0; }
size_t cellSize(uint32_t flags) { return (flags & kZMPBTypeFloat) ? sizeof(float) : sizeof(uint64_t); }

// The library's view of one field, as its tag-writing and callback functions expect it.
pb_field_iter_t fieldIterator(const ZMPBFieldDescriptor& field) {
  pb_field_iter_t iterator;
  memset(&iterator, 0, sizeof(iterator));
  iterator.tag = static_cast<pb_size_t>(field.tag);
  pb_type_t ltype = PB_LTYPE_VARINT;
  if (field.flags & kZMPBTypeBool) ltype = PB_LTYPE_BOOL;
  else if (field.flags & (kZMPBTypeUInt32 | kZMPBTypeUInt64)) ltype = PB_LTYPE_UVARINT;
  else if (field.flags & kZMPBTypeFloat) ltype = PB_LTYPE_FIXED32;
  else if (field.flags & kZMPBTypeDouble) ltype = PB_LTYPE_FIXED64;
  else if (field.flags & kZMPBTypeString) ltype = PB_LTYPE_STRING;
  else if (field.flags & kZMPBTypeBytes) ltype = PB_LTYPE_BYTES;
  else if (field.flags & kZMPBTypeMessage) ltype = PB_LTYPE_SUBMESSAGE;
  iterator.type = static_cast<pb_type_t>(ltype | (zmpbIsRepeated(field.flags) ? PB_HTYPE_REPEATED : PB_HTYPE_OPTIONAL));
  return iterator;
}

// ---- Freeing ----

using PendingRecords = std::vector<std::pair<const ZMPBMessageDescriptor*, MessageInfo*>>;

// Frees a string value held by `record` (its bytes, and the struct unless it lives in a cell or the arena).
void releaseString(const MessageInfo* record, uint32_t slotCount, MessageString* string) {
  ZMPBFreeString(string);
  if (!zmpbInCell(record, slotCount, string) && !zmpbBorrowed(record, string)) free(string);
}

// Frees one slot's value and leaves the slot unset (a repeated slot keeps its empty MessageArray).
// Child records are queued instead of freed here, so that freeing never recurses. A value that
// lives in the record's own cell or in its arena is not freed on its own.
void releaseSlot(const ZMPBMessageDescriptor* message, MessageInfo* record, uint32_t slot, PendingRecords& pending) {
  const uint32_t flags = message->flags[slot];
  const uint32_t slotCount = message->slotCount;
  void*& value = record->slots[slot];
  if (zmpbIsRepeated(flags)) {
    auto* array = static_cast<MessageArray*>(value);
    if (array == nullptr) return;
    // After a decode that failed while counting, `total` can be set without an element array.
    if (array->elements != nullptr) {
      for (uint32_t i = 0; i < array->total; ++i) {
        void* element = array->elements[i];
        if (element == nullptr) continue;
        if (isMessage(flags)) pending.emplace_back(message->fields[slot].message, static_cast<MessageInfo*>(element));
        else if (isString(flags)) releaseString(record, slotCount, static_cast<MessageString*>(element));
        else if (!zmpbBorrowed(record, element)) free(element);
      }
      if (zmpbBorrowed(record, array->elements)) array->elements = nullptr;
    }
    ZMPBInitArray(array);
    return;
  }
  if (value == nullptr) return;
  if (isMessage(flags)) {
    pending.emplace_back(message->fields[slot].message, static_cast<MessageInfo*>(value));
  } else if (isString(flags)) {
    releaseString(record, slotCount, static_cast<MessageString*>(value));
  } else if (!zmpbInCell(record, slotCount, value) && !zmpbBorrowed(record, value)) {
    free(value);
  }
  value = nullptr;
}

void releaseRecords(PendingRecords& pending) {
  // Arenas go last: the records still pending may live in them.
  std::vector<ZMPBArena*> arenas;
  while (!pending.empty()) {
    auto [message, record] = pending.back();
    pending.pop_back();
    ZMPBArena* arena = record->arena;
    // A tree whose values all live in its arena needs no walk.
    if (record->slots != nullptr && (arena == nullptr || arena->mixed)) {
      for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
        void* value = record->slots[slot];
        if (value == nullptr) continue;
        releaseSlot(message, record, slot, pending);
        if (zmpbIsRepeated(message->flags[slot]) && !zmpbInCell(record, message->slotCount, value) &&
            !zmpbBorrowed(record, value)) {
          free(value);
        }
      }
      if (!zmpbSlotsInline(record)) free(record->slots);
    }
    if (arena != nullptr && arena->owner == record) arenas.push_back(arena);
    if (!zmpbBorrowed(record, record)) free(record);
  }
  for (ZMPBArena* arena : arenas) zmpbArenaDestroy(arena);
}

// ---- Copying ----

// A copy is one new tree in an arena of its own, grown as the copy goes.
constexpr size_t kCopyFirstChunk = 2048;

int copyRecord(const ZMPBMessageDescriptor* message, MessageInfo** destination, const MessageInfo* source, int depth,
               ZMPBArena* arena);

// A copy of a string's bytes with one zero byte after them.
bool copyString(ZMPBArena* arena, MessageString* destination, const MessageString* source) {
  uint32_t length = source->bytes != nullptr ? source->length : 0;  // a value without bytes copies as empty
  return zmpbArenaStoreBytes(arena, destination, source->bytes, length, true);
}

bool copyRepeated(const ZMPBFieldDescriptor& field, MessageArray* destination, const MessageArray* source, int depth,
                  ZMPBArena* arena) {
  if (source == nullptr || destination == nullptr || source->total == 0 || source->elements == nullptr) return true;
  size_t total = source->total;
  void** elements = zmpbArenaNewElements(arena, total);
  if (elements == nullptr) return false;
  destination->elements = elements;
  destination->total = source->total;
  destination->filled = 0;
  for (size_t i = 0; i < total; ++i) {
    const void* element = source->elements[i];
    if (element == nullptr) continue;
    if (isMessage(field.flags)) {
      if (!copyRecord(field.message, reinterpret_cast<MessageInfo**>(&elements[i]),
                      static_cast<const MessageInfo*>(element), depth + 1, arena)) {
        return false;
      }
    } else if (isString(field.flags)) {
      MessageString* string = zmpbArenaNewString(arena);
      if (string == nullptr) return false;
      elements[i] = string;
      if (!copyString(arena, string, static_cast<const MessageString*>(element))) return false;
    } else {
      void* cell = zmpbArenaAllocate(arena, cellSize(field.flags));
      if (cell == nullptr) return false;
      memcpy(cell, element, cellSize(field.flags));
      elements[i] = cell;
    }
  }
  return true;
}

int copyRecord(const ZMPBMessageDescriptor* message, MessageInfo** destination, const MessageInfo* source, int depth,
               ZMPBArena* arena) {
  if (destination == nullptr || source == nullptr) return 0;
  if (depth > kZMPBMaxNestingDepth) {
    ZMPBPrint(zmpbFormat("<ERROR> %s: Cannot copy message: nested deeper than %d levels", message->name,
                         kZMPBMaxNestingDepth));
    return 0;
  }
  if (*destination != nullptr) {
    ZMPBMessageFreeMessageInfo(message, *destination);
    *destination = nullptr;
  }
  MessageInfo* copy;
  if (arena == nullptr) {  // the root of the copy, which owns its arena
    copy = zmpbNewRootRecord(message, kCopyFirstChunk);
    if (copy == nullptr) return 0;
    arena = copy->arena;
  } else {
    copy = zmpbNewRecordIn(arena, message);
    if (copy == nullptr) return 0;
  }
  *destination = copy;
  if (source->slots == nullptr) return 1;
  for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
    const ZMPBFieldDescriptor& field = message->fields[slot];
    const void* value = source->slots[slot];
    void** target = &copy->slots[slot];
    if (zmpbIsRepeated(field.flags)) {
      if (!copyRepeated(field, static_cast<MessageArray*>(*target), static_cast<const MessageArray*>(value), depth,
                        arena)) {
        return 0;
      }
      continue;
    }
    if (value == nullptr) continue;
    if (isMessage(field.flags)) {
      if (!copyRecord(field.message, reinterpret_cast<MessageInfo**>(target), static_cast<const MessageInfo*>(value),
                      depth + 1, arena)) {
        return 0;
      }
    } else {
      // Singular strings and scalars go into the copy's own cells.
      void* cell = zmpbTakeCell(copy, message->slotCount, slot);
      if (isString(field.flags)) {
        if (!copyString(arena, static_cast<MessageString*>(cell), static_cast<const MessageString*>(value))) return 0;
      } else {
        memcpy(cell, value, cellSize(field.flags));
      }
      *target = cell;
    }
  }
  return 1;
}

// ---- Decoding ----

// What one top-level decode may still spend: repeated elements (each becomes an allocation) and
// bytes beyond the input (copies made to merge a submessage that occurs more than once).
struct DecodeBudget {
  size_t elementsLeft;
  size_t bytesLeft;
  ZMPBDecodeFailure failure = ZMPBDecodeFailure::None;  // set when a bound refuses the input
  std::string firstFailure;                             // the line of the innermost failure
};

// One decode prints one line: the failure where it starts (the innermost level, with its reason),
// printed by the top level under the message that was refused. The levels it unwinds through
// fail too, but add nothing a reader needs (a deep program would print a line per level).
void reportDecodeFailure(DecodeBudget& budget, const std::string& line) {
  if (budget.firstFailure.empty()) budget.firstFailure = line;
}
void printDecodeFailure(const ZMPBMessageDescriptor* message, const DecodeBudget& budget) {
  if (budget.firstFailure.empty()) return;
  const std::string prefix = zmpbFormat("<ERROR> %s decoder failed: ", message->name);
  const std::string error = "<ERROR> ";
  if (budget.firstFailure.rfind(prefix, 0) == 0 || budget.firstFailure.rfind(error, 0) != 0)
    ZMPBPrint(budget.firstFailure);
  else ZMPBPrint(prefix + budget.firstFailure.substr(error.size()));
}

int decodeRecord(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length, MessageInfo* record,
                 int depth, DecodeBudget& budget);

// Where a stream over memory reads next, or null for a stream that reads through a callback of
// another kind. Every stream the engine makes reads memory, so nested elements are decoded in
// place from their parent's bytes instead of from a copy per level.
const uint8_t* streamPosition(const pb_istream_t* stream) {
  static const auto memoryReader = pb_istream_from_buffer(nullptr, 0).callback;
  return stream->callback == memoryReader ? static_cast<const uint8_t*>(stream->state) : nullptr;
}

struct SlotState {
  bool present = false;
  uint64_t bits = 0;                                   // last value of a scalar
  std::vector<std::pair<size_t, size_t>> occurrences;  // offset and length of each occurrence of a submessage
};

// What a repeated message field's element callback needs besides its array.
struct ElementBinding {
  MessageArray* array;
  const ZMPBMessageDescriptor* element;
  int depth;
  DecodeBudget* budget;
};

// Counting pass: counts and skips one element. Filling pass: decodes it into the next element slot.
bool decodeRepeatedElement(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* binding = arg != nullptr ? static_cast<ElementBinding*>(*arg) : nullptr;
  if (binding == nullptr || binding->array == nullptr) {
    ZMPBPrint(zmpbFormat("<ERROR> %s decoder failed: Invalid arg parameter",
                         binding != nullptr ? binding->element->name : "(unknown)"));
    return false;
  }
  const char* name = binding->element->name;
  MessageArray* array = binding->array;
  if (array->elements == nullptr) {
    if (!pb_read(stream, nullptr, stream->bytes_left)) {
      reportDecodeFailure(*binding->budget, zmpbFormat("<ERROR> %s decoder failed: %s", name, PB_GET_ERROR(stream)));
      return false;
    }
    array->total += 1;
    return true;
  }
  if (array->filled >= array->total) PB_RETURN_ERROR(stream, "more elements than counted");
  size_t length = stream->bytes_left;
  const uint8_t* bytes = streamPosition(stream);
  uint8_t* buffer = nullptr;  // a copy only for a stream that does not read memory
  if (bytes == nullptr) {
    buffer = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
    if (buffer == nullptr || !pb_read(stream, buffer, length)) {
      reportDecodeFailure(*binding->budget,
                          zmpbFormat("<ERROR> %s decoder failed: Unable to extract buffer from stream", name));
      free(buffer);
      return false;
    }
    bytes = buffer;
  } else if (!pb_read(stream, nullptr, length)) {
    reportDecodeFailure(*binding->budget,
                        zmpbFormat("<ERROR> %s decoder failed: Unable to extract buffer from stream", name));
    return false;
  }
  auto* element = static_cast<MessageInfo*>(calloc(1, sizeof(MessageInfo)));
  array->elements[array->filled] = element;
  if (element == nullptr || !ZMPBMessageInitMessageInfo(binding->element, element)) {
    ZMPBMessageFreeMessageInfo(binding->element, element);
    array->elements[array->filled] = nullptr;
    reportDecodeFailure(*binding->budget,
                        zmpbFormat("<ERROR> %s decoder failed: Unable to initialize MessageInfo", name));
    free(buffer);
    return false;
  }
  if (!decodeRecord(binding->element, bytes, length, element, binding->depth, *binding->budget)) {
    reportDecodeFailure(*binding->budget,
                        zmpbFormat("<ERROR> %s decoder failed: Unable to decode repeated %s", name, name));
    free(buffer);
    return false;
  }
  array->filled += 1;
  free(buffer);
  return true;
}

using DecodeCallback = bool (*)(pb_istream_t*, const pb_field_t*, void**);

// Runs a field callback the way the library runs callback fields: length-delimited values get a
// substream, and a varint gets a substream over its own bytes.
bool decodeCallbackField(pb_istream_t* stream, pb_wire_type_t wireType, const ZMPBFieldDescriptor& field,
                         DecodeCallback callback, void* arg) {
  pb_field_iter_t iterator = fieldIterator(field);
  bool varintField = isVarint(field.flags);
  if (wireType == PB_WT_STRING) {
    pb_istream_t substream;
    if (!pb_make_string_substream(stream, &substream)) return false;
    // A packed run of integers may be empty; any other value is handed to the callback at least once.
    bool first = !varintField;
    while (first || substream.bytes_left > 0) {
      size_t before = substream.bytes_left;
      if (!callback(&substream, &iterator, &arg)) {
        PB_RETURN_ERROR(stream, substream.errmsg ? substream.errmsg : "callback failed");
      }
      if (!first && substream.bytes_left >= before) PB_RETURN_ERROR(stream, "callback made no progress");
      first = false;
    }
    return pb_close_string_substream(stream, &substream);
  }
  if (wireType == PB_WT_VARINT && varintField) {
    pb_byte_t buffer[10];
    size_t size = 0;
    do {
      if (size >= sizeof(buffer)) PB_RETURN_ERROR(stream, "varint overflow");
      if (!pb_read(stream, &buffer[size], 1)) return false;
    } while (buffer[size++] & 0x80);
    pb_istream_t substream = pb_istream_from_buffer(buffer, size);
    if (!callback(&substream, &iterator, &arg)) {
      PB_RETURN_ERROR(stream, substream.errmsg ? substream.errmsg : "callback failed");
    }
    return true;
  }
  PB_RETURN_ERROR(stream, "wrong wire type");
}

bool decodeScalar(pb_istream_t* stream, pb_wire_type_t wireType, uint32_t flags, uint64_t* bits) {
  if (flags & kZMPBTypeFloat) {
    if (wireType != PB_WT_32BIT) PB_RETURN_ERROR(stream, "wrong wire type");
    uint32_t value = 0;
    if (!pb_decode_fixed32(stream, &value)) return false;
    *bits = value;
    return true;
  }
  if (flags & kZMPBTypeDouble) {
    if (wireType != PB_WT_64BIT) PB_RETURN_ERROR(stream, "wrong wire type");
    uint64_t value = 0;
    if (!pb_decode_fixed64(stream, &value)) return false;
    *bits = value;
    return true;
  }
  if (wireType != PB_WT_VARINT) PB_RETURN_ERROR(stream, "wrong wire type");
  if (flags & kZMPBTypeBool) {
    bool value = false;
    if (!pb_decode_bool(stream, &value)) return false;
    *bits = value ? 1 : 0;
    return true;
  }
  uint64_t raw = 0;
  if (!pb_decode_varint(stream, &raw)) return false;
  if (flags & (kZMPBTypeInt32 | kZMPBTypeEnum)) {
    auto wide = static_cast<int64_t>(raw);
    auto narrow = static_cast<int32_t>(wide);
    if (narrow != wide) PB_RETURN_ERROR(stream, "integer too large");
    *bits = static_cast<uint32_t>(narrow);
  } else if (flags & kZMPBTypeUInt32) {
    if (raw > UINT32_MAX) PB_RETURN_ERROR(stream, "integer too large");
    *bits = raw;
  } else {
    *bits = raw;
  }
  return true;
}

int slotForTag(const ZMPBMessageDescriptor* message, uint32_t tag) {
  for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
    if (message->fields[slot].tag == tag) return static_cast<int>(slot);
  }
  return -1;
}

struct DecodeRun {
  const ZMPBMessageDescriptor* message;
  MessageInfo* record;
  size_t length;
  int depth;
  bool filling;
  std::vector<SlotState>& state;
  DecodeBudget& budget;
};

// One pass over the bytes. The counting pass stores scalars and strings, counts repeated elements
// and notes where submessages are; the filling pass stores repeated elements only.
bool decodePass(DecodeRun& run, pb_istream_t* stream) {
  while (stream->bytes_left > 0) {
    uint32_t tag = 0;
    pb_wire_type_t wireType;
    bool eof = false;
    if (!pb_decode_tag(stream, &wireType, &tag, &eof)) {
      if (eof) break;
      return false;
    }
    if (tag == 0) PB_RETURN_ERROR(stream, "zero tag");
    int slot = slotForTag(run.message, tag);
    if (slot < 0) {
      if (!pb_skip_field(stream, wireType)) return false;
      continue;
    }
    const ZMPBFieldDescriptor& field = run.message->fields[slot];
    void** value = &run.record->slots[slot];
    if (zmpbIsRepeated(field.flags)) {
      auto* array = static_cast<MessageArray*>(*value);
      if (array == nullptr) {  // reported by the array allocation step
        if (!pb_skip_field(stream, wireType)) return false;
        continue;
      }
      bool ok;
      uint32_t counted = array->total;
      if (isMessage(field.flags)) {
        if (wireType != PB_WT_STRING) PB_RETURN_ERROR(stream, "wrong wire type");
        ElementBinding binding{array, field.message, run.depth + 1, &run.budget};
        ok = decodeCallbackField(stream, wireType, field, decodeRepeatedElement, &binding);
      } else if (isString(field.flags)) {
        if (wireType != PB_WT_STRING) PB_RETURN_ERROR(stream, "wrong wire type");
        ok = decodeCallbackField(stream, wireType, field, ZMPBDecodeRepeatedString, array);
      } else if (isVarint(field.flags)) {
        ok = decodeCallbackField(stream, wireType, field, ZMPBDecodeRepeatedVarint, array);
      } else {
        ok = pb_skip_field(stream, wireType);  // no schema has repeated floating fields
      }
      if (!ok) return false;
      if (!run.filling) {
        size_t added = array->total - counted;
        if (added > run.budget.elementsLeft) {
          run.budget.failure = ZMPBDecodeFailure::TooLarge;
          PB_RETURN_ERROR(stream, "too many elements");
        }
        run.budget.elementsLeft -= added;
      }
      continue;
    }
    if (isString(field.flags)) {
      if (wireType != PB_WT_STRING) PB_RETURN_ERROR(stream, "wrong wire type");
      pb_istream_t peek = *stream;  // the length, read without moving the stream
      uint64_t valueLength = 0;
      if (pb_decode_varint(&peek, &valueLength) && valueLength > kZMPBMaxDecodedValueLength)
        run.budget.failure = ZMPBDecodeFailure::TooLarge;
      if (!decodeCallbackField(stream, wireType, field, ZMPBDecodeString, value)) return false;
      continue;
    }
    if (run.filling) {
      if (!pb_skip_field(stream, wireType)) return false;
      continue;
    }
    SlotState& state = run.state[slot];
    if (isMessage(field.flags)) {
      if (wireType != PB_WT_STRING) PB_RETURN_ERROR(stream, "wrong wire type");
      pb_istream_t substream;
      if (!pb_make_string_substream(stream, &substream)) return false;
      size_t size = substream.bytes_left;
      size_t offset = run.length - stream->bytes_left - size;
      state.occurrences.emplace_back(offset, size);
      if (!pb_read(&substream, nullptr, size) || !pb_close_string_substream(stream, &substream)) return false;
      continue;
    }
    if (!decodeScalar(stream, wireType, field.flags, &state.bits)) return false;
    state.present = true;
  }
  return true;
}

bool bindDecoders(const ZMPBMessageDescriptor* message, MessageInfo* record) {
  if (record->slots == nullptr) return false;
  for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
    const ZMPBFieldDescriptor& field = message->fields[slot];
    if (zmpbIsRepeated(field.flags)) {
      // A decode always starts from an empty field; the elements a record already held are freed.
      if (record->slots[slot] != nullptr) ZMPBMessageDeallocMessageField(message, record, slot);
    } else if (isMessage(field.flags)) {
      ZMPBMessageDeallocMessageField(message, record, slot);
      auto* child = static_cast<MessageInfo*>(calloc(1, sizeof(MessageInfo)));
      record->slots[slot] = child;
      if (child == nullptr || !ZMPBMessageInitMessageInfo(field.message, child)) return false;
    }
  }
  return true;
}

bool allocateArrays(const ZMPBMessageDescriptor* message, MessageInfo* record) {
  for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
    const ZMPBFieldDescriptor& field = message->fields[slot];
    if (!zmpbIsRepeated(field.flags)) continue;
    auto* array = static_cast<MessageArray*>(record->slots[slot]);
    if (array == nullptr) {
      ZMPBPrint(zmpbFormat("<ERROR> Cannot allocate %s arrays. Missing params field (%s)", message->name, field.name));
      return false;
    }
    free(array->elements);
    array->elements = nullptr;
    if (array->total > 0) {
      array->elements = static_cast<void**>(calloc(array->total, sizeof(void*)));
      if (array->elements == nullptr) return false;
    }
    array->filled = 0;
  }
  return true;
}

bool hasRepeatedField(const ZMPBMessageDescriptor* message) {
  for (uint32_t slot = 0; slot < message->slotCount; ++slot) {
    if (zmpbIsRepeated(message->fields[slot].flags)) return true;
  }
  return false;
}

// Decodes each submessage that occurred from all of its occurrences (the wire's merge rule: the
// concatenation of a message's encodings is one encoding), and drops the ones that did not occur.
bool decodeSubmessages(DecodeRun& run, const uint8_t* bytes) {
  for (uint32_t slot = 0; slot < run.message->slotCount; ++slot) {
    const ZMPBFieldDescriptor& field = run.message->fields[slot];
    if (zmpbIsRepeated(field.flags) || !isMessage(field.flags)) continue;
    auto* child = static_cast<MessageInfo*>(run.record->slots[slot]);
    const auto& occurrences = run.state[slot].occurrences;
    if (occurrences.empty()) {
      ZMPBMessageFreeMessageInfo(field.message, child);
      run.record->slots[slot] = nullptr;
      continue;
    }
    bool ok;
    if (occurrences.size() == 1) {
      ok = decodeRecord(field.message, bytes + occurrences[0].first, occurrences[0].second, child, run.depth + 1,
                        run.budget);
    } else {
      size_t total = 0;
      for (const auto& occurrence : occurrences) total += occurrence.second;
      if (total > run.budget.bytesLeft) {
        run.budget.failure = ZMPBDecodeFailure::TooLarge;
        reportDecodeFailure(run.budget,
                            zmpbFormat("<ERROR> %s decoder failed: %s", run.message->name, "too many bytes"));
        return false;
      }
      run.budget.bytesLeft -= total;
      std::vector<uint8_t> merged;
      merged.reserve(total);
      for (const auto& [offset, size] : occurrences) merged.insert(merged.end(), bytes + offset, bytes + offset + size);
      ok = decodeRecord(field.message, merged.data(), merged.size(), child, run.depth + 1, run.budget);
    }
    if (!ok) {
      reportDecodeFailure(run.budget, zmpbFormat("<ERROR> %s decoder failed: Unable to decode %s", run.message->name,
                                                 field.message->name));
      return false;
    }
  }
  return true;
}

void copyDecodedValues(DecodeRun& run) {
  for (uint32_t slot = 0; slot < run.message->slotCount; ++slot) {
    const ZMPBFieldDescriptor& field = run.message->fields[slot];
    const SlotState& state = run.state[slot];
    if (!state.present) continue;
    void** value = &run.record->slots[slot];
    uint32_t flags = field.flags;
    if (flags & kZMPBTypeBool) {
      ZMPBSetBoolCell(value, state.bits != 0);
    } else if (flags & (kZMPBTypeEnum | kZMPBTypeInt32 | kZMPBTypeUInt32)) {
      ZMPBSetUInt32Cell(value, static_cast<uint32_t>(state.bits));
    } else if (flags & (kZMPBTypeInt64 | kZMPBTypeUInt64)) {
      ZMPBSetUInt64Cell(value, state.bits);
    } else if (flags & kZMPBTypeFloat) {
      float number;
      auto bits = static_cast<uint32_t>(state.bits);
      memcpy(&number, &bits, sizeof(number));
      ZMPBSetFloatCell(value, number);
    } else if (flags & kZMPBTypeDouble) {
      double number;
      memcpy(&number, &state.bits, sizeof(number));
      ZMPBSetDoubleCell(value, number);
    }
  }
}

int decodeRecord(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length, MessageInfo* record,
                 int depth, DecodeBudget& budget) {
  if (record == nullptr) {
    reportDecodeFailure(budget, zmpbFormat("<ERROR> %s decoder failed: message_info is NULL", message->name));
    return 0;
  }
  if (depth > kZMPBMaxNestingDepth) {
    budget.failure = ZMPBDecodeFailure::TooDeep;
    reportDecodeFailure(budget, zmpbFormat("<ERROR> %s decoder failed: nested deeper than %d levels", message->name,
                                           kZMPBMaxNestingDepth));
    return 0;
  }
  if (bytes == nullptr && length > 0) {
    reportDecodeFailure(budget, zmpbFormat("<ERROR> %s decoder failed: %s", message->name, "(none)"));
    return 0;
  }
  if (!bindDecoders(message, record)) {
    reportDecodeFailure(budget, zmpbFormat("<ERROR> %s decoder failed: Unable to set decoders", message->name));
    return 0;
  }
  std::vector<SlotState> state(message->slotCount);
  DecodeRun run{message, record, length, depth, false, state, budget};
  pb_istream_t counting = pb_istream_from_buffer(bytes, length);
  if (!decodePass(run, &counting)) {
    reportDecodeFailure(budget, zmpbFormat("<ERROR> %s decoder failed: %s", message->name, PB_GET_ERROR(&counting)));
    return 0;
  }
  if (hasRepeatedField(message)) {
    if (!allocateArrays(message, record)) {
      reportDecodeFailure(budget, zmpbFormat("<ERROR> %s decoder failed: Unable to allocate arrays", message->name));
      return 0;
    }
    run.filling = true;
    pb_istream_t filling = pb_istream_from_buffer(bytes, length);
    if (!decodePass(run, &filling)) {
      reportDecodeFailure(budget, zmpbFormat("<ERROR> %s decoder failed: %s", message->name, PB_GET_ERROR(&filling)));
      return 0;
    }
  }
  if (!decodeSubmessages(run, bytes)) return 0;
  copyDecodedValues(run);
  return 1;
}

}  // namespace

int ZMPBMessageInitMessageInfo(const ZMPBMessageDescriptor* message, MessageInfo* record) {
  if (record == nullptr) return 0;
  record->arena = nullptr;  // the slots and everything later stored in them are on the heap
  void* slots = calloc(1, zmpbSlotBlockSize(message->slotCount));
  if (slots == nullptr) {
    record->name = message->name;
    record->flags = message->flags;
    record->slots = nullptr;
    return 0;
  }
  zmpbLayRecord(message, record, static_cast<void**>(slots));
  return 1;
}

int ZMPBMessageDeallocMessageField(const ZMPBMessageDescriptor* message, MessageInfo* record, uint32_t slot) {
  if (record == nullptr) return 0;
  if (slot >= message->slotCount) {
    ZMPBPrint(
        zmpbFormat("<ERROR> %s: Cannot deallocate field %d: Unknown field", message->name, static_cast<int>(slot)));
    return 0;
  }
  if (record->slots == nullptr) return 0;
  PendingRecords pending;
  releaseSlot(message, record, slot, pending);
  releaseRecords(pending);
  return 1;
}

int ZMPBMessageFreeMessageInfo(const ZMPBMessageDescriptor* message, MessageInfo* record) {
  if (record == nullptr) return 0;
  PendingRecords pending{{message, record}};
  releaseRecords(pending);
  return 1;
}

int ZMPBMessageCopyMessageInfo(const ZMPBMessageDescriptor* message, MessageInfo** destination,
                               const MessageInfo* source) {
  return copyRecord(message, destination, source, 0, nullptr);
}

int ZMPBMessageDecode(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length, MessageInfo* record) {
  if (length > kZMPBMaxDecodedBytes) {
    ZMPBPrint(zmpbFormat("<ERROR> %s decoder failed: %s", message->name, "too many bytes"));
    return 0;
  }
  // Well-formed input is read straight into the record; anything else is decoded again through
  // the library's streams, which report what is wrong.
  if (ZMPBDecodeWellFormed(message, bytes, length, record, kZMPBMaxDecodedElements, kZMPBMaxDecodedBytes - length)) {
    return 1;
  }
  return ZMPBMessageDecodeChecked(message, bytes, length, record);
}

namespace {
// The checked decode; `print` false leaves the failure's line out (a second decode of the same bytes,
// which only asks why they failed, must not print the line of the first again).
int decodeChecked(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length, MessageInfo* record,
                  ZMPBDecodeFailure* failure, bool print) {
  if (length > kZMPBMaxDecodedBytes) {
    if (print) ZMPBPrint(zmpbFormat("<ERROR> %s decoder failed: %s", message->name, "too many bytes"));
    if (failure != nullptr) *failure = ZMPBDecodeFailure::TooLarge;
    return 0;
  }
  // The library's streams store what they read on the heap.
  if (record != nullptr) zmpbMarkMixed(record);
  DecodeBudget budget{kZMPBMaxDecodedElements, kZMPBMaxDecodedBytes - length, ZMPBDecodeFailure::None, {}};
  int decoded = decodeRecord(message, bytes, length, record, 0, budget);
  if (!decoded && print) printDecodeFailure(message, budget);
  if (failure != nullptr) {
    if (decoded) *failure = ZMPBDecodeFailure::None;
    else *failure = budget.failure == ZMPBDecodeFailure::None ? ZMPBDecodeFailure::Malformed : budget.failure;
  }
  return decoded;
}
}  // namespace

int ZMPBMessageDecodeChecked(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length,
                             MessageInfo* record, ZMPBDecodeFailure* failure) {
  return decodeChecked(message, bytes, length, record, failure, true);
}

ZMPBDecodeFailure ZMPBMessageDecodeFailure(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length) {
  // The decode that failed has printed its line already: this one prints nothing.
  if (length > kZMPBMaxDecodedBytes) return ZMPBDecodeFailure::TooLarge;
  auto* record = static_cast<MessageInfo*>(calloc(1, sizeof(MessageInfo)));
  if (record == nullptr || !ZMPBMessageInitMessageInfo(message, record)) {
    ZMPBMessageFreeMessageInfo(message, record);
    return ZMPBDecodeFailure::Malformed;
  }
  ZMPBDecodeFailure failure = ZMPBDecodeFailure::None;
  decodeChecked(message, bytes, length, record, &failure, false);
  ZMPBMessageFreeMessageInfo(message, record);
  return failure;
}
