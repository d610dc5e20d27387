// Image sources: type recognition, the property dictionaries of JPEG, PNG, TIFF and HEIF files, and pixels.
#include "platform/imageio/CGImageSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <span>
#include <unistd.h>
#include <vector>

#include "platform/dispatch/WorkAhead.h"
#include "platform/foundation/FileManager.h"
#include "platform/imageio/CodecSupport.h"
#include "platform/imageio/ExifIndexFacts.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImagePlaces.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/JpegFile.h"
#include "platform/imageio/PngFile.h"

namespace {

// Moves the top-level keys first, in a fixed order, then the sub-dictionaries (moved, not copied).
Value::Dictionary ordered(Value::Dictionary top, Value::Dictionary&& rest) {
  for (auto& [key, value] : rest) top.set(key, std::move(value));
  return top;
}

// A JPEG's properties from its frame and JFIF facts and its metadata. No reading is kept: a JPEG's
// rewrite takes its blocks from the file's segments.
Value::Dictionary jpegProperties(const Data& data, const ImageCodec::JpegInfo& info) {
  Value::Dictionary metadata;
  // A plain head is read here, sparing the process the image metadata library.
  if (!ExifIndexFacts::readJpegMetadata(data, metadata)) {
    std::string metadataError;
    ImageMetadata::readFile(data, metadata, nullptr, nullptr, &metadataError);  // metadata is optional
  }
  Value::Dictionary top;
  top.set(kCGImagePropertyColorModel, info.components == 1   ? kCGImagePropertyColorModelGray
                                      : info.components == 4 ? kCGImagePropertyColorModelCMYK
                                                             : kCGImagePropertyColorModelRGB);
  top.set(kCGImagePropertyDepth, 8);
  int dpiX = 72, dpiY = 72;
  if (info.hasJfif && info.densityUnit == 1 && info.xDensity > 0 && info.yDensity > 0) {
    dpiX = info.xDensity;
    dpiY = info.yDensity;
  } else if (info.hasJfif && info.densityUnit == 2 && info.xDensity > 0 && info.yDensity > 0) {
    dpiX = static_cast<int>(std::lround(info.xDensity * 2.54));
    dpiY = static_cast<int>(std::lround(info.yDensity * 2.54));
  } else if (const Value* tiff = metadata.find(kCGImagePropertyTIFFDictionary)) {
    const Value& x = (*tiff)[kCGImagePropertyTIFFXResolution];
    const Value& y = (*tiff)[kCGImagePropertyTIFFYResolution];
    if (x.isNumber() && y.isNumber() && x.doubleValue() > 0 && y.doubleValue() > 0) {
      dpiX = static_cast<int>(std::lround(x.doubleValue()));
      dpiY = static_cast<int>(std::lround(y.doubleValue()));
    }
  }
  top.set(kCGImagePropertyDPIHeight, dpiY);
  top.set(kCGImagePropertyDPIWidth, dpiX);
  if (const Value* orientation = metadata.find(kCGImagePropertyOrientation))
    top.set(kCGImagePropertyOrientation, *orientation);
  top.set(kCGImagePropertyPixelHeight, info.height);
  top.set(kCGImagePropertyPixelWidth, info.width);
  metadata.remove(kCGImagePropertyOrientation);
  if (info.hasJfif) {
    Value::Dictionary jfif;
    jfif.set(kCGImagePropertyJFIFDensityUnit, info.densityUnit);
    jfif.set(kCGImagePropertyJFIFIsProgressive, info.progressive);
    jfif.set(kCGImagePropertyJFIFVersion, Value::array({info.jfifMajor, 0, info.jfifMinor}));
    jfif.set(kCGImagePropertyJFIFXDensity, info.xDensity);
    jfif.set(kCGImagePropertyJFIFYDensity, info.yDensity);
    metadata.set(kCGImagePropertyJFIFDictionary, std::move(jfif));
  }
  return ordered(std::move(top), std::move(metadata));
}

bool readPng(const Data& data, Value::Dictionary& properties, std::string* error) {
  ImageCodec::PngInfo info;
  if (!ImageCodec::readPngInfo(data, info, error)) return false;
  Value::Dictionary metadata;
  std::string ignored;
  if (!info.exif.empty()) ImageMetadata::readExifBlock(info.exif, metadata, &ignored);
  if (!info.xmp.empty()) ImageMetadata::readXmpPacket(info.xmp, metadata, &ignored);
  Value::Dictionary top;
  bool gray = info.colorType == 0 || info.colorType == 4;
  top.set(kCGImagePropertyColorModel, gray ? kCGImagePropertyColorModelGray : kCGImagePropertyColorModelRGB);
  top.set(kCGImagePropertyDepth, info.bitDepth);
  if (info.hasPhys && info.physUnit == 1) {
    top.set(kCGImagePropertyDPIHeight, static_cast<int64_t>(std::lround(info.ppmY * 0.0254)));
    top.set(kCGImagePropertyDPIWidth, static_cast<int64_t>(std::lround(info.ppmX * 0.0254)));
  }
  top.set(kCGImagePropertyHasAlpha, info.colorType == 4 || info.colorType == 6 || info.hasTransparency);
  if (const Value* orientation = metadata.find(kCGImagePropertyOrientation))
    top.set(kCGImagePropertyOrientation, *orientation);
  top.set(kCGImagePropertyPixelHeight, static_cast<int64_t>(info.height));
  top.set(kCGImagePropertyPixelWidth, static_cast<int64_t>(info.width));
  metadata.remove(kCGImagePropertyOrientation);

  Value::Dictionary png;
  if (info.hasGamma) png.set(kCGImagePropertyPNGGamma, info.gamma);
  png.set(kCGImagePropertyPNGInterlaceType, info.interlace);
  if (info.hasPhys) {
    png.set(kCGImagePropertyPNGXPixelsPerMeter, static_cast<int64_t>(info.ppmX));
    png.set(kCGImagePropertyPNGYPixelsPerMeter, static_cast<int64_t>(info.ppmY));
  }
  if (info.hasSrgb) png.set(kCGImagePropertyPNGsRGBIntent, info.srgbIntent);
  for (const auto& [keyword, text] : info.texts)
    if (const char* key = ImageCodec::pngPropertyKeyForKeyword(keyword)) png.set(key, text);
  metadata.set(kCGImagePropertyPNGDictionary, std::move(png));
  properties = ordered(std::move(top), std::move(metadata));
  return true;
}

// A HEIF image's properties from what its boxes say of its primary image.
void heifProperties(const ImageCodec::HeifInfo& info, Value::Dictionary& properties) {
  Value::Dictionary metadata;
  std::string ignored;
  if (!info.exif.empty()) ImageMetadata::readExifBlock(info.exif, metadata, &ignored);
  if (!info.xmp.empty()) ImageMetadata::readXmpPacket(info.xmp, metadata, &ignored);
  Value::Dictionary top;
  top.set(kCGImagePropertyColorModel, kCGImagePropertyColorModelRGB);
  top.set(kCGImagePropertyDepth, 8);
  top.set(kCGImagePropertyHasAlpha, info.hasAlpha);
  // A stored rotation or mirroring is applied by decoding: the pixels delivered need no turning.
  if (const Value* orientation = metadata.find(kCGImagePropertyOrientation))
    top.set(kCGImagePropertyOrientation, info.transformed ? Value(1) : *orientation);
  top.set(kCGImagePropertyPixelHeight, info.height);
  top.set(kCGImagePropertyPixelWidth, info.width);
  metadata.remove(kCGImagePropertyOrientation);
  properties = ordered(std::move(top), std::move(metadata));
}

bool readHeif(std::span<const uint8_t> data, Value::Dictionary& properties, std::string* error) {
  ImageCodec::HeifInfo info;
  if (!ImageCodec::readHeifInfo(data, info, error)) return false;
  heifProperties(info, properties);
  return true;
}

// TIFF: what exiv2 reads.
bool readOther(const Data& data, Value::Dictionary& properties, std::string* error,
               std::shared_ptr<const ImageMetadata::Reading>* reading) {
  Value::Dictionary metadata;
  int width = 0, height = 0;
  if (!ImageMetadata::readFile(data, metadata, &width, &height, error, reading)) return false;
  Value::Dictionary top;
  if (const Value* orientation = metadata.find(kCGImagePropertyOrientation))
    top.set(kCGImagePropertyOrientation, *orientation);
  if (width > 0 && height > 0) {
    top.set(kCGImagePropertyPixelHeight, height);
    top.set(kCGImagePropertyPixelWidth, width);
  }
  metadata.remove(kCGImagePropertyOrientation);
  properties = ordered(std::move(top), std::move(metadata));
  return true;
}

}  // namespace

