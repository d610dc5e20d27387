// Message digests with the platform's CommonCrypto names, computed by OpenSSL (MD5 by our own code).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/foundation/Data.h"

inline constexpr size_t CC_SHA1_DIGEST_LENGTH = 20;
inline constexpr size_t CC_SHA256_DIGEST_LENGTH = 32;
inline constexpr size_t CC_SHA384_DIGEST_LENGTH = 48;
inline constexpr size_t CC_SHA512_DIGEST_LENGTH = 64;
inline constexpr size_t CC_MD5_DIGEST_LENGTH = 16;

// Each writes the digest of data[0..length) into md (of the digest's length) and returns md.
// The first digest of the process loads the library; after that they allocate nothing of their own,
// so crash-time code may call them once a digest was made before.
unsigned char* CC_MD5(const void* data, uint32_t length, unsigned char* md);
unsigned char* CC_SHA1(const void* data, uint32_t length, unsigned char* md);
unsigned char* CC_SHA256(const void* data, uint32_t length, unsigned char* md);
unsigned char* CC_SHA384(const void* data, uint32_t length, unsigned char* md);
unsigned char* CC_SHA512(const void* data, uint32_t length, unsigned char* md);

namespace Digest {
Data md5(const Data& data);
Data sha1(const Data& data);
Data sha256(const Data& data);
Data sha384(const Data& data);
Data sha512(const Data& data);
}  // namespace Digest
