// The message encoder: writes the wire bytes straight from the record in one walk, back to front, so
// that every submessage's length is known when its prefix is written; the output is then allocated
// once at its exact length. The sizing walk checks a record that cannot be encoded and says why.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "sdk/measurement/messages/ZMPBCopyBytes.h"
#include "sdk/measurement/messages/ZMPBFieldWriter.h"
#include "sdk/measurement/messages/ZMPBLog.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"

namespace {

inline size_t varintSize(uint64_t value) {
  // 1 + floor(bit length / 7), with 0 taking one byte.
  return static_cast<size_t>((64 - __builtin_clzll(value | 1)) * 9 + 64) / 64;
}

// The varint a singular scalar cell is written as: booleans as 0 or 1, 32-bit signed values sign-extended.
inline uint64_t varintOfCell(ZMPBWireKind kind, const void* cell) {
  uint64_t bits;
  memcpy(&bits, cell, sizeof bits);
  switch (kind) {
    case kZMPBWireBool: return (bits & 0xFF) != 0 ? 1 : 0;
    case kZMPBWireInt32:
      return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits))));
    case kZMPBWireUInt32: return static_cast<uint32_t>(bits);
    default: return bits;
  }
}

// The repeated kinds come last in ZMPBWireKind.
inline bool isRepeated(ZMPBWireKind kind) { return kind >= kZMPBWireRepeatedVarint; }

inline bool stringUsable(const void* value) {
  auto* string = static_cast<const MessageString*>(value);
  return string != nullptr && (string->bytes != nullptr || string->length == 0);
}

inline size_t delimitedSize(const ZMPBWireField& field, size_t length) {
  return field.keySize + varintSize(length) + length;
}

// ---- Sizing: front to back, the order in which a record's faults are reported ----

bool sizeRecord(const ZMPBMessageDescriptor* message, const MessageInfo* record, int depth,
                std::vector<size_t>& lengths, size_t& size);

inline bool sizeSubmessage(const ZMPBWireField& field, const MessageInfo* record, int depth,
                           std::vector<size_t>& lengths, size_t& size) {
  size_t index = lengths.size();
  lengths.push_back(0);
  size_t length = 0;
  if (!sizeRecord(field.message, record, depth, lengths, length)) return false;
  lengths[index] = length;
  size += delimitedSize(field, length);
  return true;
}

bool sizeRepeated(const ZMPBMessageDescriptor* message, const ZMPBWireField& field, const MessageArray* array,
                  int depth, std::vector<size_t>& lengths, size_t& size) {
  if (array == nullptr) {
    ZMPBPrint(zmpbFormat("<ERROR> %s Encoder: '%s' should have been allocated", message->name,
                         message->fields[field.slot].name));
    return false;
  }
  if (array->total == 0) return true;  // an empty field is not written
  // No schema has repeated floating fields: they cannot be written.
  if (array->elements == nullptr || field.kind == kZMPBWireRepeatedOther) return false;
  void* const* elements = array->elements;
  for (uint32_t i = 0; i < array->total; ++i) {
    const void* element = elements[i];
    if (element == nullptr) return false;
    if (field.kind == kZMPBWireRepeatedMessage) {
      if (!sizeSubmessage(field, static_cast<const MessageInfo*>(element), depth + 1, lengths, size)) return false;
    } else if (field.kind == kZMPBWireRepeatedString) {
      if (!stringUsable(element)) return false;
      size += delimitedSize(field, static_cast<const MessageString*>(element)->length);
    } else {
      uint64_t value;
      memcpy(&value, element, sizeof value);
      size += field.keySize + varintSize(value);
    }
  }
  return true;
}

