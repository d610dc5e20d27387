// Reading the few Exif facts an index needs straight from a JPEG's Exif segment. Only what the full
// reading (exiv2 through ImageMetadata) would read the same way is answered here; anything else is
// handed back to it.
#include "platform/imageio/ExifIndexFacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataTagTables.h"
#include "platform/imageio/TiffEdit.h"

namespace {

enum : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kUndefined = 7,
  kSRational = 10,
  kIfd = 13
};

// Bytes per value of a TIFF field type; 0 for a type TIFF does not define.
size_t typeSize(uint16_t type) { return type >= kByte && type <= kIfd ? TiffEdit::typeSize(type) : 0; }

struct Block {
  const uint8_t* data;
  size_t size;
  bool little;
  uint16_t u16(size_t at) const {
    return little ? uint16_t(data[at] | data[at + 1] << 8) : uint16_t(data[at] << 8 | data[at + 1]);
  }
  uint32_t u32(size_t at) const {
    return little ? uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                        uint32_t(data[at + 3]) << 24
                  : uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                        uint32_t(data[at + 3]);
  }
};

struct Entry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  size_t at = 0;     // where the value's bytes start in the block
  size_t entry = 0;  // where the entry itself starts
};

// One directory's entries of the tags asked for (each at most once), or false when the directory
// or one of those entries does not lie plainly inside the block.
bool readDirectory(const Block& block, size_t start, std::initializer_list<uint16_t> tags, std::vector<Entry>& found,
                   std::vector<Entry>* all = nullptr) {
  if (start < 8 || start + 2 > block.size) return false;
  size_t count = block.u16(start);
  // Bigger directories are refused by the full reading, and entries beyond the block cut short.
  if (count > 256 || start + 2 + 12 * count > block.size) return false;
  for (size_t i = 0; i < count; ++i) {
    size_t p = start + 2 + 12 * i;
    Entry entry{block.u16(p), block.u16(p + 2), block.u32(p + 4), p + 8, p};
    if (all) all->push_back(entry);
    bool wanted = false;
    for (uint16_t tag : tags) wanted = wanted || tag == entry.tag;
    if (!wanted) continue;
    uint64_t bytes = uint64_t(typeSize(entry.type)) * entry.count;
    if (bytes == 0 || entry.count > 0xFFFF) return false;
    if (bytes > 4) entry.at = block.u32(p + 8);
    if (entry.at > block.size || bytes > block.size - entry.at) return false;
    for (const Entry& earlier : found)
      if (earlier.tag == entry.tag) return false;
    found.push_back(entry);
  }
  return true;
}

const Entry* find(const std::vector<Entry>& entries, uint16_t tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The start of the directory an entry points to, when it points plainly to one.
std::optional<size_t> pointer(const Block& block, const Entry& entry) {
  if ((entry.type != kLong && entry.type != kIfd) || entry.count != 1) return std::nullopt;
  return size_t(block.u32(entry.at));
}

// Text as the full reading gives it: trailing NULs dropped; nullopt for text it might read otherwise.
std::optional<std::string> asciiText(const Block& block, const Entry& entry) {
  if (entry.type != kAscii) return std::nullopt;
  size_t end = entry.at + entry.count;
  while (end > entry.at && block.data[end - 1] == 0) --end;
  std::string text(reinterpret_cast<const char*>(block.data + entry.at), end - entry.at);
  for (unsigned char c : text)
    if (c == 0 || c >= 0x80) return std::nullopt;
  return text;
}

// Sets key to the entry's text; false when it is there in a form this walk does not read.
bool setText(Value::Dictionary& dictionary, const char* key, const Block& block, const Entry* entry) {
  if (!entry) return true;
  auto text = asciiText(block, *entry);
  if (!text) return false;
  dictionary.set(key, *text);
  return true;
}

std::pair<int64_t, int64_t> rationalAt(const Block& block, const Entry& entry, size_t i) {
  return {int64_t(block.u32(entry.at + 8 * i)), int64_t(block.u32(entry.at + 8 * i + 4))};
}

// One segment of a JPEG's head: its marker, where it starts (at its 0xFF) and its length as written
// (the two length bytes and what follows them).
struct Segment {
  uint8_t marker;
  size_t at;
  size_t length;
};

// The head's segments from after its start marker through its first scan header, that one last.
// False when one before it is not plain (fill bytes, a length below 2 or past the end) or no scan
// header follows.
bool segmentsThroughScan(const Data& head, std::vector<Segment>& segments) {
  segments.clear();
  for (size_t at = 2; at + 4 <= head.size();) {
    if (head[at] != 0xFF || head[at + 1] == 0xFF) return false;
    size_t length = size_t(head[at + 2]) << 8 | head[at + 3];
    if (length < 2 || at + 2 + length > head.size()) return false;
    segments.push_back({head[at + 1], at, length});
    if (head[at + 1] == 0xDA) return true;
    at += 2 + length;
  }
  return false;
}

// Whether the segment is an Exif one ("Exif\0\0" after an APP1 marker).
bool isExif(const Data& head, const Segment& segment) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  return segment.marker == 0xE1 && segment.length >= 8 &&
         std::memcmp(head.data() + segment.at + 4, kExif, sizeof kExif) == 0;
}

