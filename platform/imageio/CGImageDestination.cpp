// Image destinations: the pixels encoded anew (JPEG, PNG, HEIF, TIFF) inside the source's metadata,
// of which only what the properties change is changed.
#include "platform/imageio/CGImageDestination.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImagePlaces.h"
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
// A HEIF's copy is at most this much larger than its source. At the "ultrafast" preset a small
// picture's copy could be twice its source (a 1440x960 photo of 119 KB gave 252 KB at 0.55, 44 dB);
// "medium" gave 1.37x at 43.5 dB, and lowering the quality to 0.45 kept 40.6 dB.
constexpr double kHeifCopyGrowth = 1.5;
constexpr int kLeastHeifPercent = 45;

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
  // Every Exif block and XMP packet of a JPEG, PNG or HEIF (blocks holds the first of each); a
  // TIFF's Exif is the file's own structure and its XMP one tag.
  ImageCodec::MetadataBlockList every;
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
      source.every = JpegFile::everyBlockOf(source.jpeg);
      source.blocks = JpegFile::blocksOf(source.jpeg, source.every);
      return true;
    case ImageMetadata::Container::png:
      if (!PngFile::parse(file, source.png, &ignored)) return false;
      source.every = PngFile::everyBlockOf(source.png);
      source.blocks = PngFile::blocksOf(source.png, source.every);
      return true;
    case ImageMetadata::Container::heif:
      if (!ImageCodec::readHeifMetadata(file, source.heif, &ignored)) return false;
      source.blocks.exif = source.heif.exif;
      source.blocks.xmp = source.heif.xmp;
      source.blocks.colorProfile = source.heif.colorProfile;
      source.every = source.heif.every;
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