bool sizeRecord(const ZMPBMessageDescriptor* message, const MessageInfo* record, int depth,
                std::vector<size_t>& lengths, size_t& size) {
  if (record == nullptr || record->slots == nullptr || depth > kZMPBMaxNestingDepth) return false;
  void* const* slots = record->slots;
  const ZMPBWireField* end = message->wireFields + message->slotCount;
  for (const ZMPBWireField* field = message->wireFields; field != end; ++field) {
    const void* value = slots[field->slot];
    if (isRepeated(field->kind)) {
      if (!sizeRepeated(message, *field, static_cast<const MessageArray*>(value), depth, lengths, size)) return false;
      continue;
    }
    if (value == nullptr) continue;
    switch (field->kind) {
      case kZMPBWireString:
        if (!stringUsable(value)) return false;
        size += delimitedSize(*field, static_cast<const MessageString*>(value)->length);
        break;
      case kZMPBWireMessage:
        if (!sizeSubmessage(*field, static_cast<const MessageInfo*>(value), depth + 1, lengths, size)) return false;
        break;
      case kZMPBWireFloat: size += field->keySize + 4; break;
      case kZMPBWireDouble: size += field->keySize + 8; break;
      default: size += field->keySize + varintSize(varintOfCell(field->kind, value)); break;
    }
  }
  return true;
}

// ---- Writing: one walk from the last field to the first, each value written in front of what
// follows it, so that a submessage's length is known when its prefix is written ----

class BackwardWriter {
 public:
  explicit BackwardWriter(std::vector<uint8_t>& space) : space_(space) {
    if (space_.size() < kInitialSpace) space_.resize(kInitialSpace);
    begin_ = space_.data();
    end_ = begin_ + space_.size();
    at_ = end_;
  }

  size_t written() const { return static_cast<size_t>(end_ - at_); }
  const uint8_t* data() const { return at_; }

