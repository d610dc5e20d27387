// The message encoder: sizes every submessage of a record once, then writes the wire bytes straight
// from the record into one buffer of the exact length.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "sdk/measurement/messages/ZMPBLog.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"

namespace {

constexpr uint32_t kVarintKinds =
    kZMPBTypeBool | kZMPBTypeEnum | kZMPBTypeInt32 | kZMPBTypeUInt32 | kZMPBTypeInt64 | kZMPBTypeUInt64;

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

bool isString(uint32_t flags) { return (flags & (kZMPBTypeString | kZMPBTypeBytes)) != 0; }
bool isMessage(uint32_t flags) { return (flags & kZMPBTypeMessage) != 0; }
bool isVarint(uint32_t flags) { return (flags & kVarintKinds) != 0; }

WireType wireTypeOf(uint32_t flags) {
  if (flags & kZMPBTypeFloat) return kFixed32;
  if (flags & kZMPBTypeDouble) return kFixed64;
  if (flags & (kZMPBTypeString | kZMPBTypeBytes | kZMPBTypeMessage)) return kLengthDelimited;
  return kVarint;
}

size_t varintSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

uint64_t tagKey(uint32_t tag, WireType type) { return (uint64_t(tag) << 3) | type; }

// The varint a singular scalar cell is written as: booleans as 0 or 1, 32-bit signed values sign-extended.
uint64_t varintOfCell(uint32_t flags, const void* cell) {
  uint64_t bits;
  memcpy(&bits, cell, sizeof bits);
  if (flags & kZMPBTypeBool) return (bits & 0xFF) != 0 ? 1 : 0;
  if (flags & (kZMPBTypeInt32 | kZMPBTypeEnum)) {
    auto value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return static_cast<uint64_t>(static_cast<int64_t>(value));
  }
  if (flags & kZMPBTypeUInt32) return static_cast<uint32_t>(bits);
  return bits;
}

bool stringUsable(const void* value) {
  auto* string = static_cast<const MessageString*>(value);
  return string != nullptr && (string->bytes != nullptr || string->length == 0);
}

size_t stringFieldSize(uint32_t tag, const void* value) {
  uint32_t length = static_cast<const MessageString*>(value)->length;
  return varintSize(tagKey(tag, kLengthDelimited)) + varintSize(length) + length;
}

size_t scalarFieldSize(const ZMPBFieldDescriptor& field, const void* cell) {
  size_t key = varintSize(tagKey(field.tag, wireTypeOf(field.flags)));
  if (field.flags & kZMPBTypeFloat) return key + 4;
  if (field.flags & kZMPBTypeDouble) return key + 8;
  return key + varintSize(varintOfCell(field.flags, cell));
}

// ---- Sizing: checks everything the writer relies on and notes each submessage's length in the
// order the writer meets them ----

bool sizeRecord(const ZMPBMessageDescriptor* message, const MessageInfo* record, int depth,
                std::vector<size_t>& lengths, size_t& size);

bool sizeSubmessage(const ZMPBFieldDescriptor& field, const MessageInfo* record, int depth,
                    std::vector<size_t>& lengths, size_t& size) {
  size_t index = lengths.size();
  lengths.push_back(0);
  size_t length = 0;
  if (!sizeRecord(field.message, record, depth, lengths, length)) return false;
  lengths[index] = length;
  size += varintSize(tagKey(field.tag, kLengthDelimited)) + varintSize(length) + length;
  return true;
}

bool sizeRepeated(const ZMPBMessageDescriptor* message, const ZMPBFieldDescriptor& field, const MessageArray* array,
                  int depth, std::vector<size_t>& lengths, size_t& size) {
  if (array == nullptr) {
    ZMPBPrint(zmpbFormat("<ERROR> %s Encoder: '%s' should have been allocated", message->name, field.name));
    return false;
  }
  if (array->total == 0) return true;  // an empty field is not written
  // No schema has repeated floating fields: they cannot be written.
  if (array->elements == nullptr || !(isString(field.flags) || isVarint(field.flags) || isMessage(field.flags))) {
    return false;
  }
  for (uint32_t i = 0; i < array->total; ++i) {
    const void* element = array->elements[i];
    if (element == nullptr) return false;
    if (isString(field.flags)) {
      if (!stringUsable(element)) return false;
      size += stringFieldSize(field.tag, element);
    } else if (isVarint(field.flags)) {
      uint64_t value;
      memcpy(&value, element, sizeof value);
      size += varintSize(tagKey(field.tag, kVarint)) + varintSize(value);
    } else if (!sizeSubmessage(field, static_cast<const MessageInfo*>(element), depth + 1, lengths, size)) {
      return false;
    }
  }
  return true;
}

bool sizeRecord(const ZMPBMessageDescriptor* message, const MessageInfo* record, int depth,
                std::vector<size_t>& lengths, size_t& size) {
  if (record == nullptr || record->slots == nullptr || depth > kZMPBMaxNestingDepth) return false;
  for (uint32_t k = 0; k < message->slotCount; ++k) {
    uint32_t slot = message->tagOrder[k];
    const ZMPBFieldDescriptor& field = message->fields[slot];
    const void* value = record->slots[slot];
    if (zmpbIsRepeated(field.flags)) {
      if (!sizeRepeated(message, field, static_cast<const MessageArray*>(value), depth, lengths, size)) return false;
      continue;
    }
    if (value == nullptr) continue;
    if (isString(field.flags)) {
      if (!stringUsable(value)) return false;
      size += stringFieldSize(field.tag, value);
    } else if (isMessage(field.flags)) {
      if (!sizeSubmessage(field, static_cast<const MessageInfo*>(value), depth + 1, lengths, size)) return false;
    } else {
      size += scalarFieldSize(field, value);
    }
  }
  return true;
}

// ---- Writing: the sizing pass has checked the record, so nothing here can fail ----

struct Writer {
  uint8_t* out;
  const size_t* lengths;

