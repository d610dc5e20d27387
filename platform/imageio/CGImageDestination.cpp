// Image destinations: JPEG with libjpeg-turbo and exiv2, PNG with libpng and its own text and Exif chunks.
#include "platform/imageio/CGImageDestination.h"

#include <algorithm>
#include <cmath>
#include <zlib.h>

#include "platform/foundation/CompilerQuirks.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageProperties.h"

namespace {

constexpr double kDefaultJpegQuality = 0.9;

int dpiFrom(const Value::Dictionary& properties, const char* key) {
  const Value* v = properties.find(key);
  if (!v || !v->isNumber()) return 72;
  double d = v->doubleValue();
  return d >= 1 && d < 65536 ? static_cast<int>(std::lround(d)) : 72;
}

// iCCP: name, compression method 0, the zlib-compressed profile.
bool colorProfileChunk(const Data& profile, ImageCodec::PngChunk& chunk) {
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  Data packed(size);
  if (compress2(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  packed.resize(size);
  static const char kName[] = "ICC Profile";
  chunk.type = "iCCP";
  chunk.data.assign(kName, kName + sizeof kName);  // with its terminating zero
  chunk.data.push_back(0);
  chunk.data.insert(chunk.data.end(), packed.begin(), packed.end());
  return true;
}

// iTXt "XML:com.adobe.xmp", uncompressed, where readers look for a PNG's XMP.
// GCC 12 reports a copy past the end in growing this vector that cannot happen (a known inlining fault).
CORV_GCC_VECTOR_GROWTH_FALSE_POSITIVE_BEGIN
ImageCodec::PngChunk xmpChunk(const std::string& packet) {
  static const char kKeyword[] = "XML:com.adobe.xmp";
  ImageCodec::PngChunk chunk{"iTXt", {}};
  chunk.data.assign(kKeyword, kKeyword + sizeof kKeyword);
  chunk.data.insert(chunk.data.end(), {0, 0, 0, 0});  // not compressed, no language, no translated keyword
  chunk.data.insert(chunk.data.end(), packet.begin(), packet.end());
  return chunk;
}
CORV_GCC_FALSE_POSITIVE_END

}  // namespace

bool CGImageDestination::canWriteType(const std::string& type) {
  return type == kUTTypeJPEG || type == kUTTypePNG || (type == kUTTypeHEIC && ImageCodec::haveHeifEncoder());
}

bool CGImageDestination::propertiesFit(const Value::Dictionary& properties, std::string* problem) {
  return ImageMetadata::propertiesFit(properties, problem);
}

std::shared_ptr<CGImageDestination> CGImageDestination::createWithData(std::shared_ptr<Data> data,
                                                                       const std::string& type, size_t count,
                                                                       const Value::Dictionary* options) {
  if (!data || count == 0 || !canWriteType(type)) return nullptr;
  std::shared_ptr<CGImageDestination> destination(new CGImageDestination());
  destination->data_ = std::move(data);
  destination->type_ = type;
  destination->count_ = count;
  if (options) destination->options_ = *options;
  return destination;
}

void CGImageDestination::addImage(CGImageRef image, const Value::Dictionary* properties) {
  ++added_;
  // One image per file: the last one added is the one written.
  image_ = std::move(image);
  properties_ = properties ? *properties : Value::Dictionary();
  metadata_ = nullptr;
}

void CGImageDestination::addImageAndMetadata(CGImageRef image, CGImageMetadataRef metadata,
                                             const Value::Dictionary* properties) {
  addImage(std::move(image), properties);
  metadata_ = std::move(metadata);
}

bool CGImageDestination::finalize() {
  if (finalized_) {
    failure_ = "already finalized";
    return false;
  }
  finalized_ = true;
  if (added_ != count_ || !image_) {
    failure_ = "the destination did not receive its images";
    return false;
  }
  if (!propertiesFit(properties_, &failure_)) return false;
  // The image's own pixels: the destination only reads them.
  const BitmapView bitmap{static_cast<int>(image_->width()), static_cast<int>(image_->height()),
                          image_->pixels().data(), image_->pixels().size()};
  Data out;
  ImageMetadata::Carried carried;
  if (metadata_) carried = {metadata_->file(), metadata_->colorProfileOnly(), metadata_->reading()};
  if (type_ == kUTTypeJPEG) {
    double quality = kDefaultJpegQuality;
    const Value* q = properties_.find(kCGImageDestinationLossyCompressionQuality);
    if (!q) q = options_.find(kCGImageDestinationLossyCompressionQuality);
    if (q && q->isNumber()) quality = std::clamp(q->doubleValue(), 0.0, 1.0);
    int dpiX = dpiFrom(properties_, kCGImagePropertyDPIWidth), dpiY = dpiFrom(properties_, kCGImagePropertyDPIHeight);
    if (!ImageCodec::encodeJpeg(bitmap, static_cast<int>(std::lround(quality * 100)), dpiX, dpiY, out, &failure_))
      return false;
    if (!ImageMetadata::writeJpeg(out, properties_, bitmap.width, bitmap.height, &carried, &failure_)) return false;
  } else if (type_ == kUTTypeHEIC) {
    double quality = kDefaultJpegQuality;
    const Value* q = properties_.find(kCGImageDestinationLossyCompressionQuality);
    if (!q) q = options_.find(kCGImageDestinationLossyCompressionQuality);
    if (q && q->isNumber()) quality = std::clamp(q->doubleValue(), 0.0, 1.0);
    Data profile, exif;
    std::string xmp;
    if (!ImageMetadata::sideBlocks(properties_, &carried, profile, xmp, &failure_)) return false;
    if (!ImageMetadata::encodeExifBlock(properties_, bitmap.width, bitmap.height, exif, &failure_)) return false;
    if (!ImageCodec::encodeHeif(bitmap, static_cast<int>(std::lround(quality * 100)), exif, profile, xmp, out,
                                &failure_))
      return false;
  } else {
    if (!ImageCodec::encodePng(bitmap, out, &failure_)) return false;
    std::vector<ImageCodec::PngChunk> chunks;
    if (properties_.contains(kCGImagePropertyDPIWidth) || properties_.contains(kCGImagePropertyDPIHeight)) {
      ImageCodec::PngChunk phys{"pHYs", {}};
      for (int dpi :
           {dpiFrom(properties_, kCGImagePropertyDPIWidth), dpiFrom(properties_, kCGImagePropertyDPIHeight)}) {
        uint32_t ppm = static_cast<uint32_t>(std::lround(dpi / 0.0254));
        for (int shift = 24; shift >= 0; shift -= 8) phys.data.push_back(static_cast<uint8_t>(ppm >> shift));
      }
      phys.data.push_back(1);
      chunks.push_back(std::move(phys));
    }
    Data profile;
    std::string xmp;
    if (!ImageMetadata::sideBlocks(properties_, &carried, profile, xmp, &failure_)) return false;
    ImageCodec::PngChunk iccp;
    if (!profile.empty() && colorProfileChunk(profile, iccp)) chunks.push_back(std::move(iccp));
    if (!xmp.empty()) chunks.push_back(xmpChunk(xmp));
    Data exif;
    if (!ImageMetadata::encodeExifBlock(properties_, bitmap.width, bitmap.height, exif, &failure_)) return false;
    if (!exif.empty()) chunks.push_back({"eXIf", std::move(exif)});
    const Value& png = properties_[kCGImagePropertyPNGDictionary];
    for (const auto& [key, value] : png.asDictionary()) {
      const char* keyword = ImageCodec::pngKeywordForPropertyKey(key);
      if (!keyword || value.isNull() || value.isDictionary() || value.isArray()) continue;
      chunks.push_back(ImageCodec::makeTextChunk(keyword, value.stringValue()));
    }
    if (!ImageCodec::insertPngChunks(out, chunks, &failure_)) return false;
  }
  *data_ = std::move(out);
  return true;
}
