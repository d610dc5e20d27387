// Fields written straight into bytes (see the header).
#include "sdk/measurement/messages/ZMPBFieldWriter.h"

#include <cstring>

namespace {

constexpr uint32_t kWireVarint = 0;
constexpr uint32_t kWireFixed64 = 1;
constexpr uint32_t kWireCounted = 2;

uint64_t keyValue(const ZMPBMessageDescriptor& message, uint32_t slot, uint32_t wireType) {
  return (uint64_t{message.fields[slot].tag} << 3) | wireType;
}

}  // namespace

// Each field grows the bytes once, by its exact size, and is written in place.
uint8_t* ZMPBFieldWriter::grow(size_t size) {
  const size_t at = out_.size();
  out_.resize(at + size);
  return out_.data() + at;
}

uint8_t* ZMPBFieldWriter::putInt64Field(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot,
                                        int64_t value) {
  return zmpbPutVarint(zmpbPutVarint(to, keyValue(message, slot, kWireVarint)), static_cast<uint64_t>(value));
}

uint8_t* ZMPBFieldWriter::putDoubleField(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot,
                                         double value) {
  to = zmpbPutVarint(to, keyValue(message, slot, kWireFixed64));
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) *to++ = static_cast<uint8_t>(bits >> (8 * i));
  return to;
}

// A length-delimited field: its key, the length, the bytes.
uint8_t* ZMPBFieldWriter::putCountedField(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot,
                                          const void* bytes, size_t size) {
  to = putMessageFieldStart(to, message, slot, size);
  if (size > 0) std::memcpy(to, bytes, size);
  return to + size;
}

uint8_t* ZMPBFieldWriter::putMessageFieldStart(uint8_t* to, const ZMPBMessageDescriptor& message, uint32_t slot,
                                               size_t size) {
  return zmpbPutVarint(zmpbPutVarint(to, keyValue(message, slot, kWireCounted)), size);
}

void ZMPBFieldWriter::int64Field(uint32_t slot, int64_t value) {
  putInt64Field(grow(int64FieldSize(message_, slot, value)), message_, slot, value);
}

void ZMPBFieldWriter::doubleField(uint32_t slot, double value) {
  putDoubleField(grow(doubleFieldSize(message_, slot)), message_, slot, value);
}

void ZMPBFieldWriter::stringField(uint32_t slot, std::string_view text) {
  putCountedField(grow(countedFieldSize(message_, slot, text.size())), message_, slot, text.data(), text.size());
}

void ZMPBFieldWriter::messageField(uint32_t slot, const Data& bytes) {
  putCountedField(grow(countedFieldSize(message_, slot, bytes.size())), message_, slot, bytes.data(), bytes.size());
}

void ZMPBFieldWriter::messageFieldStart(uint32_t slot, size_t size) {
  // The counted field's key and length, without its bytes.
  putMessageFieldStart(grow(countedFieldSize(message_, slot, size) - size), message_, slot, size);
}

size_t ZMPBFieldWriter::int64FieldSize(const ZMPBMessageDescriptor& message, uint32_t slot, int64_t value) {
  return zmpbVarintSize(keyValue(message, slot, kWireVarint)) + zmpbVarintSize(static_cast<uint64_t>(value));
}

size_t ZMPBFieldWriter::doubleFieldSize(const ZMPBMessageDescriptor& message, uint32_t slot) {
  return zmpbVarintSize(keyValue(message, slot, kWireFixed64)) + 8;
}

size_t ZMPBFieldWriter::countedFieldSize(const ZMPBMessageDescriptor& message, uint32_t slot, size_t size) {
  return zmpbVarintSize(keyValue(message, slot, kWireCounted)) + zmpbVarintSize(size) + size;
}
