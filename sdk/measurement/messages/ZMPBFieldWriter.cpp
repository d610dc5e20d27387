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

void ZMPBFieldWriter::int64Field(uint32_t slot, int64_t value) {
  const uint64_t key = keyValue(message_, slot, kWireVarint);
  uint8_t* to = grow(zmpbVarintSize(key) + zmpbVarintSize(static_cast<uint64_t>(value)));
  zmpbPutVarint(zmpbPutVarint(to, key), static_cast<uint64_t>(value));
}

void ZMPBFieldWriter::doubleField(uint32_t slot, double value) {
  const uint64_t key = keyValue(message_, slot, kWireFixed64);
  uint8_t* to = zmpbPutVarint(grow(zmpbVarintSize(key) + 8), key);
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) to[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void ZMPBFieldWriter::countedField(uint32_t slot, const void* bytes, size_t size) {
  const uint64_t key = keyValue(message_, slot, kWireCounted);
  uint8_t* to = grow(zmpbVarintSize(key) + zmpbVarintSize(size) + size);
  to = zmpbPutVarint(zmpbPutVarint(to, key), size);
  if (size > 0) std::memcpy(to, bytes, size);
}

void ZMPBFieldWriter::stringField(uint32_t slot, std::string_view text) {
  countedField(slot, text.data(), text.size());
}

void ZMPBFieldWriter::messageField(uint32_t slot, const Data& bytes) { countedField(slot, bytes.data(), bytes.size()); }

void ZMPBFieldWriter::messageFieldStart(uint32_t slot, size_t size) {
  const uint64_t key = keyValue(message_, slot, kWireCounted);
  zmpbPutVarint(zmpbPutVarint(grow(zmpbVarintSize(key) + zmpbVarintSize(size)), key), size);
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