CGImageSource::CGImageSource(Data data) : data_(std::move(data)), byteSize_(data_->size()) {
  readProperties(*data_, true);
}

CGImageSource::~CGImageSource() {
  // A reading not begun is dropped, one under way waited for: it uses this source unheld.
  if (metadataRead_) metadataRead_->dropOrWait();
}

void CGImageSource::readMetadata() const {
  try {
    properties_ = jpegProperties(*data_, *jpegInfo_);
  } catch (const std::exception&) {
    properties_.clear();  // (out of memory) the metadata is optional
  }
}

void CGImageSource::readProperties(const Data& bytes, bool metadataLater) {
  type_ = ImageCodec::typeOfData(bytes.data(), bytes.size());
  if (type_.empty()) {
    status_ = Status::UnknownType;
    failure_ = "the data is no image of a known type";
    return;
  }
  bool ok = false;
  if (type_ == "public.jpeg") {
    auto info = std::make_unique<ImageCodec::JpegInfo>();
    ok = ImageCodec::readJpegInfo(bytes, *info, &failure_);
    if (ok && metadataLater) jpegInfo_ = std::move(info);  // read by the first to ask (made)
    else if (ok) properties_ = jpegProperties(bytes, *info);
  } else if (type_ == "public.png") ok = readPng(bytes, properties_, &failure_);
  else if (type_ == "public.heic") ok = readHeif(bytes, properties_, &failure_);
  else ok = readOther(bytes, properties_, &failure_, &reading_);
  status_ = ok ? Status::Complete : Status::InvalidData;
  if (ok) failure_.clear();
}