// Finds the TIFF block of the head's Exif segment (none when it has none). False when the segments
// before its first scan are not plain: a segment before the Exif one other than JFIF, a second Exif
// segment, one too short to hold its header, fill bytes; and, where the place matters, a segment
// after it that names a GPS property.
bool findExifBlock(const Data& head, std::optional<std::pair<size_t, size_t>>& block, bool placeMatters = true) {
  block.reset();
  std::vector<Segment> segments;
  if (!segmentsThroughScan(head, segments)) return false;
  segments.pop_back();  // the scan header
  for (const Segment& s : segments) {
    if (isExif(head, s)) {
      if (block || s.length < 16) return false;
      block = std::make_pair(s.at + 10, s.length - 8);
    } else if (!block && s.marker != 0xE0) {
      return false;
    } else if (placeMatters && memmem(head.data() + s.at + 4, s.length - 2, "GPS", 3)) {
      return false;  // a place in XMP stands in for what the Exif lacks
    }
  }
  return true;
}

// The head's Exif block with its byte order, and its first directory's start; false when it is no
// TIFF block.
bool openBlock(const Data& head, const std::pair<size_t, size_t>& located, Block& block, size_t& ifd0) {
  block = Block{head.data() + located.first, located.second, true};
  if (block.data[0] == 'M' && block.data[1] == 'M') block.little = false;
  else if (block.data[0] != 'I' || block.data[1] != 'I') return false;
  if (block.u16(2) != 42) return false;
  ifd0 = block.u32(4);
  return true;
}

enum : uint16_t { kOrientation = 0x0112 };

// The orientation entry's value, 0 without one; false when the entry is not one plain short.
bool orientationOf(const Block& block, const std::vector<Entry>& top, int64_t& orientation) {
  orientation = 0;
  const Entry* entry = find(top, kOrientation);
  if (!entry) return true;
  if (entry->type != kShort || entry->count != 1) return false;
  orientation = block.u16(entry->at);
  return true;
}

// Every entry of a directory, each of a type TIFF defines, counting at least one value, with its
// values inside the block; with next, the start of the directory that follows (0 for none). False
// when any of that does not hold.
bool readWholeDirectory(const Block& block, size_t start, std::vector<Entry>& entries, size_t* next) {
  entries.clear();
  if (start < 8 || start + 2 > block.size) return false;
  const size_t count = block.u16(start);
  const size_t end = start + 2 + 12 * count;
  if (count > 256 || end + (next ? 4 : 0) > block.size) return false;
  for (size_t i = 0; i < count; ++i) {
    size_t p = start + 2 + 12 * i;
    Entry entry{block.u16(p), block.u16(p + 2), block.u32(p + 4), p + 8, p};
    uint64_t bytes = uint64_t(typeSize(entry.type)) * entry.count;
    if (bytes == 0) return false;
    // A value stored apart lies past the block's header (the full reading drops one inside it).
    if (bytes > 4 && (entry.at = block.u32(p + 8)) < 8) return false;
    if (entry.at > block.size || bytes > block.size - entry.at) return false;
    entries.push_back(entry);
  }
  if (next) *next = block.u32(end);
  return true;
}

