// Digests through OpenSSL's one-shot EVP interface. libcrypto is loaded with the first digest
// rather than at every start: it is the largest library the process would otherwise map and
// relocate before main (some 21,000 relocations over 97 pages written), and a start that
// identifies nothing, signs nothing and sends nothing needs no digest. MD5, which the measurement
// store takes of each event's metadata at every start, is computed here without it.
#include "platform/security/CommonDigest.h"

#include <openssl/evp.h>

#include "platform/foundation/SharedLibrary.h"
#include "platform/security/MD5.h"

namespace {
// OpenSSL 3's interface number; a new one would change the header too.
const std::string kCryptoLibrary = "libcrypto.so.3";
}  // namespace

// Each function of the library that this layer calls, as a call into the library loaded on first
// use; one the code starts to call is added here.
// clang-format off
CORV_FORWARD_TO(kCryptoLibrary, int, EVP_Digest, (const void* a0, size_t a1, unsigned char* a2, unsigned int* a3, const EVP_MD* a4, ENGINE* a5), (a0, a1, a2, a3, a4, a5))
CORV_FORWARD_TO(kCryptoLibrary, EVP_MD*, EVP_MD_fetch, (OSSL_LIB_CTX* a0, const char* a1, const char* a2), (a0, a1, a2))
CORV_FORWARD_TO(kCryptoLibrary, const EVP_MD*, EVP_sha1, (void), ())
CORV_FORWARD_TO(kCryptoLibrary, const EVP_MD*, EVP_sha256, (void), ())
CORV_FORWARD_TO(kCryptoLibrary, const EVP_MD*, EVP_sha384, (void), ())
CORV_FORWARD_TO(kCryptoLibrary, const EVP_MD*, EVP_sha512, (void), ())
// clang-format on

namespace {

unsigned char* digest(const EVP_MD* type, const void* data, size_t length, unsigned char* md) {
  unsigned int size = 0;
  static const unsigned char kEmpty = 0;
  if (EVP_Digest(data ? data : &kEmpty, length, md, &size, type, nullptr) != 1) return nullptr;
  return md;
}

// The algorithm fetched from the default provider once, on first use: handing OpenSSL its built-in
// method makes it look the implementation up again on every digest. Kept for the life of the process.
template <const EVP_MD* (*BuiltIn)()> const EVP_MD* method(const char* name) {
  static const EVP_MD* md = [name] {
    const EVP_MD* found = EVP_MD_fetch(nullptr, name, nullptr);
    return found ? found : BuiltIn();
  }();
  return md;
}

Data digestData(const EVP_MD* type, const Data& data, size_t size) {
  Data out(size);
  digest(type, data.data(), data.size(), out.data());
  return out;
}

}  // namespace

unsigned char* CC_MD5(const void* data, uint32_t length, unsigned char* md) {
  MD5Digest(data, length, md);
  return md;
}
unsigned char* CC_SHA1(const void* data, uint32_t length, unsigned char* md) {
  return digest(method<EVP_sha1>("SHA1"), data, length, md);
}
unsigned char* CC_SHA256(const void* data, uint32_t length, unsigned char* md) {
  return digest(method<EVP_sha256>("SHA256"), data, length, md);
}
unsigned char* CC_SHA384(const void* data, uint32_t length, unsigned char* md) {
  return digest(method<EVP_sha384>("SHA384"), data, length, md);
}
unsigned char* CC_SHA512(const void* data, uint32_t length, unsigned char* md) {
  return digest(method<EVP_sha512>("SHA512"), data, length, md);
}

namespace Digest {
Data md5(const Data& data) {
  Data out(CC_MD5_DIGEST_LENGTH);
  MD5Digest(data.data(), data.size(), out.data());
  return out;
}
Data sha1(const Data& data) { return digestData(method<EVP_sha1>("SHA1"), data, CC_SHA1_DIGEST_LENGTH); }
Data sha256(const Data& data) { return digestData(method<EVP_sha256>("SHA256"), data, CC_SHA256_DIGEST_LENGTH); }
Data sha384(const Data& data) { return digestData(method<EVP_sha384>("SHA384"), data, CC_SHA384_DIGEST_LENGTH); }
Data sha512(const Data& data) { return digestData(method<EVP_sha512>("SHA512"), data, CC_SHA512_DIGEST_LENGTH); }
}  // namespace Digest