int64_t CGImageSource::pixelBudget() { return ImageCodec::pixelBudget(); }
void CGImageSource::setPixelBudget(int64_t pixels) { ImageCodec::setPixelBudget(pixels); }

namespace {
// The source last made on this thread, for as long as someone holds it. A source never changes once
// made, so one asked for again with the same bytes while the first is held is that one: reading a
// photo's type and orientation and then rewriting it reads its metadata once, not twice.
thread_local std::weak_ptr<CGImageSource> tLastSource;

// Whether the bytes are that source's: its own (as dataOptional() hands them out) or equal ones.
bool holds(const CGImageSource& source, const Data& data) {
  const Data& own = source.data();
  return &own == &data || own == data;
}
}  // namespace

std::shared_ptr<CGImageSource> CGImageSource::createWithData(const Data& data) {
  if (auto last = tLastSource.lock(); last && holds(*last, data)) return last;
  return made(Data(data));
}

std::shared_ptr<CGImageSource> CGImageSource::createWithData(Data&& data) {
  if (auto last = tLastSource.lock(); last && holds(*last, data)) return last;
  return made(std::move(data));
}

std::shared_ptr<CGImageSource> CGImageSource::made(Data data) {
  std::shared_ptr<CGImageSource> source(new CGImageSource(std::move(data)));
  // A JPEG's metadata is read by the first caller that asks for it, once: a caller that needs only
  // the picture never reads it. (Read ahead on a worker, it cost more processor time in handing it
  // over than the reading itself.) The source's end drops a reading never asked for.
  if (source->jpegInfo_)
    source->metadataRead_ = std::make_shared<WorkAhead>([reader = source.get()] { reader->readMetadata(); });
  tLastSource = source;
  return source;
}

