// Fields written straight into bytes (see the header).
#include "sdk/measurement/messages/ZMPBFieldWriter.h"

// Each field grows the bytes once, by its exact size, and is written in place.
uint8_t* ZMPBFieldWriter::grow(size_t size) {
  const size_t at = out_.size();
  out_.resize(at + size);
  return out_.data() + at;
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
