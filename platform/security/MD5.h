// MD5 computed in the process itself (RFC 1321), so that the digests the measurement store makes of
// each event's metadata at every start do not map libcrypto, the largest library the process would
// otherwise load and relocate for a few bytes of hashing.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the 16-byte MD5 digest of data[0..length) into md. Allocates nothing and takes no lock.
void MD5Digest(const void* data, size_t length, unsigned char* md);