namespace {

// Reads at least the first `end` bytes of the file (of `size`) into head, which holds the first
// head.size() bytes; a few KiB more at a time, so that small segments come in one read.
bool readUpTo(int fd, Data& head, size_t end, uint64_t size) {
  constexpr size_t kStep = 4096;
  size_t have = head.size();
  if (end <= have) return true;
  if (end > size) return false;
  size_t target = size_t(std::min<uint64_t>(size, std::max(end, have + kStep)));
  head.resize(target);
  long long n = ImageCodec::detail::readAtLeast(fd, have, head.data() + have, end - have, target - have);
  if (n < 0) return false;
  head.resize(have + size_t(n));
  return true;
}

// The bytes of a JPEG file from its start through the header of its first scan: every segment the
// properties are read from (JFIF, Exif, XMP, IPTC, ICC, the frame header). A few stray bytes between
// two segments (a segment whose length is off by some bytes) are passed over to the next marker, as
// the decoder and the metadata reader pass over them. Empty when the file is no JPEG or its segments
// do not lead to a scan; the whole file is read then. upTo(head, end) makes head hold at least the
// file's first `end` bytes (of `size`), false when it cannot.
template <class UpTo> Data jpegHeadOf(uint64_t size, UpTo&& upTo) {
  constexpr size_t kLargestStray = 64;  // beyond that the file is read whole
  Data head;
  if (size < 4 || !upTo(head, 4) || head[0] != 0xFF || head[1] != 0xD8) return {};
  size_t at = 2;
  for (;;) {
    if (!upTo(head, at + 4)) return {};
    for (size_t stray = 0; head[at] != 0xFF; ++stray, ++at)
      if (stray == kLargestStray || !upTo(head, at + 5)) return {};
    uint8_t marker = head[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
      return {};
    size_t length = size_t(head[at + 2]) << 8 | head[at + 3];
    if (length < 2 || at + 2 + length > size) return {};
    at += 2 + length;
    if (marker == 0xDA) {
      if (!upTo(head, at)) return {};
      head.resize(at);
      return head;
    }
  }
}

Data jpegHead(int fd, uint64_t size) {
  return jpegHeadOf(size, [fd, size](Data& head, size_t end) { return readUpTo(fd, head, end, size); });
}

// The same head of a file whose bytes are in memory.
Data jpegHead(const Data& bytes) {
  return jpegHeadOf(bytes.size(), [&bytes](Data& head, size_t end) {
    if (end > bytes.size()) return false;
    // Only the bytes it lacks: a head of many small segments is asked for once per segment.
    if (head.size() < end)
      head.insert(head.end(), bytes.begin() + std::ptrdiff_t(head.size()), bytes.begin() + std::ptrdiff_t(end));
    return true;
  });
}

// A JPEG head (as jpegHead reads it) without its XMP packets (APP1 segments in Adobe's namespace)
// and Photoshop resources, where IPTC lives (APP13). A packet that holds a place stays: a place kept
// only in XMP is read into {GPS}.
Data withoutXmpAndIptc(const Data& head) {
  static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";
  static constexpr char kPlace[] = "GPSLatitude";
  Data out(head.begin(), head.begin() + 2);
  out.reserve(head.size());
  size_t at = 2;
  while (at + 4 <= head.size()) {
    if (head[at + 1] == 0xFF) {  // fill byte
      out.push_back(head[at++]);
      continue;
    }
    size_t end = std::min(head.size(), at + 2 + (size_t(head[at + 2]) << 8 | head[at + 3]));
    bool xmp = head[at + 1] == 0xE1 && end - at - 4 >= sizeof kXmp &&
               std::memcmp(head.data() + at + 4, kXmp, sizeof kXmp) == 0 &&
               !memmem(head.data() + at, end - at, kPlace, sizeof kPlace - 1);
    if (!xmp && head[at + 1] != 0xED) out.insert(out.end(), head.begin() + long(at), head.begin() + long(end));
    at = end;
  }
  return out;
}

}  // namespace

// A HEIF file's properties from its 'meta' box and the metadata items it names, which lie in a few
// KiB of a file of megabytes. A file whose boxes that reading does not follow is read by the library
// from a buffer that lives only for the reading and is never zeroed first: the library copies the
// data of every item (every tile of the picture), and a listing that kept each file's bytes in a
// zero-filled copy spent more on that copy than on the reading itself. The bytes are read again when
// someone asks for them (data()). nullptr when the file is no HEIF file or cannot be read.
std::shared_ptr<CGImageSource> CGImageSource::heifFromFile(int fd, const std::string& path, uint64_t size) {
  uint8_t brand[12];
  if (size < sizeof brand || size > (uint64_t(1) << 32) || !ImageCodec::detail::readAt(fd, 0, brand, sizeof brand) ||
      ImageCodec::typeOfData(brand, sizeof brand) != "public.heic")
    return nullptr;
  if (ImageCodec::HeifInfo info; ImageCodec::readHeifInfoFromFile(fd, size, info)) {
    std::shared_ptr<CGImageSource> source(new CGImageSource());
    source->path_ = path;
    source->byteSize_ = size;
    source->type_ = "public.heic";
    heifProperties(info, source->properties_);
    source->status_ = Status::Complete;
    return source;
  }
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(size)]);
  if (!bytes) return nullptr;
  if (!ImageCodec::detail::readAt(fd, 0, bytes.get(), size_t(size))) return nullptr;  // shortened meanwhile
  std::shared_ptr<CGImageSource> source(new CGImageSource());
  source->path_ = path;
  source->byteSize_ = size;
  source->type_ = "public.heic";
  bool ok = readHeif(std::span<const uint8_t>(bytes.get(), size_t(size)), source->properties_, &source->failure_);
  source->status_ = ok ? Status::Complete : Status::InvalidData;
  if (ok) source->failure_.clear();
  return source;
}

