// MD5 digests through OpenSSL.
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"

#include <openssl/evp.h>

Data zid_MD5Data(const Data& data) {
  Data digest(16, 0);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16) {
    return Data(16, 0);
  }
  return digest;
}

uint64_t zid_64LeastSignificantBits(const Data& data) {
  size_t start = data.size() > 8 ? data.size() - 8 : 0;
  uint64_t value = 0;
  for (size_t i = start; i < data.size(); ++i) value = (value << 8) | data[i];
  return value;
}

uint64_t zid_64LSBMD5(const Data& data) { return zid_64LeastSignificantBits(zid_MD5Data(data)); }