bool holdsAny(const std::vector<Entry>& dir, std::initializer_list<uint16_t> tags) {
  for (uint16_t tag : tags)
    if (find(dir, tag)) return true;
  return false;
}

using ImageMetadata::detail::ExifTag;
using ImageMetadata::detail::Kind;

// Whether a tag of this kind stored in this type is read here as the full reading reads it.
bool typeFits(Kind kind, uint16_t type) {
  switch (kind) {
    case Kind::Ascii: return type == kAscii;
    case Kind::Byte:
    case Kind::ByteArray: return type == kByte;
    case Kind::Short:
    case Kind::Long:
    case Kind::ShortArray: return type == kShort || type == kLong;
    case Kind::Rational:
    case Kind::RationalArray:
    case Kind::GpsCoord:
    case Kind::GpsTime: return type == kRational;
    case Kind::SRational: return type == kSRational;
    case Kind::Undefined1:
    case Kind::UndefBytes:
    case Kind::Version:
    case Kind::Comment: return type == kUndefined;
  }
  return false;
}

int64_t integerAt(const Block& block, const Entry& entry, size_t i) {
  switch (entry.type) {
    case kShort: return block.u16(entry.at + 2 * i);
    case kLong: return block.u32(entry.at + 4 * i);
    default: return block.data[entry.at + i];  // a byte, or an undefined one
  }
}

// The i-th rational as stored: unsigned parts of an unsigned rational, signed ones of a signed one.
std::pair<int64_t, int64_t> storedRationalAt(const Block& block, const Entry& entry, size_t i) {
  if (entry.type == kSRational)
    return {int64_t(int32_t(block.u32(entry.at + 8 * i))), int64_t(int32_t(block.u32(entry.at + 8 * i + 4)))};
  return rationalAt(block, entry, i);
}

