// Writes a message's fields straight into bytes, for a caller that has the values at hand and need
// not make the message's objects. Each call appends one field, its key taken from the message's
// descriptor by slot; fields written in ascending field number, as the encoder writes them, give
// the encoder's bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/foundation/Data.h"
#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"

// Writes value as a varint at out (room for ten bytes) and returns the end of what it wrote.
inline uint8_t* zmpbPutVarint(uint8_t* out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

// Writes a double's eight bytes at out, least significant first, and returns their end.
inline uint8_t* zmpbPutDouble(uint8_t* out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) *out++ = static_cast<uint8_t>(bits >> (8 * i));
  return out;
}

// The number of bytes of value as a varint.
inline size_t zmpbVarintSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

class ZMPBFieldWriter {
 public:
  ZMPBFieldWriter(const ZMPBMessageDescriptor& message, Data& out) : message_(message), out_(out) {}

  void int64Field(uint32_t slot, int64_t value);
  void doubleField(uint32_t slot, double value);
  void stringField(uint32_t slot, std::string_view text);
  void messageField(uint32_t slot, const Data& bytes);
  // The key and length of a submessage of `size` bytes whose fields the caller writes next, so
  // that a message whose size is known up front needs no buffer of its own.
  void messageFieldStart(uint32_t slot, size_t size);

  // The same fields written at `to`, which has room for them (their sizes below), for a caller that
  // makes room for many fields at once; each returns the end of what it wrote.
  static uint8_t* putInt64Field(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot, int64_t value) {
    return zmpbPutVarint(zmpbPutVarint(to, key(message, slot, kWireVarint)), static_cast<uint64_t>(value));
  }
  static uint8_t* putDoubleField(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot, double value) {
    return zmpbPutDouble(zmpbPutVarint(to, key(message, slot, kWireFixed64)), value);
  }
  // A length-delimited field: its key, the length, the bytes.
  static uint8_t* putCountedField(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot, const void* bytes,
                                  size_t size) {
    to = putMessageFieldStart(to, message, slot, size);
    if (size > 0) std::memcpy(to, bytes, size);
    return to + size;
  }
  static uint8_t* putMessageFieldStart(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot, size_t size) {
    return zmpbPutVarint(zmpbPutVarint(to, key(message, slot, kWireCounted)), size);
  }
  // What each field above adds to the bytes.
  static size_t int64FieldSize(const ZMPBMessageDescriptor& message, uint32_t slot, int64_t value) {
    return zmpbVarintSize(key(message, slot, kWireVarint)) + zmpbVarintSize(static_cast<uint64_t>(value));
  }
  static size_t doubleFieldSize(const ZMPBMessageDescriptor& message, uint32_t slot) {
    return zmpbVarintSize(key(message, slot, kWireFixed64)) + 8;
  }
  static size_t countedFieldSize(const ZMPBMessageDescriptor& message, uint32_t slot, size_t size) {
    return zmpbVarintSize(key(message, slot, kWireCounted)) + zmpbVarintSize(size) + size;
  }

 private:
  static constexpr uint32_t kWireVarint = 0;
  static constexpr uint32_t kWireFixed64 = 1;
  static constexpr uint32_t kWireCounted = 2;
  static uint64_t key(const ZMPBMessageDescriptor& message, uint32_t slot, uint32_t wireType) {
    return (uint64_t{message.fields[slot].tag} << 3) | wireType;
  }
  // Room for size more bytes at the end.
  uint8_t* grow(size_t size);

  const ZMPBMessageDescriptor& message_;
  Data& out_;
};
