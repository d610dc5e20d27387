// Status and result words of an audience's result record.
#include "sdk/measurement/reporters/audiences/ZIDAudienceResultRecord.h"

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBResultData.h"
#include "sdk/measurement/reporters/audiences/ZIDAudience.h"

// Turns an audience's stored bytes into a record and back, and moves its bit words between message
// slots and plain uint64_t vectors. The functions keep no state: a caller decodes, reads or
// replaces a slot, then encodes again.
std::shared_ptr<ZMPBResultData> ZIDDecodeResultData(const Data& data) { return ZMPBResultData::initWithBuffer(data); }

std::vector<uint64_t> ZIDResultWords(const ZMPBResultData* record, int32_t slot) {
  std::vector<uint64_t> words;
  if (!record) return words;
  auto values = ZMPBGetArray(record, slot);
  if (!values) return words;
  for (const Value& value : *values) {
    // A word held as a signed value keeps its 64 bits through the cast: -1 reads as
    // 0xFFFFFFFFFFFFFFFF, so bit 63 survives.
    words.push_back(value.isUnsigned() ? value.unsignedValue() : static_cast<uint64_t>(value.integerValue()));
  }
  return words;
}

void ZIDSetResultWords(ZMPBResultData* record, int32_t slot, const std::vector<uint64_t>& words) {
  Value::Array values;
  values.reserve(words.size());
  for (uint64_t word : words) values.push_back(Value(static_cast<unsigned long long>(word)));
  ZMPBSetArray(record, slot, values);
}

Data ZIDEncodeResultData(const ZMPBResultData* record) {
  if (!record) return {};
  return record->protoBuffer().value_or(Data{});
}

// Stops at the first nonzero word; an empty list counts as no bits set.
bool ZIDHasAnyResultBit(const std::vector<uint64_t>& words) {
  for (uint64_t word : words) {
    if (word != 0) return true;
  }
  return false;
}