// The entry's value as the full reading shows a tag of this kind (a null value where it shows
// none); nullopt where this reading cannot tell (a comment in a character set other than ASCII).
std::optional<Value> plainValue(const Block& block, const Entry& entry, Kind kind) {
  const size_t count = entry.count;
  const char* bytes = reinterpret_cast<const char*>(block.data + entry.at);
  switch (kind) {
    case Kind::Ascii: {
      std::string text(bytes, count);
      return Value(ExifIndexFacts::shownText(text.substr(0, text.find('\0'))));
    }
    case Kind::Comment: {
      static constexpr char kAsciiSet[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
      static constexpr char kUndefinedSet[8] = {};
      if (count < 8 || (std::memcmp(bytes, kAsciiSet, 8) != 0 && std::memcmp(bytes, kUndefinedSet, 8) != 0))
        return std::nullopt;
      std::string text(bytes + 8, count - 8);
      return Value(ExifIndexFacts::shownText(text.substr(0, text.find('\0'))));
    }
    case Kind::Byte:
    case Kind::Short:
    case Kind::Long:
    case Kind::Undefined1:
      if (count == 1) return Value(integerAt(block, entry, 0));
      [[fallthrough]];
    case Kind::ShortArray:
    case Kind::ByteArray:
    case Kind::UndefBytes: {
      Value::Array items;
      items.reserve(count);
      for (size_t i = 0; i < count; ++i) items.emplace_back(integerAt(block, entry, i));
      return Value(std::move(items));
    }
    case Kind::Rational:
    case Kind::SRational:
      if (count == 1) {
        auto [numerator, denominator] = storedRationalAt(block, entry, 0);
        return denominator != 0 ? Value(double(numerator) / double(denominator)) : Value();
      }
      [[fallthrough]];
    case Kind::RationalArray: {
      Value::Array items;
      for (size_t i = 0; i < count; ++i) {
        auto [numerator, denominator] = storedRationalAt(block, entry, i);
        if (denominator != 0) items.emplace_back(double(numerator) / double(denominator));
      }
      return Value(std::move(items));
    }
    case Kind::Version: {
      std::string digits;
      for (size_t i = 0; i < count; ++i) {
        int64_t c = integerAt(block, entry, i);
        if (c >= '0' && c <= '9') digits += char(c);
      }
      if (digits.size() != 4) return Value();
      Value::Array parts{Value(std::stoi(digits.substr(0, 2))), Value(digits[2] - '0')};
      if (digits[3] != '0') parts.emplace_back(digits[3] - '0');
      return Value(std::move(parts));
    }
    case Kind::GpsCoord: {
      std::pair<int64_t, int64_t> parts[3];
      size_t used = std::min<size_t>(count, 3);
      for (size_t i = 0; i < used; ++i) parts[i] = storedRationalAt(block, entry, i);
      auto degrees = ExifIndexFacts::degreesFromRationals(parts, used);
      return degrees ? Value(*degrees) : Value();
    }
    case Kind::GpsTime: {
      double parts[3] = {0, 0, 0};
      for (size_t i = 0; i < count && i < 3; ++i) {
        auto [numerator, denominator] = storedRationalAt(block, entry, i);
        parts[i] = denominator != 0 ? double(numerator) / double(denominator) : 0;
      }
      return Value(ExifIndexFacts::formatGpsTime(parts[0], parts[1], parts[2]));
    }
  }
  return std::nullopt;
}

// The Exif segment of a plain head (see readJpegMetadata), none when it has none; false when the
// head is not plain.
bool findPlainExifBlock(const Data& head, std::optional<std::pair<size_t, size_t>>& block) {
  block.reset();
  std::vector<Segment> segments;
  if (!segmentsThroughScan(head, segments)) return false;
  segments.pop_back();      // the scan header
  bool otherFirst = false;  // a segment other than JFIF before the Exif one
  for (const Segment& s : segments) {
    if (isExif(head, s)) {
      if (block || otherFirst || s.length < 16) return false;
      block = std::make_pair(s.at + 10, s.length - 8);
      continue;
    }
    const bool frame = (s.marker >= 0xC0 && s.marker <= 0xCF) || s.marker == 0xDB || s.marker == 0xDD;
    if (s.marker != 0xE0 && s.marker != 0xEE && s.marker != 0xFE && !frame) return false;
    otherFirst = otherFirst || s.marker != 0xE0;
  }
  return true;
}

}  // namespace

