// Reading a file's metadata: exiv2 set up once, and the conversions from exiv2 values to property values
// (rationals as reals, dates as text, keywords as arrays), an XMP place standing in for missing GPS tags.
#include "platform/imageio/ImageMetadata.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/imageio/ExifIndexFacts.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/JpegFile.h"
#include "platform/imageio/MetadataTables.h"

namespace ImageMetadata {
namespace detail {

// The XMP toolkit keeps global state: every parse and serialization holds this lock.
std::mutex gXmpMutex;
void xmpLock(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock) mutex->lock();
  else mutex->unlock();
}

void setUp() {
  static DispatchOnce once;
  dispatchOnce(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(xmpLock, &gXmpMutex);
    // Ended at exit, under the toolkit's lock, so that the namespaces a packet made it register
    // are freed (this library stays loaded until then).
    std::atexit([] {
      std::lock_guard<std::mutex> lock(gXmpMutex);
      Exiv2::XmpParser::terminate();
    });
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true);
#endif
  });
}

void fail(std::string* error, const std::string& message) {
  if (error) *error = message;
}

// An Ascii datum's text as exiv2 prints it, up to its first NUL. Its own value is read in place:
// printing it goes through a string stream, several times the cost of the whole conversion.
std::string asciiText(const Exiv2::Exifdatum& datum) {
  if (auto* ascii = dynamic_cast<const Exiv2::AsciiValue*>(&datum.value())) {
    const std::string& text = ascii->value_;
    return text.substr(0, text.find('\0'));
  }
  return datum.toString();
}

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The i-th rational of a datum as stored: an unsigned rational of 2^31 or more stays positive (a
// subject distance of 0xFFFFFFFF/1 is "infinity", not -1).
bool rationalAt(const Exiv2::Exifdatum& datum, long i, int64_t& numerator, int64_t& denominator) {
  if (auto* unsignedValue = dynamic_cast<const Exiv2::URationalValue*>(&datum.value())) {
    if (i < 0 || size_t(i) >= unsignedValue->value_.size()) return false;
    numerator = unsignedValue->value_[size_t(i)].first;
    denominator = unsignedValue->value_[size_t(i)].second;
  } else {
    Exiv2::Rational r = datum.toRational(i);
    numerator = r.first;
    denominator = r.second;
  }
  return denominator != 0;
}

double rationalValue(const Exiv2::Exifdatum& datum, long i, bool* ok) {
  int64_t numerator = 0, denominator = 1;
  *ok = rationalAt(datum, i, numerator, denominator);
  return *ok ? double(numerator) / double(denominator) : 0;
}

Value readExifValue(const Exiv2::Exifdatum& datum, Kind kind) {
  const long count = datum.count();
  if (count <= 0) return Value();
  switch (kind) {
    case Kind::Ascii: return ExifIndexFacts::shownText(asciiText(datum));
    case Kind::Comment: {
      if (auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&datum.value()))
        return ExifIndexFacts::shownText(comment->comment());
      return ExifIndexFacts::shownText(datum.toString());
    }
    case Kind::Byte:
    case Kind::Short:
    case Kind::Long:
    case Kind::Undefined1:
      if (count == 1) return Value(static_cast<int64_t>(datum.toLong(0)));
      [[fallthrough]];
    case Kind::ShortArray:
    case Kind::ByteArray:
    case Kind::UndefBytes: {
      Value::Array items;
      for (long i = 0; i < count; ++i) items.emplace_back(static_cast<int64_t>(datum.toLong(i)));
      return Value(std::move(items));
    }
    case Kind::Rational:
    case Kind::SRational:
      if (count == 1) {
        bool ok = false;
        double v = rationalValue(datum, 0, &ok);
        return ok ? Value(v) : Value();
      }
      [[fallthrough]];
    case Kind::RationalArray: {
      Value::Array items;
      for (long i = 0; i < count; ++i) {
        bool ok = false;
        double v = rationalValue(datum, i, &ok);
        if (ok) items.emplace_back(v);
      }
      return Value(std::move(items));
    }
    case Kind::Version: {
      std::string digits;
      for (long i = 0; i < count; ++i) {
        long c = datum.toLong(i);
        if (c >= '0' && c <= '9') digits += char(c);
      }
      return ExifIndexFacts::shownVersion(digits);
    }
    case Kind::GpsCoord: {
      std::pair<int64_t, int64_t> parts[3];
      size_t used = 0;
      for (long i = 0; i < count && i < 3; ++i, ++used)
        if (!rationalAt(datum, i, parts[i].first, parts[i].second)) parts[i] = {0, 0};  // undefined
      auto degrees = ExifIndexFacts::degreesFromRationals(parts, used);
      return degrees ? Value(*degrees) : Value();
    }
    case Kind::GpsTime: {
      double parts[3] = {0, 0, 0};
      for (long i = 0; i < count && i < 3; ++i) {
        bool ok = false;
        parts[i] = rationalValue(datum, i, &ok);
        if (!ok) parts[i] = 0;
      }
      return ExifIndexFacts::formatGpsTime(parts[0], parts[1], parts[2]);
    }
  }
  return Value();
}

