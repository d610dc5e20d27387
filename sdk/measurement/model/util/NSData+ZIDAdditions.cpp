// MD5 digests through the platform digest stand-in.
#include "platform/security/CommonDigest.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"

// Reduces bytes to a 64-bit number by taking their MD5 digest and folding its tail into an
// integer.
Data zid_MD5Data(const Data& data) { return Digest::md5(data); }

uint64_t zid_64LeastSignificantBits(const Data& data) {
  // For a 16-byte digest start is 8, so bytes 8 to 15 are read.
  size_t start = data.size() > 8 ? data.size() - 8 : 0;
  uint64_t value = 0;
  for (size_t i = start; i < data.size(); ++i) value = (value << 8) | data[i];
  return value;
}

uint64_t zid_64LSBMD5(const Data& data) { return zid_64LeastSignificantBits(zid_MD5Data(data)); }
