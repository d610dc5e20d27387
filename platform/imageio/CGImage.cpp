// Bitmap images.
#include "platform/imageio/CGImage.h"

std::shared_ptr<CGImage> CGImage::create(size_t width, size_t height, std::vector<uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() != width * height * 4) return nullptr;
  return std::shared_ptr<CGImage>(new CGImage(width, height, std::move(rgba)));
}
