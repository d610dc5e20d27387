// A decoded bitmap image (the platform's CGImage): eight-bit RGBA pixels, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CGImage {
 public:
  // Pixels must hold width * height * 4 bytes; otherwise nullptr.
  static std::shared_ptr<CGImage> create(size_t width, size_t height, std::vector<uint8_t> rgba);

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  size_t bytesPerRow() const { return width_ * 4; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  // The RGBA bytes of one pixel; x and y must lie inside the image.
  const uint8_t* pixelAt(size_t x, size_t y) const { return pixels_.data() + (y * width_ + x) * 4; }

 private:
  CGImage(size_t width, size_t height, std::vector<uint8_t> rgba)
      : width_(width), height_(height), pixels_(std::move(rgba)) {}
  size_t width_;
  size_t height_;
  std::vector<uint8_t> pixels_;
};

using CGImageRef = std::shared_ptr<CGImage>;

inline size_t CGImageGetWidth(const CGImageRef& image) { return image ? image->width() : 0; }
inline size_t CGImageGetHeight(const CGImageRef& image) { return image ? image->height() : 0; }