std::shared_ptr<CGImageSource> CGImageSource::createWithPath(const std::string& path, bool exifOnly) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  Data head = jpegHead(fd, uint64_t(st.st_size));
  if (head.empty()) {
    if (auto heif = heifFromFile(fd, path, uint64_t(st.st_size))) {
      ::close(fd);
      return heif;
    }
  }
  ::close(fd);
  if (head.empty()) {
    // Read in large blocks into a buffer of the file's size, not byte by byte through a stream.
    std::optional<Data> data = FileManager::readData(path);
    if (!data) return nullptr;
    return createWithData(std::move(*data));
  }
  return fromJpegHead(path, uint64_t(st.st_size), head, exifOnly);
}

std::shared_ptr<CGImageSource> CGImageSource::createWithFileBytes(const std::string& path, const Data& bytes,
                                                                  bool exifOnly) {
  Data head = jpegHead(bytes);
  if (head.empty()) return createWithPath(path, exifOnly);
  return fromJpegHead(path, bytes.size(), head, exifOnly);
}

std::shared_ptr<CGImageSource> CGImageSource::fromJpegHead(const std::string& path, uint64_t byteSize, const Data& head,
                                                           bool exifOnly) {
  std::shared_ptr<CGImageSource> source(new CGImageSource());
  source->path_ = path;
  source->byteSize_ = byteSize;
  if (exifOnly && ExifIndexFacts::readJpegHead(head, source->properties_)) {
    source->type_ = "public.jpeg";
    source->status_ = Status::Complete;
    return source;
  }
  source->readProperties(exifOnly ? withoutXmpAndIptc(head) : head);
  return source;
}

std::shared_ptr<CGImageSource> CGImageSource::createWithKnownProperties(const std::string& path, uint64_t byteSize,
                                                                        std::string type,
                                                                        Value::Dictionary properties) {
  std::shared_ptr<CGImageSource> source(new CGImageSource());
  source->path_ = path;
  source->byteSize_ = byteSize;
  source->type_ = std::move(type);
  source->properties_ = std::move(properties);
  source->status_ = Status::Complete;
  return source;
}

const Data& CGImageSource::data() const {
  if (!path_.empty()) std::call_once(dataRead_, [this] { data_ = FileManager::readData(path_).value_or(Data()); });
  return *data_;
}

const std::optional<Data>& CGImageSource::dataOptional() const {
  data();
  return data_;
}

const Value::Dictionary& CGImageSource::properties() const {
  if (metadataRead_) metadataRead_->runOrWait();
  return properties_;
}

std::optional<Value::Dictionary> CGImageSource::copyPropertiesAtIndex(size_t index) const {
  if (index >= count()) return std::nullopt;
  return properties();
}

std::pair<size_t, size_t> CGImageSource::pixelSize() const {
  if (jpegInfo_) return {size_t(std::max(0, jpegInfo_->width)), size_t(std::max(0, jpegInfo_->height))};
  auto side = [&](const char* key) { return size_t(std::max<int64_t>(0, properties_[key].integerValue())); };
  return {side(kCGImagePropertyPixelWidth), side(kCGImagePropertyPixelHeight)};
}

int CGImageSource::orientation() const {
  if (count() == 0) return 1;
  // A plain Exif gives the orientation the whole reading gives, and the rest of the metadata can
  // wait until it is asked for.
  std::optional<int64_t> plain;
  if (metadataRead_ && !metadataRead_->done()) plain = ExifIndexFacts::readJpegOrientation(*data_);
  int64_t o = plain ? *plain : properties()[kCGImagePropertyOrientation].integerValue();
  return o >= 1 && o <= 8 ? static_cast<int>(o) : 1;
}

CGImageMetadataRef CGImageSource::copyMetadataAtIndex(size_t index) const {
  if (index >= count()) return nullptr;
  return CGImageMetadata::createWithData(
      std::shared_ptr<const Data>(shared_from_this(), &data()),  // no copy of the file
      std::shared_ptr<const Value::Dictionary>(shared_from_this(), &properties()), reading_);
}

