// Reading and writing the status and result words of an audience's ZMPBResultData.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Data.h"

class ZMPBResultData;

// Empty data gives an empty record; nullptr when the bytes do not decode.
std::shared_ptr<ZMPBResultData> ZIDDecodeResultData(const Data& data);
// The words of the status (0) or result (1) slot; empty when there are none.
std::vector<uint64_t> ZIDResultWords(const ZMPBResultData* record, int32_t slot);
void ZIDSetResultWords(ZMPBResultData* record, int32_t slot, const std::vector<uint64_t>& words);
// The encoding, or empty data when encoding fails.
Data ZIDEncodeResultData(const ZMPBResultData* record);
