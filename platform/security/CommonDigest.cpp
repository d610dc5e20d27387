// Digests through OpenSSL's one-shot EVP interface.
#include "platform/security/CommonDigest.h"

#include <openssl/evp.h>

namespace {

unsigned char* digest(const EVP_MD* type, const void* data, size_t length, unsigned char* md) {
  unsigned int size = 0;
  static const unsigned char kEmpty = 0;
  if (EVP_Digest(data ? data : &kEmpty, length, md, &size, type, nullptr) != 1) return nullptr;
  return md;
}

// The algorithm fetched from the default provider once: handing OpenSSL its built-in method makes it
// look the implementation up again on every digest. Kept for the life of the process.
const EVP_MD* fetched(const char* name, const EVP_MD* builtIn) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : builtIn;
}

const EVP_MD* md5Method() {
  static const EVP_MD* md = fetched("MD5", EVP_md5());
  return md;
}
const EVP_MD* sha1Method() {
  static const EVP_MD* md = fetched("SHA1", EVP_sha1());
  return md;
}
const EVP_MD* sha256Method() {
  static const EVP_MD* md = fetched("SHA256", EVP_sha256());
  return md;
}
const EVP_MD* sha384Method() {
  static const EVP_MD* md = fetched("SHA384", EVP_sha384());
  return md;
}
const EVP_MD* sha512Method() {
  static const EVP_MD* md = fetched("SHA512", EVP_sha512());
  return md;
}

Data digestData(const EVP_MD* type, const Data& data, size_t size) {
  Data out(size);
  digest(type, data.data(), data.size(), out.data());
  return out;
}

}  // namespace

unsigned char* CC_MD5(const void* data, uint32_t length, unsigned char* md) {
  return digest(md5Method(), data, length, md);
}
unsigned char* CC_SHA1(const void* data, uint32_t length, unsigned char* md) {
  return digest(sha1Method(), data, length, md);
}
unsigned char* CC_SHA256(const void* data, uint32_t length, unsigned char* md) {
  return digest(sha256Method(), data, length, md);
}
unsigned char* CC_SHA384(const void* data, uint32_t length, unsigned char* md) {
  return digest(sha384Method(), data, length, md);
}
unsigned char* CC_SHA512(const void* data, uint32_t length, unsigned char* md) {
  return digest(sha512Method(), data, length, md);
}

namespace Digest {
Data md5(const Data& data) { return digestData(md5Method(), data, CC_MD5_DIGEST_LENGTH); }
Data sha1(const Data& data) { return digestData(sha1Method(), data, CC_SHA1_DIGEST_LENGTH); }
Data sha256(const Data& data) { return digestData(sha256Method(), data, CC_SHA256_DIGEST_LENGTH); }
Data sha384(const Data& data) { return digestData(sha384Method(), data, CC_SHA384_DIGEST_LENGTH); }
Data sha512(const Data& data) { return digestData(sha512Method(), data, CC_SHA512_DIGEST_LENGTH); }
}  // namespace Digest