  // Nothing is written for a record that cannot be encoded: the caller finds out why.
  bool record(const ZMPBMessageDescriptor* message, const MessageInfo* record, int depth) {
    if (record == nullptr || record->slots == nullptr || depth > kZMPBMaxNestingDepth) return false;
    void* const* slots = record->slots;
    for (const ZMPBWireField* field = message->wireFields + message->slotCount; field-- != message->wireFields;) {
      const void* value = slots[field->slot];
      if (isRepeated(field->kind)) {
        if (!repeated(*field, static_cast<const MessageArray*>(value), depth)) return false;
        continue;
      }
      if (value == nullptr) continue;
      switch (field->kind) {
        case kZMPBWireString:
          if (!string(*field, value)) return false;
          break;
        case kZMPBWireMessage:
          if (!submessage(*field, static_cast<const MessageInfo*>(value), depth + 1)) return false;
          break;
        case kZMPBWireFloat:
          if (!room(4 + 5)) return false;
          put(value, 4);
          key(*field);
          break;
        case kZMPBWireDouble:
          if (!room(8 + 5)) return false;
          put(value, 8);
          key(*field);
          break;
        default:
          if (!room(10 + 5)) return false;
          varint(varintOfCell(field->kind, value));
          key(*field);
          break;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kInitialSpace = 4096;

  bool repeated(const ZMPBWireField& field, const MessageArray* array, int depth) {
    if (array == nullptr) return false;
    if (array->total == 0) return true;  // an empty field is not written
    // No schema has repeated floating fields: they cannot be written.
    if (array->elements == nullptr || field.kind == kZMPBWireRepeatedOther) return false;
    void* const* elements = array->elements;
    if (field.kind == kZMPBWireRepeatedMessage) {
      // The records ahead are fetched while this one is written: a walk over a large tree
      // otherwise waits on memory at every record.
      constexpr uint32_t kAhead = 3;
      for (uint32_t i = array->total; i-- > 0;) {
        if (i >= kAhead) prefetchRecord(elements[i - kAhead]);
        const auto* element = static_cast<const MessageInfo*>(elements[i]);
        if (element == nullptr || !submessage(field, element, depth + 1)) return false;
      }
      return true;
    }
    for (uint32_t i = array->total; i-- > 0;) {
      const void* element = elements[i];
      if (element == nullptr) return false;
      bool ok;
      if (field.kind == kZMPBWireRepeatedString) {
        ok = string(field, element);
      } else {
        uint64_t number;
        memcpy(&number, element, sizeof number);
        ok = room(10 + 5);
        if (ok) {
          varint(number);
          key(field);
        }
      }
      if (!ok) return false;
    }
    return true;
  }

  // The record's header and first slots and cells.
  static void prefetchRecord(const void* record) {
    auto* at = static_cast<const char*>(record);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
    __builtin_prefetch(at + 128);
  }

  bool string(const ZMPBWireField& field, const void* value) {
    if (!stringUsable(value)) return false;
    auto* text = static_cast<const MessageString*>(value);
    if (!room(size_t(text->length) + 5 + 5)) return false;
    put(text->bytes, text->length);
    varint(text->length);
    key(field);
    return true;
  }

  bool submessage(const ZMPBWireField& field, const MessageInfo* child, int depth) {
    size_t mark = written();
    if (!record(field.message, child, depth)) return false;
    size_t length = written() - mark;
    if (!room(10 + 5)) return false;
    varint(length);
    key(field);
    return true;
  }

  // Makes room for `size` more bytes in front of what is written; false past the largest encoding.
  bool room(size_t size) {
    if (static_cast<size_t>(at_ - begin_) >= size) return true;
    size_t used = written();
    if (used + size > static_cast<size_t>(INT32_MAX)) return false;
    size_t grown = std::max(space_.size() * 2, used + size);
    std::vector<uint8_t> larger(grown);
    memcpy(larger.data() + grown - used, at_, used);
    space_.swap(larger);
    begin_ = space_.data();
    end_ = begin_ + grown;
    at_ = end_ - used;
    return true;
  }

  void put(const void* data, size_t length) {
    at_ -= length;
    zmpbCopyBytes(at_, static_cast<const uint8_t*>(data), length);
  }
  void varint(uint64_t value) {
    at_ -= varintSize(value);
    zmpbPutVarint(at_, value);
  }
  void key(const ZMPBWireField& field) {
    if (field.keySize == 1) *--at_ = static_cast<uint8_t>(field.key);
    else varint(field.key);
  }

  std::vector<uint8_t>& space_;
  uint8_t* begin_;
  uint8_t* end_;
  uint8_t* at_;
};

}  // namespace

int32_t ZMPBMessageEncode(const ZMPBMessageDescriptor* message, const MessageInfo* record, uint8_t** buffer) {
  if (buffer == nullptr) return -1;
  *buffer = nullptr;
  if (record == nullptr) return -1;
  return ZMPBEncodeToBuffer(message, record, buffer);
}

namespace {

// Writes the record into this thread's working space, then hands the written bytes to `deliver`,
// which copies them out. Returns the length, or -1 when the record cannot be encoded (the sizing
// walk then prints why) or `deliver` failed.
template <class Deliver>
int64_t encodeInto(const ZMPBMessageDescriptor* message, const MessageInfo* record, Deliver deliver) {
  // Kept per thread so that an encode allocates only its output; a space grown past this is let go.
  constexpr size_t kKeptSpace = 1 << 20;
  thread_local std::vector<uint8_t> space;
  BackwardWriter writer(space);
  int64_t length = -1;
  if (writer.record(message, record, 0)) {
    if (deliver(writer.data(), writer.written())) length = static_cast<int64_t>(writer.written());
  } else {
    std::vector<size_t> lengths;
    size_t size = 0;
    sizeRecord(message, record, 0, lengths, size);
  }
  if (space.size() > kKeptSpace) std::vector<uint8_t>().swap(space);
  return length;
}

}  // namespace

int32_t ZMPBEncodeToBuffer(const ZMPBMessageDescriptor* message, const MessageInfo* record, uint8_t** buffer) {
  if (buffer == nullptr) return -1;
  *buffer = nullptr;
  uint8_t* output = nullptr;
  // A message with nothing set is zero bytes long; it still gets a buffer, as a success.
  int64_t length = encodeInto(message, record, [&](const uint8_t* bytes, size_t size) {
    output = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    if (output != nullptr && size > 0) memcpy(output, bytes, size);
    return output != nullptr;
  });
  if (length < 0) {
    free(output);
    return -1;
  }
  *buffer = output;
  return static_cast<int32_t>(length);
}

std::optional<Data> ZMPBEncodeToData(const ZMPBMessageDescriptor* message, const MessageInfo* record) {
  if (record == nullptr) return std::nullopt;
  std::optional<Data> data;
  int64_t length = encodeInto(message, record, [&](const uint8_t* bytes, size_t size) {
    data.emplace(bytes, bytes + size);  // copied once, not zeroed first
    return true;
  });
  if (length < 0) return std::nullopt;
  return data;
}