  void varint(uint64_t value) {
    while (value >= 0x80) {
      *out++ = static_cast<uint8_t>(value | 0x80);
      value >>= 7;
    }
    *out++ = static_cast<uint8_t>(value);
  }
  void bytes(const void* data, size_t length) {
    if (length > 0) memcpy(out, data, length);
    out += length;
  }
  void string(uint32_t tag, const void* value) {
    auto* text = static_cast<const MessageString*>(value);
    varint(tagKey(tag, kLengthDelimited));
    varint(text->length);
    bytes(text->bytes, text->length);
  }
  void submessage(const ZMPBFieldDescriptor& field, const MessageInfo* record) {
    varint(tagKey(field.tag, kLengthDelimited));
    varint(*lengths++);
    write(field.message, record);
  }
  void scalar(const ZMPBFieldDescriptor& field, const void* cell) {
    varint(tagKey(field.tag, wireTypeOf(field.flags)));
    if (field.flags & kZMPBTypeFloat) bytes(cell, 4);
    else if (field.flags & kZMPBTypeDouble) bytes(cell, 8);
    else varint(varintOfCell(field.flags, cell));
  }
  void write(const ZMPBMessageDescriptor* message, const MessageInfo* record) {
    for (uint32_t k = 0; k < message->slotCount; ++k) {
      uint32_t slot = message->tagOrder[k];
      const ZMPBFieldDescriptor& field = message->fields[slot];
      const void* value = record->slots[slot];
      if (zmpbIsRepeated(field.flags)) {
        auto* array = static_cast<const MessageArray*>(value);
        for (uint32_t i = 0; i < array->total; ++i) {
          const void* element = array->elements[i];
          if (isString(field.flags)) {
            string(field.tag, element);
          } else if (isVarint(field.flags)) {
            uint64_t number;
            memcpy(&number, element, sizeof number);
            varint(tagKey(field.tag, kVarint));
            varint(number);
          } else {
            submessage(field, static_cast<const MessageInfo*>(element));
          }
        }
        continue;
      }
      if (value == nullptr) continue;
      if (isString(field.flags)) string(field.tag, value);
      else if (isMessage(field.flags)) submessage(field, static_cast<const MessageInfo*>(value));
      else scalar(field, value);
    }
  }
};

}  // namespace

int32_t ZMPBMessageEncode(const ZMPBMessageDescriptor* message, const MessageInfo* record, uint8_t** buffer) {
  if (buffer == nullptr) return -1;
  *buffer = nullptr;
  if (record == nullptr) return -1;
  return ZMPBEncodeToBuffer(message, record, buffer);
}

namespace {

// Sizes the record, then has `allocate` give room for that many bytes and writes them there.
// Returns the length, or -1 when the record cannot be encoded or no room was given.
template <class Allocate>
int64_t encodeInto(const ZMPBMessageDescriptor* message, const MessageInfo* record, Allocate allocate) {
  std::vector<size_t> lengths;
  size_t size = 0;
  if (!sizeRecord(message, record, 0, lengths, size)) return -1;
  if (size > static_cast<size_t>(INT32_MAX)) return -1;
  uint8_t* output = allocate(size);
  if (output == nullptr) return -1;
  Writer writer{output, lengths.data()};
  writer.write(message, record);
  // The sizing and writing walks follow the same record, so they agree.
  return static_cast<int64_t>(writer.out - output) == static_cast<int64_t>(size) ? static_cast<int64_t>(size) : -1;
}

}  // namespace

int32_t ZMPBEncodeToBuffer(const ZMPBMessageDescriptor* message, const MessageInfo* record, uint8_t** buffer) {
  if (buffer == nullptr) return -1;
  *buffer = nullptr;
  uint8_t* output = nullptr;
  // A message with nothing set is zero bytes long; it still gets a buffer, as a success.
  int64_t length = encodeInto(message, record, [&](size_t size) {
    output = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    return output;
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
  Data data;
  static uint8_t nothing = 0;  // where an empty encoding is "written"
  int64_t length = encodeInto(message, record, [&](size_t size) -> uint8_t* {
    if (size == 0) return &nothing;
    data.resize(size);
    return data.data();
  });
  if (length < 0) return std::nullopt;
  return data;
}