// What a datum's tag is known by: for Exif and IPTC exiv2's own numbers (directory or record, and
// tag), read from the datum without making its key's text, which names the same numbers; for XMP
// the key's text.
uint64_t tagId(const Exiv2::ExifKey& key) { return uint64_t(key.ifdId()) << 16 | key.tag(); }
uint64_t tagId(const Exiv2::Exifdatum& datum) { return uint64_t(datum.ifdId()) << 16 | datum.tag(); }
uint64_t tagId(const Exiv2::IptcKey& key) { return uint64_t(key.record()) << 16 | key.tag(); }
uint64_t tagId(const Exiv2::Iptcdatum& datum) { return uint64_t(datum.record()) << 16 | datum.tag(); }
std::string tagId(const Exiv2::XmpKey& key) { return key.key(); }
std::string tagId(const Exiv2::Xmpdatum& datum) { return datum.key(); }

template <class Key> using TagIndex = std::unordered_map<decltype(tagId(std::declval<const Key&>())), size_t>;

// Each table's tags by exiv2's own key, made once: a file's data is then read in one pass instead
// of one search of it per tag. keyText gives a tag's key in the data read (nullopt: the tag is not
// looked for there); by default its own. Tags this exiv2 does not know are left out.
template <class Key, class Tag, class KeyText>
TagIndex<Key> indexByKey(const Tag* tags, size_t count, KeyText keyText) {
  TagIndex<Key> index;
  for (size_t i = 0; i < count; ++i) {
    std::optional<std::string> text = keyText(tags[i]);
    if (!text) continue;
    try {
      index.emplace(tagId(Key(*text)), i);
    } catch (const std::exception&) {}
  }
  return index;
}

template <class Key, class Tag> TagIndex<Key> indexByKey(const Tag* tags, size_t count) {
  return indexByKey<Key>(tags, count, [](const Tag& tag) { return std::optional<std::string>(tag.exivKey); });
}

// The first datum of each indexed tag, as a search by key finds it, gathered in one pass.
template <class Data, class Index> auto firstOfEachTag(const Data& data, const Index& index, size_t count) {
  std::vector<const std::remove_cvref_t<decltype(*data.begin())>*> found(count, nullptr);
  for (const auto& datum : data) {
    auto it = index.find(tagId(datum));
    if (it != index.end() && found[it->second] == nullptr) found[it->second] = &datum;
  }
  return found;
}

void readExif(const Exiv2::ExifData& exif, Value::Dictionary& properties) {
  static const auto index = indexByKey<Exiv2::ExifKey>(kExifTags, kExifTagCount);
  const auto found = firstOfEachTag(exif, index, kExifTagCount);
  Value::Dictionary tiff, exifDict, gps;
  for (size_t i = 0; i < kExifTagCount; ++i) {
    if (found[i] == nullptr) continue;
    const ExifTag& tag = kExifTags[i];
    Value value;
    try {
      value = readExifValue(*found[i], tag.kind);
    } catch (const std::exception&) {
      continue;  // a value this exiv2 cannot convert
    }
    if (value.isNull()) continue;
    std::string_view dictionary = tag.dictionary;
    if (dictionary == kCGImagePropertyTIFFDictionary) tiff.set(tag.key, std::move(value));
    else if (dictionary == kCGImagePropertyExifDictionary) exifDict.set(tag.key, std::move(value));
    else gps.set(tag.key, std::move(value));
  }
  if (const Value* orientation = tiff.find(kCGImagePropertyTIFFOrientation))
    properties.set(kCGImagePropertyOrientation, *orientation);
  if (!exifDict.empty()) properties.set(kCGImagePropertyExifDictionary, std::move(exifDict));
  if (!gps.empty()) properties.set(kCGImagePropertyGPSDictionary, std::move(gps));
  if (!tiff.empty()) properties.set(kCGImagePropertyTIFFDictionary, std::move(tiff));
}

