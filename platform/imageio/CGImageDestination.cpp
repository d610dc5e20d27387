// Image destinations: the pixels encoded anew (JPEG, PNG, HEIF, TIFF) inside the source's metadata,
// of which only what the properties change is changed.
#include "platform/imageio/CGImageDestination.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/JpegFile.h"
#include "platform/imageio/PngFile.h"
#include "platform/imageio/TiffFile.h"

namespace {

constexpr double kDefaultJpegQuality = 0.9;
// HEVC at the "ultrafast" preset (HeifCodec.cpp): quality 0.55 keeps a phone's HEIF within 1.3x of its
// size (0.9 made it 3.4x) at about 48 dB PSNR against its decoded pixels, measured on the corpus's
// 8-16 megapixel phone photos; slower presets took twice the time for 2% less.
constexpr double kDefaultHeifQuality = 0.55;

int dpiFrom(const Value::Dictionary& properties, const char* key) {
  const Value* v = properties.find(key);
  if (!v || !v->isNumber()) return 72;
  double d = v->doubleValue();
  return d >= 1 && d < 65536 ? static_cast<int>(std::lround(d)) : 72;
}

// The file a destination's metadata came from, split the way its container stores metadata.
struct Source {
  const Data* file = nullptr;
  const Value::Dictionary* properties = nullptr;  // as its image source read them
  ImageMetadata::Container container = ImageMetadata::Container::jpeg;
  ImageMetadata::Blocks blocks;
  JpegFile::Parsed jpeg;
  std::vector<ImageCodec::PngChunk> png;
  ImageCodec::HeifMetadata heif;
};

ImageMetadata::Container containerOf(const std::string& type) {
  if (type == kUTTypePNG) return ImageMetadata::Container::png;
  if (type == kUTTypeHEIC) return ImageMetadata::Container::heif;
  if (type == kUTTypeTIFF) return ImageMetadata::Container::tiff;
  return ImageMetadata::Container::jpeg;
}

// False for a file whose metadata cannot be taken apart: it is then written as if it had none.
bool readSource(const CGImageMetadata& metadata, ImageMetadata::Container output, Source& source) {
  if (!metadata.file() || metadata.file()->empty() || !metadata.properties()) return false;
  const Data& file = *metadata.file();
  source.file = &file;
  source.properties = metadata.properties().get();
  std::string type = ImageCodec::typeOfData(file.data(), file.size());
  source.container = containerOf(type);
  std::string ignored;
  switch (source.container) {
    case ImageMetadata::Container::jpeg:
      if (type.empty() || !JpegFile::parse(file, source.jpeg, &ignored)) return false;
      source.blocks = JpegFile::blocksOf(source.jpeg);
      return true;
    case ImageMetadata::Container::png:
      if (!PngFile::parse(file, source.png, &ignored)) return false;
      source.blocks = PngFile::blocksOf(source.png);
      return true;
    case ImageMetadata::Container::heif:
      if (!ImageCodec::readHeifMetadata(file, source.heif, &ignored)) return false;
      source.blocks.exif = source.heif.exif;
      source.blocks.xmp = source.heif.xmp;
      source.blocks.colorProfile = source.heif.colorProfile;
      return true;
    case ImageMetadata::Container::tiff: {
      std::shared_ptr<const ImageMetadata::Reading> reading = metadata.reading();
      Value::Dictionary unused;
      if (!reading && !ImageMetadata::readFile(file, unused, nullptr, nullptr, &ignored, &reading)) return false;
      if (!reading || !ImageMetadata::blocksOfReading(*reading, source.blocks, &ignored)) return false;
      // Written as a TIFF again, the file's own structure is the one that is edited.
      if (output == ImageMetadata::Container::tiff) source.blocks.exif = file;
      else source.blocks.exif = TiffFile::withoutLayout(source.blocks.exif);
      return true;
    }
  }
  return false;
}

}  // namespace

bool CGImageDestination::canWriteType(const std::string& type) {
  return type == kUTTypeJPEG || type == kUTTypePNG || type == kUTTypeTIFF ||
         (type == kUTTypeHEIC && ImageCodec::haveHeifEncoder());
}

bool CGImageDestination::propertiesFit(const Value::Dictionary& properties, std::string* problem) {
  return ImageMetadata::propertiesFit(properties, nullptr, problem);
}

