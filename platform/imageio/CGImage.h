// A decoded bitmap image (the platform's CGImage): eight-bit RGBA pixels, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

class CGImage {
 public:
  // Pixels must hold width * height * 4 bytes; otherwise nullptr.
  static std::shared_ptr<CGImage> create(size_t width, size_t height, std::vector<uint8_t> rgba);
  // The picture of a JPEG file, its pixels decoded only when first asked for: a destination that
  // encodes it again unchanged streams the file's rows into its encoder instead, without a buffer
  // of the whole picture. nullptr, with the reason, when the file's header cannot be read or its
  // size is beyond the decoding budget.
  static std::shared_ptr<CGImage> createFromJpeg(std::shared_ptr<const Data> file, std::string* reason);

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  size_t bytesPerRow() const { return width_ * 4; }
  // Of an image made from a JPEG file, decoded on the first call; empty when that decoding failed
  // (decodingFailure() says why).
  const std::vector<uint8_t>& pixels() const;
  const std::string& decodingFailure() const;
  // The RGBA bytes of one pixel; x and y must lie inside the image and its pixels must be there.
  const uint8_t* pixelAt(size_t x, size_t y) const { return pixels().data() + (y * width_ + x) * 4; }
  // The JPEG file an image was made from (nullptr for one made from pixels).
  const std::shared_ptr<const Data>& jpegFile() const { return jpeg_; }

 private:
  CGImage(size_t width, size_t height, std::vector<uint8_t> rgba)
      : width_(width), height_(height), pixels_(std::move(rgba)) {}
  size_t width_;
  size_t height_;
  mutable std::vector<uint8_t> pixels_;
  std::shared_ptr<const Data> jpeg_;
  mutable std::once_flag decoded_;
  mutable std::string failure_;
};

using CGImageRef = std::shared_ptr<CGImage>;

inline size_t CGImageGetWidth(const CGImageRef& image) { return image ? image->width() : 0; }
inline size_t CGImageGetHeight(const CGImageRef& image) { return image ? image->height() : 0; }
