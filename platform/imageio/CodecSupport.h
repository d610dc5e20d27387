// What the image codecs of each format share: failure reports, byte reading and the decoding budget.
// Internal to the image I/O stand-in.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/imageio/ImageCodec.h"

namespace ImageCodec::detail {

inline void fail(std::string* error, const std::string& message) {
  if (error) *error = message;
}

inline bool startsWith(const uint8_t* b, size_t n, const char* magic, size_t m, size_t offset = 0) {
  return n >= offset + m && std::memcmp(b + offset, magic, m) == 0;
}

inline uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void putBe32(Data& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// The Exif block of a HEIF Exif item: four bytes give the offset of the TIFF header within what
// follows them.
inline Data exifOfItem(const Data& item) {
  if (item.size() <= 4) return {};
  size_t offset = 4 + be32(item.data());
  if (offset >= item.size()) return {};
  return Data(item.begin() + static_cast<std::ptrdiff_t>(offset), item.end());
}

// Reads the file from `at` into out until at least `least` bytes have come, taking up to `most`, through
// interrupted and short reads. The count read, or -1 when the file ends or fails before `least`.
long long readAtLeast(int fd, uint64_t at, uint8_t* out, size_t least, size_t most);

// Exactly `size` bytes from `at`; false when the file ends or fails before them.
inline bool readAt(int fd, uint64_t at, uint8_t* out, size_t size) { return readAtLeast(fd, at, out, size, size) >= 0; }

// Whether an image of this size may not be decoded (no pixels, or more than the budget allows).
inline bool overBudget(int64_t width, int64_t height) {
  return width <= 0 || height <= 0 || width * height > pixelBudget();
}

}  // namespace ImageCodec::detail