bool CGImageDestination::propertiesFit(const Value::Dictionary& properties, const CGImageMetadataRef& metadata,
                                       std::string* problem) {
  return ImageMetadata::propertiesFit(properties, metadata ? metadata->properties().get() : nullptr, problem);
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
  if (!propertiesFit(properties_, metadata_, &failure_)) {
    refusedProperties_ = true;
    return false;
  }
  const ImageMetadata::Container output = containerOf(type_);
  // A JPEG file's picture not yet decoded, written as a JPEG again, streams from the file's decoder
  // into the encoder; any other image is encoded from its own pixels, which the destination only reads.
  const bool stream = output == ImageMetadata::Container::jpeg && image_->jpegFile();
  static const std::vector<uint8_t> kNoPixels;
  const std::vector<uint8_t>& pixels = stream ? kNoPixels : image_->pixels();
  if (!stream && pixels.empty()) {
    failure_ = image_->decodingFailure();
    return false;
  }
  const BitmapView bitmap{static_cast<int>(image_->width()), static_cast<int>(image_->height()), pixels.data(),
                          pixels.size()};
  const bool clearAll = metadata_ && metadata_->colorProfileOnly();
  Source source;
  bool haveSource = false, metadataFine = false;
  ImageMetadata::Rewrite rewrite;
  std::string metadataFailure;
  auto writeMetadata = [&] {
    haveSource = metadata_ && readSource(*metadata_, output, source);
    ImageMetadata::RewriteRequest request;
    request.baseline = haveSource ? source.properties : nullptr;
    request.properties = &properties_;
    if (haveSource) request.source = source.blocks;
    request.sourceContainer = haveSource ? source.container : output;
    request.output = output;
    request.width = bitmap.width;
    request.height = bitmap.height;
    request.clearAll = clearAll;
    metadataFine = ImageMetadata::rewrite(request, rewrite, &metadataFailure);
  };

  double quality = output == ImageMetadata::Container::heif ? kDefaultHeifQuality : kDefaultJpegQuality;
  const Value* q = properties_.find(kCGImageDestinationLossyCompressionQuality);
  if (!q) q = options_.find(kCGImageDestinationLossyCompressionQuality);
  if (q && q->isNumber()) quality = std::clamp(q->doubleValue(), 0.0, 1.0);
  const int percent = static_cast<int>(std::lround(quality * 100));
  // The metadata is written first, on this thread: it takes a few hundredths of the pixels' time,
  // and handing it to another thread cost more processor time than it saved in waiting. A failure
  // of the metadata is the one told, and then no pixel is encoded.
  Data encoded, out;
  std::string encodeFailure, assemblyFailure;
  bool encodedFine = true;
  writeMetadata();
  // A streamed JPEG's picture goes straight into the rewritten file after its segments, which are
  // put in place before the encoder's first row: the picture is not copied once more into the file.
  const bool sameJpeg = haveSource && source.container == ImageMetadata::Container::jpeg;
  JpegFile::Tail tail;
  auto startFile = [&](const Data& encoderHead, Data& file) {
    const size_t picture = image_->jpegFile()->size() + image_->jpegFile()->size() / 8;
    return JpegFile::assembleHead(encoderHead, sameJpeg ? &source.jpeg : nullptr, rewrite, clearAll, picture, file,
                                  tail, &assemblyFailure);
  };
  if (metadataFine && output == ImageMetadata::Container::jpeg) {
    int dpiX = dpiFrom(properties_, kCGImagePropertyDPIWidth);
    int dpiY = dpiFrom(properties_, kCGImagePropertyDPIHeight);
    // A CMYK source stays CMYK, so that its colour profile and Adobe segment still describe it.
    const bool cmyk =
        metadata_ && metadata_->properties() &&
        (*metadata_->properties())[kCGImagePropertyColorModel].stringValue() == kCGImagePropertyColorModelCMYK;
    encodedFine =
        stream ? ImageCodec::transcodeJpeg(*image_->jpegFile(), percent, dpiX, dpiY, out, &encodeFailure, startFile)
               : ImageCodec::encodeJpeg(bitmap, percent, dpiX, dpiY, encoded, &encodeFailure, cmyk);
    if (!assemblyFailure.empty()) encodeFailure = assemblyFailure;
  }
  if (!metadataFine) {
    failure_ = metadataFailure;
    return false;
  }
  if (!encodedFine) {
    failure_ = encodeFailure;
    return false;
  }
  switch (output) {
    case ImageMetadata::Container::jpeg:
      if (stream)
        JpegFile::assembleTail(sameJpeg ? source.file : nullptr, sameJpeg ? &source.jpeg : nullptr, tail, out);
      else if (!JpegFile::assemble(encoded, sameJpeg ? source.file : nullptr, sameJpeg ? &source.jpeg : nullptr,
                                   rewrite, clearAll, out, &failure_))
        return false;
      break;
    case ImageMetadata::Container::png: {
      // A source with an alpha channel keeps one, opaque or not: a copy keeps its source's format.
      const bool keepAlpha =
          haveSource && source.properties && (*source.properties)[kCGImagePropertyHasAlpha].boolValue();
      if (!ImageCodec::encodePng(bitmap, encoded, &failure_, keepAlpha)) return false;
      bool sameContainer = haveSource && source.container == ImageMetadata::Container::png;
      if (!PngFile::assemble(encoded, sameContainer ? &source.png : nullptr, rewrite, properties_, clearAll, out,
                             &failure_))
        return false;
      break;
    }
    case ImageMetadata::Container::heif: {
      ImageCodec::HeifMetadata heif;
      if (haveSource && source.container == ImageMetadata::Container::heif && !clearAll) heif = source.heif;
      heif.exif = rewrite.blocks.exif;
      heif.xmp = rewrite.blocks.xmp;
      heif.colorProfile = rewrite.blocks.colorProfile;
      if (haveSource && source.container == ImageMetadata::Container::heif) {
        heif.hasNclx = source.heif.hasNclx;
        heif.nclx = source.heif.nclx;
      }
      if (!ImageCodec::encodeHeif(bitmap, percent, heif, out, &failure_)) return false;
      break;
    }
    case ImageMetadata::Container::tiff:
      if (!TiffFile::assemble(bitmap, rewrite, out, &failure_)) return false;
      break;
  }
  *data_ = std::move(out);
  return true;
}
