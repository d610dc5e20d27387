// Digest helpers over bytes: MD5 and the 64 least significant bits of it.
#pragma once

#include <cstdint>

#include "platform/foundation/Data.h"

Data zid_MD5Data(const Data& data);
// The last 8 bytes (or all, when fewer) read as one big-endian unsigned integer; 0 for no bytes.
uint64_t zid_64LeastSignificantBits(const Data& data);
uint64_t zid_64LSBMD5(const Data& data);
