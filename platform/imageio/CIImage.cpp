// Core Image stand-in: images from data, orientation baked into pixels, rendering.
#include "platform/imageio/CIImage.h"

#include <algorithm>
#include <cmath>

#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/CIContext.h"
#include "platform/imageio/ImageProperties.h"

// Builds images from file bytes or finished pixels and puts off the costly work until rendering.
// Orientations are only noted in a list; extent() predicts the turned size from it, and render()
// decodes the pixels and then applies the list in order. createCGImage() renders first and crops
// afterwards, so its rectangle is in turned coordinates, not stored ones.
std::shared_ptr<CIImage> CIImage::imageWithData(const Data& data) {
  return imageWithCGImageSource(CGImageSource::createWithData(data), 0);
}

std::shared_ptr<CIImage> CIImage::imageWithCGImageSource(const std::shared_ptr<const CGImageSource>& source,
                                                         size_t index) {
  if (!source || index >= source->count()) return nullptr;
  std::shared_ptr<CIImage> image(new CIImage());
  image->source_ = source;
  // The pointer shares the source's ownership count but points at its bytes, so nothing is copied.
  // For a source made from a path, data() may read the whole file here.
  image->data_ = std::shared_ptr<const Data>(source, &source->data());  // the source's bytes, kept alive with it
  image->type_ = source->type();
  auto [width, height] = source->pixelSize();
  image->width_ = width;
  image->height_ = height;
  return image;
}

const Value::Dictionary& CIImage::properties() const {
  // Static, because the caller gets a reference that must outlive this call.
  static const Value::Dictionary kNone;
  return source_ ? source_->properties() : kNone;
}

std::shared_ptr<CIImage> CIImage::imageWithCGImage(CGImageRef pixels) {
  if (!pixels) return nullptr;
  std::shared_ptr<CIImage> image(new CIImage());
  image->width_ = pixels->width();
  image->height_ = pixels->height();
  image->pixels_ = std::move(pixels);
  return image;
}

CGRect CIImage::extent() const {
  bool swapped = false;
  // Each orientation from 5 to 8 swaps the sides, so two of them cancel: a stored 4000 x 3000
  // gives 3000 x 4000 after 6, and 4000 x 3000 again after 6 and 8.
  for (int o : orientations_) swapped ^= (o >= 5 && o <= 8);
  double w = static_cast<double>(width_), h = static_cast<double>(height_);
  return swapped ? CGRect{{0, 0}, {h, w}} : CGRect{{0, 0}, {w, h}};
}

std::shared_ptr<CIImage> CIImage::imageByApplyingOrientation(int orientation) const {
  auto image = std::shared_ptr<CIImage>(new CIImage(*this));
  // Orientation 1 is not recorded, which keeps the list empty and lets render() hand on a JPEG
  // undecoded.
  if (orientation >= 2 && orientation <= 8) image->orientations_.push_back(orientation);
  return image;
}

CGImageRef CIImage::render(std::string* reason) const {
  CGImageRef pixels = pixels_;
  if (!pixels) {
    if (!data_) {
      if (reason) *reason = "empty image";
      return nullptr;
    }
    // An upright JPEG is handed on undecoded: a destination that only encodes it again streams
    // its rows from decoder to encoder, and anything else decodes it when it first reads a pixel.
    if (orientations_.empty() && type_ == "public.jpeg") return CGImage::createFromJpeg(data_, reason);
    pixels = CGImageDecode(*data_, type_, reason);
    if (!pixels) return nullptr;
  }
  // Each turn works on the result of the one before, so order matters: mirroring and then turning
  // differs from turning and then mirroring. A null result passes through the remaining turns
  // unchanged.
  for (int o : orientations_) pixels = CGImageApplyingOrientation(pixels, o);
  return pixels;
}

CGImageRef CGImageApplyingOrientation(const CGImageRef& image, int orientation) {
  if (!image || orientation < 2 || orientation > 8) return image;
  const size_t w = image->width(), h = image->height();
  if (image->pixels().size() != w * h * 4) return nullptr;  // a JPEG whose pixels could not be decoded
  const bool swap = orientation >= 5;
  const size_t ow = swap ? h : w, oh = swap ? w : h;
  std::vector<uint8_t> out(ow * oh * 4);
  for (size_t y = 0; y < oh; ++y) {
    for (size_t x = 0; x < ow; ++x) {
      // The loop runs over output pixels and looks up the stored pixel for each, so every output
      // pixel is written once. With orientation 6 and a stored 3 x 2 image, the output is 2 x 3
      // and its (0, 0) comes from stored (0, 1), the bottom left.
      size_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          sy = y;
          break;  // mirrored left-right
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;  // upside down
        case 4:
          sx = x;
          sy = h - 1 - y;
          break;  // mirrored top-bottom
        case 5:
          sx = y;
          sy = x;
          break;  // transposed
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;  // stored turned left: turn right
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;  // transversed
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;  // stored turned right: turn left
      }
      const uint8_t* p = image->pixelAt(sx, sy);
      std::copy(p, p + 4, out.begin() + static_cast<std::ptrdiff_t>((y * ow + x) * 4));
    }
  }
  return CGImage::create(ow, oh, std::move(out));
}

CGImageRef CIContext::createCGImage(const CIImage& image, CGRect rect) const {
  CGImageRef pixels = image.render(&failure_);
  if (!pixels) return nullptr;
  // Clip the requested rectangle to the extent; the whole extent gives the image itself.
  double x0 = std::max(0.0, std::floor(rect.origin.x)), y0 = std::max(0.0, std::floor(rect.origin.y));
  // Edges round outward, so partly covered pixels are kept: x 10.4 with width 5.2 gives columns 10
  // to 15, six in all.
  double x1 = std::min(double(pixels->width()), std::ceil(rect.origin.x + rect.size.width));
  double y1 = std::min(double(pixels->height()), std::ceil(rect.origin.y + rect.size.height));
  // A rectangle starting at x 100 on an image 80 wide gives x0 = 100 and x1 = 80, which ends here
  // before the sizes are cast to unsigned.
  if (!(x1 > x0 && y1 > y0)) {
    failure_ = "the rectangle lies outside the image";
    return nullptr;
  }
  // This test comes before pixels() is touched, so a whole JPEG stays undecoded; only a real crop
  // needs its pixels.
  if (x0 == 0 && y0 == 0 && x1 == double(pixels->width()) && y1 == double(pixels->height())) return pixels;
  if (pixels->pixels().empty()) {
    failure_ = pixels->decodingFailure();
    return nullptr;
  }
  size_t cx = size_t(x0), cy = size_t(y0), cw = size_t(x1 - x0), ch = size_t(y1 - y0);
  std::vector<uint8_t> out;
  out.reserve(cw * ch * 4);
  for (size_t y = cy; y < cy + ch; ++y) {
    // The wanted part of a row lies together in memory at four bytes a pixel, so it is copied in
    // one go.
    const uint8_t* row = pixels->pixelAt(cx, y);
    out.insert(out.end(), row, row + cw * 4);
  }
  return CGImage::create(cw, ch, std::move(out));
}
