// Bitmap images, decoded from their JPEG file when first asked for.
#include "platform/imageio/CGImage.h"

#include "platform/imageio/ImageCodec.h"

// Makes images from ready RGBA pixels or from a JPEG of which only the header is read at first.
// createFromJpeg keeps the file and its stated size, pixels decodes it on the first request, and
// decodingFailure calls pixels first so that its answer is settled.
std::shared_ptr<CGImage> CGImage::create(size_t width, size_t height, std::vector<uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() != width * height * 4) return nullptr;
  return std::shared_ptr<CGImage>(new CGImage(width, height, std::move(rgba)));
}

std::shared_ptr<CGImage> CGImage::createFromJpeg(std::shared_ptr<const Data> file, std::string* reason) {
  ImageCodec::JpegInfo info;
  if (!file || !ImageCodec::readJpegInfo(*file, info, reason)) return nullptr;
  if (info.width <= 0 || info.height <= 0 || int64_t(info.width) * info.height > ImageCodec::pixelBudget()) {
    if (reason) *reason = "JPEG dimensions beyond the decoding budget";
    return nullptr;
  }
  std::shared_ptr<CGImage> image(new CGImage(size_t(info.width), size_t(info.height), {}));
  image->jpeg_ = std::move(file);
  return image;
}

const std::vector<uint8_t>& CGImage::pixels() const {
  if (jpeg_) {
    // Concurrent first callers wait for one decoding. One that reports failure is not tried again:
    // pixels_ stays empty and failure_ keeps the reason. Pixels of another size than width_ by
    // height_ are dropped, as pixelAt computes offsets from width_.
    std::call_once(decoded_, [this] {
      Bitmap bitmap;
      if (ImageCodec::decodeJpeg(*jpeg_, bitmap, &failure_) && size_t(bitmap.width) == width_ &&
          size_t(bitmap.height) == height_)
        pixels_ = std::move(bitmap.rgba);
      else if (failure_.empty()) failure_ = "the JPEG's pixels differ in size from its header";
    });
  }
  return pixels_;
}

const std::string& CGImage::decodingFailure() const {
  pixels();
  return failure_;
}