// An XMP coordinate, "48,8.22924N" or "48,8,13.75N": its degrees (never negative) and its letter.
// The letter is taken off first: read as a number, "34.5E" would be an exponent.
bool parseXmpCoordinate(const std::string& text, double& degrees, char& ref) {
  if (text.size() < 2) return false;
  ref = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  if (std::string("NSEW").find(ref) == std::string::npos) return false;
  std::string numbers = text.substr(0, text.size() - 1);
  double parts[3] = {0, 0, 0};
  const char* p = numbers.c_str();
  int count = 0;
  while (count < 3) {
    char* end = nullptr;
    parts[count] = std::strtod(p, &end);
    if (end == p || parts[count] < 0) return false;
    ++count;
    if (*end == '\0') break;
    if (*end != ',') return false;
    p = end + 1;
  }
  if (count < 2) return false;
  degrees = parts[0] + parts[1] / 60 + parts[2] / 3600;
  return true;
}

// An XMP rational, "519/1", or a plain number.
bool parseXmpNumber(const std::string& text, double& value) {
  double n = 0, d = 1;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%lf/%lf%c", &n, &d, &tail) == 2) {
    if (d == 0) return false;
    value = n / d;
    return true;
  }
  return std::sscanf(text.c_str(), "%lf%c", &value, &tail) == 1;
}

