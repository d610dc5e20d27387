// Fields written straight into bytes (see the header).
#include "sdk/measurement/messages/ZMPBFieldWriter.h"

#include <cstring>

namespace {

constexpr uint32_t kWireVarint = 0;
constexpr uint32_t kWireFixed64 = 1;
constexpr uint32_t kWireCounted = 2;

}  // namespace

void ZMPBFieldWriter::varint(uint64_t value) {
  uint8_t bytes[10];
  out_.insert(out_.end(), bytes, zmpbPutVarint(bytes, value));
}

void ZMPBFieldWriter::key(uint32_t slot, uint32_t wireType) {
  varint((uint64_t{message_.fields[slot].tag} << 3) | wireType);
}

void ZMPBFieldWriter::int64Field(uint32_t slot, int64_t value) {
  key(slot, kWireVarint);
  varint(static_cast<uint64_t>(value));
}

void ZMPBFieldWriter::doubleField(uint32_t slot, double value) {
  key(slot, kWireFixed64);
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void ZMPBFieldWriter::stringField(uint32_t slot, std::string_view text) {
  key(slot, kWireCounted);
  varint(text.size());
  out_.insert(out_.end(), text.begin(), text.end());
}

void ZMPBFieldWriter::messageField(uint32_t slot, const Data& bytes) {
  key(slot, kWireCounted);
  varint(bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}
