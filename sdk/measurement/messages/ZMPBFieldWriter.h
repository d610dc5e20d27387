// Writes a message's fields straight into bytes, for a caller that has the values at hand and need
// not make the message's objects. Each call appends one field, its key taken from the message's
// descriptor by slot; fields written in ascending field number, as the encoder writes them, give
// the encoder's bytes.
#pragma once

#include <cstdint>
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
  static uint8_t* putInt64Field(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot, int64_t value);
  static uint8_t* putDoubleField(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot, double value);
  static uint8_t* putCountedField(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot, const void* bytes,
                                  size_t size);
  static uint8_t* putMessageFieldStart(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot, size_t size);

  // What each field above adds to the bytes.
  static size_t int64FieldSize(const ZMPBMessageDescriptor& message, uint32_t slot, int64_t value);
  static size_t doubleFieldSize(const ZMPBMessageDescriptor& message, uint32_t slot);
  static size_t countedFieldSize(const ZMPBMessageDescriptor& message, uint32_t slot, size_t size);

 private:
  // Room for size more bytes at the end.
  uint8_t* grow(size_t size);

  const ZMPBMessageDescriptor& message_;
  Data& out_;
};