// The place an XMP packet holds (exif:GPSLatitude and its kin) stands in for each GPS tag the Exif
// lacks, as the platform's image source merges them into {GPS}: a place kept only in XMP shows,
// and removing the place removes it from the XMP as well.
void readXmpGps(const Exiv2::XmpData& xmp, Value::Dictionary& properties) {
  if (xmp.empty()) return;
  const Value* existing = properties.find(kCGImagePropertyGPSDictionary);
  Value::Dictionary gps = existing && existing->isDictionary() ? existing->asDictionary() : Value::Dictionary();
  const size_t before = gps.size();
  // The GPS tags by the key of their XMP form ("Xmp.exif.GPSLatitude").
  static const auto index =
      indexByKey<Exiv2::XmpKey>(kExifTags, kExifTagCount, [](const ExifTag& tag) -> std::optional<std::string> {
        if (std::string(tag.dictionary) != kCGImagePropertyGPSDictionary) return std::nullopt;
        std::string name = tag.exivKey;
        return "Xmp.exif." + name.substr(name.rfind('.') + 1);
      });
  const auto found = firstOfEachTag(xmp, index, kExifTagCount);
  for (size_t i = 0; i < kExifTagCount; ++i) {
    const ExifTag& tag = kExifTags[i];
    if (found[i] == nullptr || gps.contains(tag.key)) continue;
    const std::string text = found[i]->toString();
    double number = 0;
    switch (tag.kind) {
      case Kind::GpsCoord: {
        char ref = 0;
        if (!parseXmpCoordinate(text, number, ref)) break;
        gps.set(tag.key, number);
        std::string refKey = std::string(tag.key) + "Ref";
        if (!gps.contains(refKey)) gps.set(refKey, std::string(1, ref));
        break;
      }
      case Kind::Rational:
      case Kind::SRational:
        if (parseXmpNumber(text, number)) gps.set(tag.key, number);
        break;
      case Kind::Byte:
      case Kind::Short:
        if (parseXmpNumber(text, number)) gps.set(tag.key, static_cast<int64_t>(number));
        break;
      case Kind::Ascii:
      case Kind::Comment:
        if (!text.empty()) gps.set(tag.key, ExifIndexFacts::shownText(text));
        break;
      case Kind::ByteArray: {  // the version, "2.2.0.0"
        int v[4] = {0, 0, 0, 0};
        int n = std::sscanf(text.c_str(), "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
        Value::Array parts;
        for (int k = 0; k < n; ++k) parts.emplace_back(static_cast<int64_t>(v[k]));
        if (!parts.empty()) gps.set(tag.key, Value(std::move(parts)));
        break;
      }
      default: break;  // the time stamp: XMP joins it with the date
    }
  }
  if (gps.size() != before) properties.set(kCGImagePropertyGPSDictionary, std::move(gps));
}

void readIptc(const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp, Value::Dictionary& properties) {
  Value::Dictionary dict;
  if (const Value* existing = properties.find(kCGImagePropertyIPTCDictionary)) dict = existing->asDictionary();
  static const auto index = indexByKey<Exiv2::IptcKey>(kIptcTags, kIptcTagCount);
  // Each tag's data in file order, gathered in one pass.
  std::vector<std::vector<const Exiv2::Iptcdatum*>> found(kIptcTagCount);
  for (const auto& datum : iptc) {
    auto it = index.find(tagId(datum));
    if (it != index.end()) found[it->second].push_back(&datum);
  }
  for (size_t i = 0; i < kIptcTagCount; ++i) {
    const IptcTag& tag = kIptcTags[i];
    Value::Array items;
    for (const Exiv2::Iptcdatum* each : found[i]) {
      const Exiv2::Iptcdatum& datum = *each;
      std::string text;
      if (tag.kind == IptcKind::Date) {
        if (auto* date = dynamic_cast<const Exiv2::DateValue*>(&datum.value())) {
          char buffer[32];
          const auto& d = date->getDate();
          std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", d.year, d.month, d.day);
          text = buffer;
        } else {
          text = datum.toString();
        }
      } else if (tag.kind == IptcKind::Time) {
        if (auto* time = dynamic_cast<const Exiv2::TimeValue*>(&datum.value())) {
          char buffer[32];
          const auto& t = time->getTime();
          bool negative = t.tzHour < 0 || t.tzMinute < 0;
          std::snprintf(buffer, sizeof buffer, "%02d%02d%02d%c%02d%02d", t.hour, t.minute, t.second,
                        negative ? '-' : '+', std::abs(t.tzHour), std::abs(t.tzMinute));
          text = buffer;
        } else {
          text = datum.toString();
        }
      } else {
        text = ExifIndexFacts::shownText(datum.toString());
      }
      items.emplace_back(std::move(text));
    }
    if (items.empty()) continue;
    if (tag.kind == IptcKind::Repeated) dict.set(tag.key, Value(std::move(items)));
    else if (items.size() == 1) dict.set(tag.key, items[0]);
    else dict.set(tag.key, Value(std::move(items)));
  }
  auto artwork = std::find_if(xmp.begin(), xmp.end(), [](const Exiv2::Xmpdatum& datum) {
    const std::string key = datum.key();
    const std::string field = std::string(":") + kArtworkField;
    return key.rfind(kArtworkItem, 0) == 0 && key.size() > field.size() &&
           key.compare(key.size() - field.size(), field.size(), field) == 0 &&
           key.find('/', std::strlen(kArtworkItem)) == std::string::npos;
  });
  if (artwork != xmp.end()) {
    std::string text;
    if (auto* langAlt = dynamic_cast<const Exiv2::LangAltValue*>(&artwork->value()))
      text = langAlt->toString("x-default");
    else text = artwork->toString();
    dict.set(kCGImagePropertyIPTCExtArtworkContentDescription, text);
  }
  auto rating = xmp.findKey(Exiv2::XmpKey(kRating));
  if (rating != xmp.end()) dict.set(kCGImagePropertyIPTCStarRating, Value(static_cast<int64_t>(rating->toLong())));
  if (!dict.empty()) properties.set(kCGImagePropertyIPTCDictionary, std::move(dict));
}

// A copy of a JPEG's head (its start through its first scan header) without its XMP packets when
// none of them holds a value the properties take from XMP: a GPS tag, the artwork's description or
// the rating (readXmpGps, readIptc). Every such value's XMP name holds its own letters as they
// stand ("exif:GPSLatitude", "xmp:Rating", "Iptc4xmpExt:ArtworkOrObject"), which XML writes
// without escapes; a packet in UTF-16 or UTF-32 (zero bytes between the letters) is kept whole.
// Parsing the packet is the larger part of reading a small photo's metadata, and the toolkit's
// lock lets one thread parse at a time. Nullopt when there is nothing to leave out or the
// segments before the scan are not plain.
std::optional<Data> headWithoutUnreadXmp(const Data& jpeg) {
  static constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its ending zero
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::vector<std::pair<size_t, size_t>> packets;  // each XMP segment's start and end
  size_t at = 2;
  for (;;) {
    if (at + 4 > jpeg.size() || jpeg[at] != 0xFF || jpeg[at + 1] == 0xFF) return std::nullopt;
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return std::nullopt;  // no length
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    const size_t end = at + 2 + length;
    if (marker == 0xDA) {
      at = end;
      break;
    }
    if (marker == 0xE1 && length - 2 >= sizeof kXmpId && std::memcmp(&jpeg[at + 4], kXmpId, sizeof kXmpId) == 0) {
      std::string_view packet(reinterpret_cast<const char*>(&jpeg[at + 4 + sizeof kXmpId]),
                              end - (at + 4 + sizeof kXmpId));
      if (!ExifIndexFacts::xmpPacketUnread(packet)) return std::nullopt;
      packets.emplace_back(at, end);
    }
    at = end;
  }
  if (packets.empty()) return std::nullopt;
  Data head;
  head.reserve(at);
  size_t from = 0;
  for (const auto& [start, end] : packets) {
    head.insert(head.end(), jpeg.begin() + long(from), jpeg.begin() + long(start));
    from = end;
  }
  head.insert(head.end(), jpeg.begin() + long(from), jpeg.begin() + long(at));
  return head;
}

}  // namespace detail