namespace {

// What finalize works from: the destination's image, properties and options, and what it has
// worked out of them.
struct Finalizing {
  Finalizing(CGImageRef image, const Value::Dictionary& properties, const Value::Dictionary& options,
             CGImageMetadataRef metadata)
      : image(std::move(image)), properties(properties), options(options), metadata(std::move(metadata)) {}
  CGImageRef image;
  const Value::Dictionary& properties;
  const Value::Dictionary& options;
  CGImageMetadataRef metadata;
  ImageMetadata::Container output = ImageMetadata::Container::jpeg;
  bool stream = false;    // a JPEG's undecoded picture, streamed from its decoder into the encoder
  bool clearAll = false;  // the metadata keeps only its colour profile
  BitmapView bitmap{};
  Source source;
  bool haveSource = false;
  bool refusedSource = false;  // its metadata blocks are not one of each (rewriteBlocks)
  ImageMetadata::Rewrite rewrite;
};

// The rewrite of the source's metadata blocks (none without a source) for the properties. A source
// with two Exif blocks or two XMP packets (or one it cannot read) is refused: the rewrite edits the
// first, and the other would keep what the edit takes out (a place removed). Clearing all keeps none.
bool rewriteBlocks(Finalizing& f, std::string& failure) {
  f.haveSource = f.metadata && readSource(*f.metadata, f.output, f.source);
  if (f.haveSource && !f.clearAll) {
    if (std::string ambiguity = f.source.every.ambiguity(); !ambiguity.empty()) {
      failure = ambiguity + "; it was not changed";
      f.refusedSource = true;
      return false;
    }
  }
  ImageMetadata::RewriteRequest request;
  request.baseline = f.haveSource ? f.source.properties : nullptr;
  request.properties = &f.properties;
  if (f.haveSource) request.source = f.source.blocks;
  request.sourceContainer = f.haveSource ? f.source.container : f.output;
  request.output = f.output;
  request.width = f.bitmap.width;
  request.height = f.bitmap.height;
  request.clearAll = f.clearAll;
  const Value* excludeGps = f.options.find(kCGImageMetadataShouldExcludeGPS);
  request.removePlace = excludeGps && excludeGps->boolValue();
  if (!ImageMetadata::rewrite(request, f.rewrite, &failure)) return false;
  // A TIFF written again keeps its further pages, whose GPS directories the edit of the first page's
  // does not reach (the first page's is the rewrite's: what the properties keep of it stays).
  if (f.rewrite.placeRemoved && f.output == ImageMetadata::Container::tiff)
    for (int page = 1; page < ImagePlaces::kMostPages; ++page)
      ImagePlaces::clearPlaceOfExif(f.rewrite.blocks.exif, page);
  // Nor does it reach a GPS directory that a thumbnail's directory points to, or that a pointer of
  // another whole-number type than a long points to: such a directory goes when it names a place,
  // in every container (a first page's GPS data that keeps what the edit left, an altitude, stays).
  if (f.rewrite.placeRemoved && ImagePlaces::clearPlaceOfExif(f.rewrite.blocks.exif, -1, true))
    f.rewrite.exifChanged = true;
  return true;
}

// The lossy quality, 0 to 100: the properties' or the options' own, else the container's default.
int qualityPercent(const Finalizing& f) {
  double quality = f.output == ImageMetadata::Container::heif ? kDefaultHeifQuality : kDefaultJpegQuality;
  const Value* q = f.properties.find(kCGImageDestinationLossyCompressionQuality);
  if (!q) q = f.options.find(kCGImageDestinationLossyCompressionQuality);
  if (q && q->isNumber()) quality = std::clamp(q->doubleValue(), 0.0, 1.0);
  return static_cast<int>(std::lround(quality * 100));
}

// The sampling factors of a JPEG source the pixels came from, turned with them: an image encoded
// from its pixels keeps its source's fine colour (4:4:4) or its subsampling.
std::optional<ImageCodec::JpegSampling> sourceSampling(const Finalizing& f) {
  const Data* file = f.metadata ? f.metadata->file().get() : nullptr;
  ImageCodec::JpegInfo info;
  std::string ignored;
  if (!file || ImageCodec::typeOfData(file->data(), file->size()) != kUTTypeJPEG ||
      !ImageCodec::readJpegInfo(*file, info, &ignored))
    return std::nullopt;
  ImageCodec::JpegSampling sampling = info.sampling;
  if (f.bitmap.width != f.bitmap.height && f.bitmap.width == info.height && f.bitmap.height == info.width)
    for (int i = 0; i < sampling.components; ++i) std::swap(sampling.horizontal[i], sampling.vertical[i]);
  return sampling;
}

// The JPEG file: the picture encoded (or streamed from the source's decoder) and assembled with the
// source's segments and the rewritten blocks (JpegFile).
bool writeJpegFile(Finalizing& f, int percent, Data& out, std::string& failure) {
  const int dpiX = dpiFrom(f.properties, kCGImagePropertyDPIWidth);
  const int dpiY = dpiFrom(f.properties, kCGImagePropertyDPIHeight);
  // A streamed JPEG's picture goes straight into the rewritten file after its segments, which are
  // put in place before the encoder's first row: the picture is not copied once more into the file.
  const bool sameJpeg = f.haveSource && f.source.container == ImageMetadata::Container::jpeg;
  if (sameJpeg && f.rewrite.placeRemoved && !f.clearAll)
    JpegFile::removeOtherPlaces(*f.source.file, f.source.jpeg, f.rewrite);
  const JpegFile::Parsed* source = sameJpeg ? &f.source.jpeg : nullptr;
  const Data* sourceFile = sameJpeg ? f.source.file : nullptr;
  if (f.stream) {
    JpegFile::Tail tail;
    std::string assemblyFailure;
    auto startFile = [&](const Data& encoderHead, Data& file) {
      const size_t picture = f.image->jpegFile()->size() + f.image->jpegFile()->size() / 8;
      return JpegFile::assembleHead(encoderHead, source, f.rewrite, f.clearAll, picture, file, tail, &assemblyFailure);
    };
    if (!ImageCodec::transcodeJpeg(*f.image->jpegFile(), percent, dpiX, dpiY, out, &failure, startFile)) {
      if (!assemblyFailure.empty()) failure = assemblyFailure;
      return false;
    }
    JpegFile::assembleTail(sourceFile, source, tail, out);
    return true;
  }
  // A CMYK source stays CMYK, so that its colour profile and Adobe segment still describe it.
  const bool cmyk =
      f.metadata && f.metadata->properties() &&
      (*f.metadata->properties())[kCGImagePropertyColorModel].stringValue() == kCGImagePropertyColorModelCMYK;
  const std::optional<ImageCodec::JpegSampling> sampling = sourceSampling(f);
  Data encoded;
  return ImageCodec::encodeJpeg(f.bitmap, percent, dpiX, dpiY, encoded, &failure, cmyk,
                                sampling ? &*sampling : nullptr) &&
         JpegFile::assemble(encoded, sourceFile, source, f.rewrite, f.clearAll, out, &failure);
}

// The PNG file: the pixels encoded and assembled with the source's chunks and the rewritten blocks.
bool writePngFile(const Finalizing& f, Data& out, std::string& failure) {
  // A source with an alpha channel keeps one, opaque or not: a copy keeps its source's format.
  const bool keepAlpha =
      f.haveSource && f.source.properties && (*f.source.properties)[kCGImagePropertyHasAlpha].boolValue();
  Data encoded;
  if (!ImageCodec::encodePng(f.bitmap, encoded, &failure, keepAlpha)) return false;
  const bool samePng = f.haveSource && f.source.container == ImageMetadata::Container::png;
  std::vector<ImageCodec::PngChunk> chunks;
  if (samePng) {
    chunks = f.source.png;
    // Raw profiles of Exif or XMP in text chunks lose the place with the rest of the file.
    if (f.rewrite.placeRemoved)
      for (ImageCodec::PngChunk& chunk : chunks) ImagePlaces::clearPlaceOfPngChunk(chunk);
  }
  return PngFile::assemble(encoded, samePng ? &chunks : nullptr, f.rewrite, f.properties, f.clearAll, out, &failure);
}

// The HEIF file: the pixels encoded with the rewritten blocks, and the source's colour facts.
bool writeHeifFile(const Finalizing& f, int percent, Data& out, std::string& failure) {
  const bool sameHeif = f.haveSource && f.source.container == ImageMetadata::Container::heif;
  ImageCodec::HeifMetadata heif;
  if (sameHeif && !f.clearAll) heif = f.source.heif;
  heif.exif = f.rewrite.blocks.exif;
  heif.xmp = f.rewrite.blocks.xmp;
  heif.colorProfile = f.rewrite.blocks.colorProfile;
  if (sameHeif) {
    heif.hasNclx = f.source.heif.hasNclx;
    heif.nclx = f.source.heif.nclx;
  }
  if (!ImageCodec::encodeHeif(f.bitmap, percent, heif, out, &failure)) return false;
  // A copy of a HEIF stays within kHeifCopyGrowth of its source's size: one that outgrows it (a
  // small picture, at the fast preset) is encoded at the slower preset, then at lower qualities,
  // down to one that still keeps some 40 dB, unless the caller chose the quality itself.
  const bool qualityChosen = f.properties.find(kCGImageDestinationLossyCompressionQuality) ||
                             f.options.find(kCGImageDestinationLossyCompressionQuality);
  if (!sameHeif || qualityChosen || !f.source.file) return true;
  const double goal = double(f.source.file->size()) * kHeifCopyGrowth;
  for (int tried = percent; double(out.size()) > goal && tried >= kLeastHeifPercent; tried -= 5) {
    Data smaller;
    if (!ImageCodec::encodeHeif(f.bitmap, tried, heif, smaller, &failure, "medium")) return false;
    if (smaller.size() < out.size()) out = std::move(smaller);
  }
  return true;
}

}  // namespace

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
  Finalizing f(image_, properties_, options_, metadata_);
  f.output = containerOf(type_);
  // A JPEG file's picture not yet decoded, written as a JPEG again, streams from the file's decoder
  // into the encoder; any other image is encoded from its own pixels, which the destination only reads.
  f.stream = f.output == ImageMetadata::Container::jpeg && image_->jpegFile();
  static const std::vector<uint8_t> kNoPixels;
  const std::vector<uint8_t>& pixels = f.stream ? kNoPixels : image_->pixels();
  if (!f.stream && pixels.empty()) {
    failure_ = image_->decodingFailure();
    return false;
  }
  f.bitmap =
      BitmapView{static_cast<int>(image_->width()), static_cast<int>(image_->height()), pixels.data(), pixels.size()};
  f.clearAll = metadata_ && metadata_->colorProfileOnly();
  // The metadata is written first, on this thread: it takes a few hundredths of the pixels' time,
  // and handing it to another thread cost more processor time than it saved in waiting. A failure
  // of the metadata is the one told, and then no pixel is encoded.
  if (!rewriteBlocks(f, failure_)) {
    refusedMetadata_ = f.refusedSource;
    return false;
  }
  const int percent = qualityPercent(f);
  Data out;
  bool written = false;
  switch (f.output) {
    case ImageMetadata::Container::jpeg: written = writeJpegFile(f, percent, out, failure_); break;
    case ImageMetadata::Container::png: written = writePngFile(f, out, failure_); break;
    case ImageMetadata::Container::heif: written = writeHeifFile(f, percent, out, failure_); break;
    case ImageMetadata::Container::tiff: written = TiffFile::assemble(f.bitmap, f.rewrite, out, &failure_); break;
  }
  if (!written) return false;
  *data_ = std::move(out);
  return true;
}
