// MD5 over 64-byte blocks, little-endian words, as RFC 1321 lays it out.
#include "platform/security/MD5.h"

#include <cstring>

namespace {

// Computes MD5 by running processBlock over each whole 64-byte block and then over one or two
// padded blocks built on the stack. The four state words carry the result from block to block, so
// blocks must be processed in order. The two tables give the added constant and the rotation for
// each of the 64 steps.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// n must be 1 to 31, as a shift by 32 is undefined; kShift stays within 4 to 23.
uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void processBlock(uint32_t state[4], const unsigned char* block) {
  uint32_t words[16];
  // Assembled byte by byte, so the result depends on neither the machine's byte order nor the
  // block's alignment.
  for (int i = 0; i < 16; ++i)
    words[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round reads all sixteen words in another order: here i = 16, 17, 18 gives words 1, 6,
      // 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = d;
    d = c;
    c = b;
    // b is overwritten last, since c takes its old value and the sum needs it. The additions wrap
    // modulo 2^32, as MD5 requires.
    b = b + rotateLeft(a + f + kSine[i] + words[g], kShift[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Digest(const void* data, size_t length, unsigned char* md) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t whole = length - length % 64;
  for (size_t at = 0; at < whole; at += 64) processBlock(state, bytes + at);
  // The tail, the 0x80 marker, zeros to 56 bytes of a block, then the length in bits.
  unsigned char last[128] = {};
  size_t rest = length - whole;
  // With no tail, data may be null, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (rest) std::memcpy(last, bytes + whole, rest);
  last[rest] = 0x80;
  // The marker and the 8-byte length need 9 bytes: a tail of 55 just fills one block, while 56
  // needs a second.
  size_t end = rest < 56 ? 64 : 128;
  uint64_t bits = uint64_t(length) * 8;
  // Lowest byte first: a 3-byte message has 24 bits, so last[56] is 0x18 and the other seven are
  // zero.
  for (int i = 0; i < 8; ++i) last[end - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t at = 0; at < end; at += 64) processBlock(state, last + at);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) md[4 * i + j] = static_cast<unsigned char>(state[i] >> (8 * j));
}
