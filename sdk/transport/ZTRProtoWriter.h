// A small protocol-buffer writer over the nanopb stream functions: varint, bytes and nested messages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Data.h"

class ZTRProtoWriter {
 public:
  void varint(uint32_t field, uint64_t value);
  void int64(uint32_t field, int64_t value) { varint(field, static_cast<uint64_t>(value)); }
  void bytes(uint32_t field, const Data& value);
  void bytes(uint32_t field, const std::string& value) { bytes(field, Data(value.begin(), value.end())); }
  void message(uint32_t field, const ZTRProtoWriter& nested) { bytes(field, nested.data_); }

  // False once a write failed; the failure text then says why.
  bool ok() const { return ok_; }
  const std::string& errorText() const { return errorText_; }
  const Data& data() const { return data_; }

 private:
  Data data_;
  bool ok_ = true;
  std::string errorText_;
};