struct Reading {
  std::unique_ptr<Exiv2::Image> image;  // its metadata read
};

bool blocksOfReading(const Reading& reading, Blocks& blocks, std::string* error) {
  detail::setUp();
  blocks = Blocks();
  try {
    Exiv2::Image& image = *reading.image;  // exiv2's getters are not const
    if (!image.exifData().empty()) {
      // The file's own structure less what belongs to its pixels (strips, tiles, sample layout).
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, image.byteOrder() == Exiv2::bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian,
                                image.exifData());
      blocks.exif.assign(blob.begin(), blob.end());
    }
    if (!image.iptcData().empty()) {
      Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image.iptcData());
      blocks.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
    }
    blocks.xmp = image.xmpPacket();
    if (image.iccProfileDefined()) {
      const Exiv2::DataBuf* icc = image.iccProfile();
      blocks.colorProfile.assign(icc->pData_, icc->pData_ + icc->size_);
    }
    return true;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("reading the source's metadata: ") + e.what());
    return false;
  }
}

bool readFile(const Data& file, Value::Dictionary& properties, int* pixelWidth, int* pixelHeight, std::string* error,
              std::shared_ptr<const Reading>* reading) {
  detail::setUp();
  if (pixelWidth) *pixelWidth = 0;
  if (pixelHeight) *pixelHeight = 0;
  try {
    // A JPEG's maker note gives no property: unless the reading is kept (a rewrite takes the blocks
    // it holds), its copy without one is read.
    std::optional<Data> lighter;
    if (!reading) {
      lighter = ExifIndexFacts::headWithoutMakerNote(file);
      if (auto slimmer = detail::headWithoutUnreadXmp(lighter ? *lighter : file)) lighter = std::move(slimmer);
    }
    const Data* read = lighter ? &*lighter : &file;
    // An Exif block over several segments is read joined: the toolkit reads one segment's, so it is
    // given the file without them and the joined block is decoded on its own.
    std::optional<JpegFile::SplitExif> split = JpegFile::splitExifOf(*read);
    Data withoutExif;
    if (split) {
      size_t from = 0;
      for (const auto& [start, end] : split->segments) {
        withoutExif.insert(withoutExif.end(), read->begin() + long(from), read->begin() + long(start));
        from = end;
      }
      withoutExif.insert(withoutExif.end(), read->begin() + long(from), read->end());
      read = &withoutExif;
    }
    auto image = Exiv2::ImageFactory::open(read->data(), static_cast<long>(read->size()));
    if (!image.get()) {
      detail::fail(error, "unknown image format");
      return false;
    }
    image->readMetadata();
    if (split) {
      Exiv2::ExifData& exif = image->exifData();
      image->setByteOrder(
          Exiv2::ExifParser::decode(exif, split->block.data(), static_cast<uint32_t>(split->block.size())));
    }
    if (pixelWidth) *pixelWidth = image->pixelWidth();
    if (pixelHeight) *pixelHeight = image->pixelHeight();
    detail::readExif(image->exifData(), properties);
    detail::readXmpGps(image->xmpData(), properties);
    detail::readIptc(image->iptcData(), image->xmpData(), properties);
    if (reading) {
      auto kept = std::make_shared<Reading>();
      kept->image.reset(image.release());
      *reading = std::move(kept);
    }
    return true;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("image metadata: ") + e.what());
    return false;
  }
}

bool readExifBlock(const Data& block, Value::Dictionary& properties, std::string* error) {
  detail::setUp();
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, block.data(), static_cast<uint32_t>(block.size()));
    detail::readExif(exif, properties);
    return true;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("Exif block: ") + e.what());
    return false;
  }
}

bool readXmpPacket(const std::string& packet, Value::Dictionary& properties, std::string* error) {
  detail::setUp();
  try {
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, packet) != 0) {
      detail::fail(error, "unreadable XMP packet");
      return false;
    }
    detail::readXmpGps(xmp, properties);
    // Containers without IPTC blocks keep the IPTC values in their XMP.
    Exiv2::IptcData iptc;
    Exiv2::copyXmpToIptc(xmp, iptc);
    detail::readIptc(iptc, xmp, properties);
    return true;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("XMP packet: ") + e.what());
    return false;
  }
}

}  // namespace ImageMetadata