std::optional<CGImageSource::Places> CGImageSource::copyPlaces(const CGImageSource* original) const {
  ImagePlaces::List list, before;
  std::string ignored;
  if (count() == 0 || !ImagePlaces::listOf(data(), type_, list, &ignored)) return std::nullopt;
  const bool compared = original && ImagePlaces::listOf(original->data(), original->type_, before, &ignored);
  // The original's places in order (by kind, size, then bytes; a TIFF's pages share one file), sorted
  // when first asked for, so that a file of many blocks is not compared block by block.
  auto order = [](const ImagePlaces::Place* a, const ImagePlaces::Place* b) {
    if (a->kind != b->kind) return a->kind < b->kind;
    const Data &x = a->data(), &y = b->data();
    if (x.size() != y.size()) return x.size() < y.size();
    return &x != &y && !x.empty() && std::memcmp(x.data(), y.data(), x.size()) < 0;
  };
  std::vector<const ImagePlaces::Place*> sorted;
  auto asBefore = [&](const ImagePlaces::Place& place) {
    if (!compared) return false;
    if (sorted.empty()) {
      for (const ImagePlaces::Place& p : before.places) sorted.push_back(&p);
      std::sort(sorted.begin(), sorted.end(), order);
    }
    return std::binary_search(sorted.begin(), sorted.end(), &place, order);
  };
  Places places;
  for (const ImagePlaces::Place& place : list.places) {
    switch (ImagePlaces::locationIn(place)) {
      case ImagePlaces::Location::held: places.holding.push_back(place.where); break;
      case ImagePlaces::Location::unknown:
        (asBefore(place) ? places.unreadableAsBefore : places.unreadable).push_back(place.where);
        break;
      case ImagePlaces::Location::none: break;
    }
  }
  for (const std::string& where : list.unreadable) {
    const bool same =
        compared && std::find(before.unreadable.begin(), before.unreadable.end(), where) != before.unreadable.end();
    (same ? places.unreadableAsBefore : places.unreadable).push_back(where);
  }
  return places;
}

CGImageRef CGImageSource::createImageAtIndex(size_t index, Error* error) const {
  if (index >= count()) {
    setError(error, Error::withDescription(kCGImageSourceErrorDomain, 1,
                                           failure_.empty() ? "no image at that index" : failure_));
    return nullptr;
  }
  std::string reason;
  CGImageRef image = CGImageDecode(data(), type_, &reason);
  if (!image) setError(error, Error::withDescription(kCGImageSourceErrorDomain, 2, reason));
  return image;
}

CGImageRef CGImageSource::createImageCoveringSize(size_t index, size_t minWidth, size_t minHeight, Error* error) const {
  if (type_ != "public.jpeg" || index >= count()) return createImageAtIndex(index, error);
  Bitmap bitmap;
  std::string reason;
  auto side = [](size_t n) { return int(std::min<size_t>(n, INT_MAX)); };
  if (!ImageCodec::decodeJpegCovering(data(), side(minWidth), side(minHeight), bitmap, &reason)) {
    setError(error, Error::withDescription(kCGImageSourceErrorDomain, 2, reason));
    return nullptr;
  }
  return CGImage::create(size_t(bitmap.width), size_t(bitmap.height), std::move(bitmap.rgba));
}

std::pair<size_t, size_t> CGImageSource::decodedSizeCovering(const std::string& type, size_t width, size_t height,
                                                             size_t minWidth, size_t minHeight) {
  if (type != "public.jpeg" || width > INT_MAX || height > INT_MAX) return {width, height};
  auto side = [](size_t n) { return int(std::min<size_t>(n, INT_MAX)); };
  auto [w, h] = ImageCodec::jpegSizeCovering(int(width), int(height), side(minWidth), side(minHeight));
  return {size_t(w), size_t(h)};
}

CGImageRef CGImageDecode(const Data& data, const std::string& type, std::string* reason) {
  Bitmap bitmap;
  bool ok = false;
  if (type == "public.jpeg") ok = ImageCodec::decodeJpeg(data, bitmap, reason);
  else if (type == "public.png") ok = ImageCodec::decodePng(data, bitmap, reason);
  else if (type == "public.tiff") ok = ImageCodec::decodeTiff(data, bitmap, reason);
  else if (type == "public.heic") ok = ImageCodec::decodeHeif(data, bitmap, reason);
  else if (reason) *reason = "no pixel decoder for " + (type.empty() ? std::string("this data") : type);
  if (!ok) return nullptr;
  return CGImage::create(static_cast<size_t>(bitmap.width), static_cast<size_t>(bitmap.height), std::move(bitmap.rgba));
}