namespace ExifIndexFacts {

std::string shownText(const std::string& text) {
  return Text::isValidUTF8(text) ? text : ImageCodec::latin1ToUtf8(text);
}

std::string formatGpsTime(double hours, double minutes, double seconds) {
  char buffer[64];
  if (seconds == std::floor(seconds))
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", int(hours), int(minutes), int(seconds));
  else std::snprintf(buffer, sizeof buffer, "%02d:%02d:%05.2f", int(hours), int(minutes), seconds);
  return buffer;
}

std::optional<int64_t> readJpegOrientation(const Data& head) {
  if (ImageCodec::typeOfData(head.data(), head.size()) != "public.jpeg") return std::nullopt;
  std::optional<std::pair<size_t, size_t>> located;
  if (!findExifBlock(head, located, false)) return std::nullopt;
  if (!located) return 0;
  Block block{};
  size_t ifd0 = 0;
  std::vector<Entry> top;
  int64_t orientation = 0;
  if (!openBlock(head, *located, block, ifd0) || !readDirectory(block, ifd0, {kOrientation}, top) ||
      !orientationOf(block, top, orientation))
    return std::nullopt;
  return orientation;
}

std::optional<double> degreesFromRationals(const std::pair<int64_t, int64_t>* parts, size_t count) {
  if (count == 0) return std::nullopt;
  __int128 num = 0, den = 1;
  const int64_t scale[3] = {1, 60, 3600};
  for (size_t i = 0; i < count && i < 3; ++i) {
    if (parts[i].second == 0) return std::nullopt;
    __int128 partDen = static_cast<__int128>(parts[i].second) * scale[i];
    num = num * partDen + static_cast<__int128>(parts[i].first) * den;
    den *= partDen;
    __int128 a = num < 0 ? -num : num, b = den;
    while (b != 0) {
      __int128 t = a % b;
      a = b;
      b = t;
    }
    if (a > 1) {
      num /= a;
      den /= a;
    }
  }
  return static_cast<double>(static_cast<long double>(num) / static_cast<long double>(den));
}

bool readJpegHead(const Data& head, Value::Dictionary& properties) {
  if (ImageCodec::typeOfData(head.data(), head.size()) != "public.jpeg") return false;
  ImageCodec::JpegInfo info;
  if (!ImageCodec::readJpegInfo(head, info, nullptr)) return false;
  std::optional<std::pair<size_t, size_t>> located;
  if (!findExifBlock(head, located)) return false;
  Value::Dictionary out;
  out.set(kCGImagePropertyPixelHeight, info.height);
  out.set(kCGImagePropertyPixelWidth, info.width);
  if (!located) {
    properties = std::move(out);
    return true;
  }
  Block block{};
  size_t ifd0 = 0;
  if (!openBlock(head, *located, block, ifd0)) return false;

  enum : uint16_t { kSubIfds = 0x014A, kExifIfd = 0x8769, kGpsIfd = 0x8825 };
  enum : uint16_t { kOriginal = 0x9003, kDigitized = 0x9004, kOffsetOriginal = 0x9011, kOffsetDigitized = 0x9012 };
  enum : uint16_t { kMakerNote = 0x927C, kInterop = 0xA005 };
  std::vector<Entry> top;
  if (!readDirectory(block, ifd0, {kOrientation, kSubIfds, kExifIfd, kGpsIfd}, top)) return false;
  // Directories that the full reading meets at a start it has read already are skipped there: every
  // start must differ, and none of the place's may lie inside a maker note it reads first.
  std::vector<size_t> starts{ifd0};
  if (const Entry* sub = find(top, kSubIfds)) {
    if (sub->type != kLong && sub->type != kIfd) return false;
    for (uint32_t i = 0; i < sub->count; ++i) starts.push_back(block.u32(sub->at + 4 * i));
  }
  int64_t orientation = 0;
  if (!orientationOf(block, top, orientation)) return false;
  if (orientation != 0) out.set(kCGImagePropertyOrientation, orientation);
  std::optional<std::pair<size_t, size_t>> makerNote;
  if (const Entry* pointed = find(top, kExifIfd)) {
    auto start = pointer(block, *pointed);
    if (!start) return false;
    starts.push_back(*start);
    std::vector<Entry> exif, all;
    if (!readDirectory(block, *start, {kOriginal, kDigitized, kOffsetOriginal, kOffsetDigitized, kMakerNote}, exif,
                       &all))
      return false;
    if (const Entry* interop = find(all, kInterop)) {
      auto interopStart = pointer(block, *interop);
      if (!interopStart) return false;
      starts.push_back(*interopStart);
    }
    if (const Entry* note = find(exif, kMakerNote))
      makerNote = std::make_pair(note->at, note->at + size_t(note->count) * typeSize(note->type));
    Value::Dictionary dates;
    if (!setText(dates, kCGImagePropertyExifDateTimeOriginal, block, find(exif, kOriginal)) ||
        !setText(dates, kCGImagePropertyExifDateTimeDigitized, block, find(exif, kDigitized)) ||
        !setText(dates, kCGImagePropertyExifOffsetTimeOriginal, block, find(exif, kOffsetOriginal)) ||
        !setText(dates, kCGImagePropertyExifOffsetTimeDigitized, block, find(exif, kOffsetDigitized)))
      return false;
    if (!dates.empty()) out.set(kCGImagePropertyExifDictionary, std::move(dates));
  }
  if (const Entry* pointed = find(top, kGpsIfd)) {
    auto start = pointer(block, *pointed);
    if (!start || (makerNote && *start >= makerNote->first && *start < makerNote->second)) return false;
    starts.push_back(*start);
    enum : uint16_t { kLatitudeRef = 1, kLatitude, kLongitudeRef, kLongitude, kAltitudeRef, kAltitude };
    std::vector<Entry> gps;
    if (!readDirectory(block, *start, {kLatitudeRef, kLatitude, kLongitudeRef, kLongitude, kAltitudeRef, kAltitude},
                       gps))
      return false;
    Value::Dictionary place;
    if (!setText(place, kCGImagePropertyGPSLatitudeRef, block, find(gps, kLatitudeRef)) ||
        !setText(place, kCGImagePropertyGPSLongitudeRef, block, find(gps, kLongitudeRef)))
      return false;
    for (auto [tag, key] :
         {std::pair{kLatitude, kCGImagePropertyGPSLatitude}, std::pair{kLongitude, kCGImagePropertyGPSLongitude}}) {
      const Entry* coordinate = find(gps, tag);
      if (!coordinate) continue;
      if (coordinate->type != kRational) return false;
      std::pair<int64_t, int64_t> parts[3];
      size_t count = std::min<size_t>(coordinate->count, 3);
      for (size_t i = 0; i < count; ++i) parts[i] = rationalAt(block, *coordinate, i);
      if (auto degrees = degreesFromRationals(parts, count)) place.set(key, *degrees);
    }
    if (const Entry* altitude = find(gps, kAltitude)) {
      if (altitude->type != kRational || altitude->count != 1) return false;
      auto [num, den] = rationalAt(block, *altitude, 0);
      if (den != 0) place.set(kCGImagePropertyGPSAltitude, double(num) / double(den));
    }
    if (const Entry* reference = find(gps, kAltitudeRef)) {
      if (reference->type != kByte || reference->count != 1) return false;
      place.set(kCGImagePropertyGPSAltitudeRef, int64_t(block.data[reference->at]));
    }
    if (!place.empty()) out.set(kCGImagePropertyGPSDictionary, std::move(place));
  }
  for (size_t i = 0; i < starts.size(); ++i)
    for (size_t j = i + 1; j < starts.size(); ++j)
      if (starts[i] == starts[j]) return false;
  properties = std::move(out);
  return true;
}

std::optional<Data> headWithoutMakerNote(const Data& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  // The segments through the first scan header, as the full reading walks them; the first Exif
  // segment is the one it reads.
  std::vector<Segment> segments;
  if (!segmentsThroughScan(jpeg, segments)) return std::nullopt;
  std::optional<std::pair<size_t, size_t>> located;
  for (const Segment& s : segments) {
    if (s.marker == 0x00 || s.marker == 0x01 || s.marker == 0xD8 || s.marker == 0xD9 ||
        (s.marker >= 0xD0 && s.marker <= 0xD7))
      return std::nullopt;
    if (!located && s.length >= 16 && isExif(jpeg, s)) located = std::make_pair(s.at + 10, s.length - 8);
  }
  if (!located) return std::nullopt;
  const size_t headEnd = segments.back().at + 2 + segments.back().length;
  Block block{};
  size_t ifd0 = 0;
  if (!openBlock(jpeg, *located, block, ifd0)) return std::nullopt;

  enum : uint16_t { kExifIfd = 0x8769, kGpsIfd = 0x8825, kInterop = 0xA005, kMakerNote = 0x927C };
  // The directories the full reading meets after the maker note: the place, the interoperability
  // directory, the next directory (the thumbnail's) and what that one points to.
  std::vector<size_t> later;
  std::vector<Entry> top;
  if (!readDirectory(block, ifd0, {kExifIfd, kGpsIfd}, top)) return std::nullopt;
  const Entry* exifPointer = find(top, kExifIfd);
  auto exifStart = exifPointer ? pointer(block, *exifPointer) : std::nullopt;
  if (!exifStart) return std::nullopt;
  if (const Entry* gps = find(top, kGpsIfd)) {
    auto start = pointer(block, *gps);
    if (!start) return std::nullopt;
    later.push_back(*start);
  }
  std::vector<Entry> exif;
  if (!readDirectory(block, *exifStart, {kMakerNote, kInterop}, exif)) return std::nullopt;
  const Entry* note = find(exif, kMakerNote);
  if (!note) return std::nullopt;
  const size_t noteBytes = size_t(note->count) * typeSize(note->type);
  if (noteBytes <= 4) return std::nullopt;
  if (const Entry* interop = find(exif, kInterop)) {
    auto start = pointer(block, *interop);
    if (!start) return std::nullopt;
    later.push_back(*start);
  }
  // The next directory's start follows IFD0's entries, which readDirectory found inside the block.
  const size_t nextAt = ifd0 + 2 + 12 * size_t(block.u16(ifd0));
  if (nextAt + 4 > block.size) return std::nullopt;
  if (const size_t next = block.u32(nextAt); next != 0) {
    later.push_back(next);
    std::vector<Entry> thumbnail;
    if (!readDirectory(block, next, {kExifIfd, kGpsIfd, kInterop}, thumbnail)) return std::nullopt;
    for (const Entry& entry : thumbnail) {
      auto start = pointer(block, entry);
      if (!start) return std::nullopt;
      later.push_back(*start);
    }
  }
  for (size_t start : later)
    if (start >= note->at && start < note->at + noteBytes) return std::nullopt;

  Data head(jpeg.begin(), jpeg.begin() + long(headEnd));
  // The entry's tag becomes the one after it, which Exif leaves unused: its bytes are read as a
  // value no property comes from.
  uint8_t* tag = head.data() + located->first + note->entry;
  tag[block.little ? 0 : 1] = uint8_t(kMakerNote + 1);
  return head;
}

bool readJpegMetadata(const Data& head, Value::Dictionary& metadata) {
  using ImageMetadata::detail::kExifTagCount;
  using ImageMetadata::detail::kExifTags;
  if (ImageCodec::typeOfData(head.data(), head.size()) != "public.jpeg") return false;
  // The full reading reads a copy whose maker note is left unread where it can (readFile).
  std::optional<Data> withoutNote = headWithoutMakerNote(head);
  const Data& read = withoutNote ? *withoutNote : head;
  std::optional<std::pair<size_t, size_t>> located;
  if (!findPlainExifBlock(read, located)) return false;
  if (!located) return true;
  Block block{};
  size_t ifd0 = 0;
  if (!openBlock(read, *located, block, ifd0)) return false;

  enum : uint16_t { kSubIfds = 0x014A, kXmpPacket = 0x02BC, kIptc = 0x83BB, kResources = 0x8649 };
  enum : uint16_t { kExifIfd = 0x8769, kGpsIfd = 0x8825, kInterop = 0xA005, kMakerNote = 0x927C };
  enum : uint16_t { kThumbnailStart = 0x0201, kThumbnailLength = 0x0202 };
  std::vector<Entry> top, exif, gps, interop, thumbnail;
  size_t next = 0;
  if (!readWholeDirectory(block, ifd0, top, &next)) return false;
  std::vector<size_t> starts{ifd0};
  if (holdsAny(top, {kSubIfds, kXmpPacket, kIptc, kResources, kInterop, kMakerNote})) return false;
  // A directory pointed to by an entry of dir, read whole; true when there is none.
  auto pointed = [&](const std::vector<Entry>& dir, uint16_t tag, std::vector<Entry>& into) {
    const Entry* entry = find(dir, tag);
    if (!entry) return true;
    auto start = pointer(block, *entry);
    if (!start || !readWholeDirectory(block, *start, into, nullptr)) return false;
    starts.push_back(*start);
    return true;
  };
  if (!pointed(top, kExifIfd, exif) || !pointed(top, kGpsIfd, gps) || !pointed(exif, kInterop, interop)) return false;
  if (holdsAny(exif, {kSubIfds, kExifIfd, kGpsIfd, kMakerNote}) ||
      holdsAny(gps, {kSubIfds, kExifIfd, kGpsIfd, kInterop}) ||
      holdsAny(interop, {kSubIfds, kExifIfd, kGpsIfd, kInterop}))
    return false;
  if (next != 0) {
    // The thumbnail's directory: no directory of its own, none after it, its image inside the block.
    size_t after = 0;
    if (!readWholeDirectory(block, next, thumbnail, &after) || after != 0) return false;
    starts.push_back(next);
    if (holdsAny(thumbnail, {kSubIfds, kExifIfd, kGpsIfd, kInterop, kXmpPacket, kIptc, kResources})) return false;
    const Entry* start = find(thumbnail, kThumbnailStart);
    const Entry* length = find(thumbnail, kThumbnailLength);
    if (start || length) {
      if (!start || !length || start->count != 1 || length->count != 1 || start->type != kLong || length->type != kLong)
        return false;
      uint64_t from = block.u32(start->at), bytes = block.u32(length->at);
      if (from > block.size || bytes > block.size - from) return false;
    }
  }
  for (size_t i = 0; i < starts.size(); ++i)
    for (size_t j = i + 1; j < starts.size(); ++j)
      if (starts[i] == starts[j]) return false;

  Value::Dictionary tiffDict, exifDict, gpsDict;
  std::vector<std::pair<const std::vector<Entry>*, uint16_t>> seen;
  for (size_t i = 0; i < kExifTagCount; ++i) {
    const ExifTag& tag = kExifTags[i];
    std::string_view key = tag.exivKey;
    const std::vector<Entry>* dir = key.starts_with("Exif.Image.")     ? &top
                                    : key.starts_with("Exif.Photo.")   ? &exif
                                    : key.starts_with("Exif.GPSInfo.") ? &gps
                                                                       : nullptr;
    if (!dir) return false;
    // A tag two rows name is read for the first (as the full reading indexes them).
    if (std::find(seen.begin(), seen.end(), std::make_pair(dir, tag.tag)) != seen.end()) continue;
    seen.emplace_back(dir, tag.tag);
    const Entry* entry = nullptr;
    for (const Entry& e : *dir) {
      if (e.tag != tag.tag) continue;
      if (entry) return false;  // the tag twice in one directory
      entry = &e;
    }
    if (!entry) continue;
    if (!typeFits(tag.kind, entry->type) || entry->count > 0xFFFF) return false;
    std::optional<Value> value = plainValue(block, *entry, tag.kind);
    if (!value) return false;
    if (value->isNull()) continue;
    Value::Dictionary& into = dir == &top ? tiffDict : dir == &exif ? exifDict : gpsDict;
    into.set(tag.key, std::move(*value));
  }
  Value::Dictionary out;
  if (const Value* orientation = tiffDict.find(kCGImagePropertyTIFFOrientation))
    out.set(kCGImagePropertyOrientation, *orientation);
  if (!exifDict.empty()) out.set(kCGImagePropertyExifDictionary, std::move(exifDict));
  if (!gpsDict.empty()) out.set(kCGImagePropertyGPSDictionary, std::move(gpsDict));
  if (!tiffDict.empty()) out.set(kCGImagePropertyTIFFDictionary, std::move(tiffDict));
  metadata = std::move(out);
  return true;
}

}  // namespace ExifIndexFacts
