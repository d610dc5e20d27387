// Shown pixels: PNM files read through a mapping, turned, and compared.
#include "tests/support/ShownPixels.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

// A mapping of length bytes, unmapped with the last owner.
std::shared_ptr<void> owned(void* at, size_t length) {
  // munmap needs the length as well as the address, so the deleter carries it.
  return std::shared_ptr<void>(at, [length](void* p) { ::munmap(p, length); });
}

// Fresh zero pages for length bytes (no heap allocation to fill and poison); null when refused.
uint8_t* anonymous(size_t length, std::shared_ptr<void>& storage) {
  void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  storage = owned(at, length);
  return static_cast<uint8_t*>(at);
}

bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal number of a PNM header after blanks; false past the end or without digits.
bool headerNumber(const uint8_t* bytes, size_t size, size_t& at, size_t& value) {
  while (at < size && isBlank(bytes[at])) ++at;
  const size_t start = at;
  // Digits are no longer taken once value reaches 2^40, so it cannot overflow; the caller's limits
  // then reject a number that large.
  for (value = 0; at < size && bytes[at] >= '0' && bytes[at] <= '9' && value < (size_t(1) << 40); ++at)
    value = value * 10 + size_t(bytes[at] - '0');
  return at > start;
}

}  // namespace

bool readPnmPixels(const std::string& path, ShownPicture& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  // At least 3 bytes, so the two magic bytes can be read and mmap is not given a length of 0.
  const bool sized = ::fstat(fd, &status) == 0 && status.st_size > 2;
  const size_t size = sized ? size_t(status.st_size) : 0;
  // A mapping outlives its descriptor, so fd is closed straight after, whether or not this
  // succeeds.
  void* mapped = sized ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (mapped == MAP_FAILED) return false;
  std::shared_ptr<void> file = owned(mapped, size);
  const uint8_t* bytes = static_cast<const uint8_t*>(mapped);
  if (bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return false;
  const bool grey = bytes[1] == '5';
  size_t at = 2, width = 0, height = 0, maxval = 0;
  // A header with a comment is refused, since # is neither a blank nor a digit. With each side at
  // most 65536, pixels * 3 stays below 2^34, so the size check below does not overflow.
  if (!headerNumber(bytes, size, at, width) || !headerNumber(bytes, size, at, height) ||
      !headerNumber(bytes, size, at, maxval) || maxval != 255 || width == 0 || height == 0 || width > (1 << 16) ||
      height > (1 << 16) || at >= size || !isBlank(bytes[at]))
    return false;
  ++at;  // the one blank before the samples
  const size_t pixels = width * height;
  // Too few samples fail; extra bytes after them are ignored.
  if (size - at < pixels * (grey ? 1 : 3)) return false;
  ShownPicture picture;
  picture.width = int(width);
  picture.height = int(height);
  if (!grey) {
    // Colour samples are used in place, so the picture must own the file's mapping for as long as
    // rgb points into it.
    picture.rgb = bytes + at;
    picture.storage = std::move(file);
  } else {
    // Grey has one sample a pixel, so it needs pages of its own to hold each sample three times.
    // The file's mapping goes when this function returns.
    uint8_t* rgb = anonymous(pixels * 3, picture.storage);
    if (!rgb) return false;
    for (const uint8_t *from = bytes + at, *end = from + pixels; from != end; ++from, rgb += 3)
      rgb[0] = rgb[1] = rgb[2] = *from;
    // rgb now points past the last pixel, so the start is taken from the storage.
    picture.rgb = static_cast<const uint8_t*>(picture.storage.get());
  }
  // Assigned only here, so a failed read leaves the caller's picture as it was.
  out = std::move(picture);
  return true;
}

ShownPicture orientedPixels(const ShownPicture& p, int orientation) {
  // The copy shares the pixels of p through its storage; nothing is mapped anew.
  if (orientation < 2 || orientation > 8 || !p.rgb) return p;
  const int w = p.width, h = p.height;
  const bool swap = orientation >= 5;
  ShownPicture out;
  uint8_t* to = anonymous(p.bytes(), out.storage);
  if (!to) return ShownPicture();
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.rgb = to;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int dx = x, dy = y;
      // (dx, dy) is where the source pixel (x, y) lands. For orientation 6 with w = 3 and h = 2,
      // the result is 2 wide and 3 high, and (0, 0) goes to (1, 0), the top right corner.
      switch (orientation) {
        case 2: dx = w - 1 - x; break;
        case 3: dx = w - 1 - x, dy = h - 1 - y; break;
        case 4: dy = h - 1 - y; break;
        case 5: dx = y, dy = x; break;
        case 6: dx = h - 1 - y, dy = x; break;
        case 7: dx = h - 1 - y, dy = w - 1 - x; break;
        case 8: dx = y, dy = w - 1 - x; break;
      }
      const uint8_t* from = &p.rgb[(size_t(y) * w + x) * 3];
      uint8_t* at = &to[(size_t(dy) * out.width + dx) * 3];
      at[0] = from[0], at[1] = from[1], at[2] = from[2];
    }
  }
  return out;
}

double psnr(const ShownPicture& a, const ShownPicture& b) {
  if (a.width != b.width || a.height != b.height || !a.rgb || !b.rgb || a.bytes() == 0) return -1;
  // Whole squares summed as integers: the sum is exact.
  uint64_t sum = 0;
  for (const uint8_t *x = a.rgb, *y = b.rgb, *end = x + a.bytes(); x != end; ++x, ++y) {
    const int diff = int(*x) - int(*y);
    sum += uint64_t(diff * diff);
  }
  // Equal pictures would otherwise divide by a mean error of 0.
  if (sum == 0) return std::numeric_limits<double>::infinity();
  // The sum is averaged over channel samples, not pixels: a mean squared error of 1 gives about
  // 48.13 dB.
  return 10 * std::log10(255.0 * 255.0 / (double(sum) / double(a.bytes())));
}
