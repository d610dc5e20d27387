// A plain JPEG's whole metadata read without the image metadata library, as that library reads it:
// its Exif directories walked whole, its IPTC datasets read from its Photoshop segment, and XMP
// packets that hold none of the values the properties take from XMP left out, as that library
// leaves them out. Whatever is not plain is handed back to the library (ExifIndexFacts.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/imageio/ExifBlockWalk.h"
#include "platform/imageio/ExifIndexFacts.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataTagTables.h"

namespace ExifIndexFacts {
namespace {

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
    const Entry entry = entryAt(block, start + 2 + 12 * i);
    if (!valueInside(block, entry)) return false;
    // A value stored apart lies past the block's header (the full reading drops one inside it).
    if (entry.at != entry.entry + 8 && entry.at < 8) return false;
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
      return Value(shownText(text.substr(0, text.find('\0'))));
    }
    case Kind::Comment: {
      static constexpr char kAsciiSet[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
      static constexpr char kUndefinedSet[8] = {};
      if (count < 8 || (std::memcmp(bytes, kAsciiSet, 8) != 0 && std::memcmp(bytes, kUndefinedSet, 8) != 0))
        return std::nullopt;
      std::string text(bytes + 8, count - 8);
      return Value(shownText(text.substr(0, text.find('\0'))));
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
      return shownVersion(digits);
    }
    case Kind::GpsCoord: {
      std::pair<int64_t, int64_t> parts[3];
      size_t used = std::min<size_t>(count, 3);
      for (size_t i = 0; i < used; ++i) parts[i] = storedRationalAt(block, entry, i);
      auto degrees = degreesFromRationals(parts, used);
      return degrees ? Value(*degrees) : Value();
    }
    case Kind::GpsTime: {
      double parts[3] = {0, 0, 0};
      for (size_t i = 0; i < count && i < 3; ++i) {
        auto [numerator, denominator] = storedRationalAt(block, entry, i);
        parts[i] = denominator != 0 ? double(numerator) / double(denominator) : 0;
      }
      return Value(formatGpsTime(parts[0], parts[1], parts[2]));
    }
  }
  return std::nullopt;
}

// What a plain head holds (see readJpegMetadata): its Exif block and the data of its Photoshop
// segment (where the IPTC lies), each none when it has none.
struct PlainHead {
  std::optional<std::pair<size_t, size_t>> exif, photoshop;
};

constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its ending zero
constexpr char kPhotoshopId[] = "Photoshop 3.0";           // with its ending zero
constexpr char kIccId[] = "ICC_PROFILE";                   // with its ending zero

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool hasId(const Data& head, const Segment& s, const char* id, size_t size) {
  return s.length - 2 >= size && std::memcmp(head.data() + s.at + 4, id, size) == 0;
}

// False when the head is not plain.
bool findPlainSegments(const Data& head, PlainHead& found) {
  found = PlainHead();
  std::vector<Segment> segments;
  if (!segmentsThroughScan(head, segments)) return false;
  segments.pop_back();      // the scan header
  bool otherFirst = false;  // a segment other than JFIF or a colour profile's before the Exif one
  // A colour profile's chunks, each numbered in turn out of the same count (no property comes from it).
  uint8_t profileChunks = 0, profileCount = 0;
  size_t profileSize = 0, profileBytes = 0;
  for (const Segment& s : segments) {
    if (isExif(head, s)) {
      if (found.exif || otherFirst || s.length < 16) return false;
      found.exif = std::make_pair(s.at + 10, s.length - 8);
      continue;
    }
    if (s.marker == 0xE2 && hasId(head, s, kIccId, sizeof kIccId)) {
      if (s.length - 2 < sizeof kIccId + 3) return false;
      const uint8_t number = head[s.at + 4 + sizeof kIccId], count = head[s.at + 5 + sizeof kIccId];
      if (count == 0 || number != profileChunks + 1 || (profileCount != 0 && count != profileCount)) return false;
      // The profile's own header names its size, which its chunks must make up (the full reading
      // refuses the whole file's metadata otherwise).
      const size_t payload = s.at + 4 + sizeof kIccId + 2, bytes = s.at + 2 + s.length - payload;
      if (number == 1) {
        if (bytes < 4) return false;
        profileSize = be32(head.data() + payload);
      }
      profileBytes += bytes;
      profileChunks = number;
      profileCount = count;
      continue;
    }
    otherFirst = otherFirst || s.marker != 0xE0;
    const bool frame = (s.marker >= 0xC0 && s.marker <= 0xCF) || s.marker == 0xDB || s.marker == 0xDD;
    if (s.marker == 0xE0 || s.marker == 0xEE || s.marker == 0xFE || frame) continue;
    if (s.marker == 0xE1 && hasId(head, s, kXmpId, sizeof kXmpId)) {
      const size_t from = s.at + 4 + sizeof kXmpId;
      std::string_view packet(reinterpret_cast<const char*>(head.data() + from), s.at + 2 + s.length - from);
      if (xmpPacketUnread(packet)) continue;  // the full reading leaves it out
      return false;
    }
    if (s.marker == 0xED && hasId(head, s, kPhotoshopId, sizeof kPhotoshopId) && !found.photoshop) {
      found.photoshop = std::make_pair(s.at + 4 + sizeof kPhotoshopId, s.length - 2 - sizeof kPhotoshopId);
      continue;
    }
    return false;
  }
  return profileChunks == profileCount && profileSize == profileBytes;
}

// The IPTC block of a Photoshop segment's data: its resources, each "8BIM", an id, a name padded to
// an even length and data padded alike, filling the data exactly, one of them IPTC (0x0404) at
// most. False when the data is not laid out so.
bool findIptcBlock(const uint8_t* data, size_t size, std::optional<std::pair<size_t, size_t>>& block) {
  block.reset();
  for (size_t at = 0; at < size;) {
    if (size - at < 12 || std::memcmp(data + at, "8BIM", 4) != 0) return false;
    const uint16_t id = uint16_t(data[at + 4] << 8 | data[at + 5]);
    const size_t name = 1 + size_t(data[at + 6]);
    const size_t sizeAt = at + 6 + name + (name & 1);
    if (sizeAt + 4 > size) return false;
    const size_t bytes = be32(data + sizeAt);
    const size_t from = sizeAt + 4;
    if (bytes > size - from) return false;
    if (id == 0x0404) {
      if (block) return false;
      block = std::make_pair(from, bytes);
    }
    at = from + bytes + (bytes & 1);
    if (at > size) return false;
  }
  return true;
}

// The texts of the IPTC block's application datasets, each of the tables' tags in the order the
// block holds them, as the full reading shows them. False where the block is not plain: datasets
// back to back from its start, each of record 1 or 2 with a length of its own (no extended length),
// only the tags of several values given more than once, texts without NUL, dates of eight digits,
// times of six digits, a sign and four digits ("-0000" aside).
bool readIptcBlock(const uint8_t* data, size_t size, std::vector<std::vector<std::string>>& texts) {
  using ImageMetadata::detail::IptcKind;
  using ImageMetadata::detail::kIptcTagCount;
  using ImageMetadata::detail::kIptcTags;
  texts.assign(kIptcTagCount, {});
  auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (size_t at = 0; at < size;) {
    if (size - at < 5 || data[at] != 0x1C || (data[at + 1] != 1 && data[at + 1] != 2) || (data[at + 3] & 0x80))
      return false;
    const uint8_t record = data[at + 1], dataset = data[at + 2];
    const size_t length = size_t(data[at + 3]) << 8 | data[at + 4];
    if (length > size - at - 5) return false;
    std::string text(reinterpret_cast<const char*>(data + at + 5), length);
    at += 5 + length;
    if (record != 2) continue;
    for (size_t i = 0; i < kIptcTagCount; ++i) {
      if (kIptcTags[i].dataset != dataset) continue;
      if (text.find('\0') != std::string::npos) return false;
      switch (kIptcTags[i].kind) {
        case IptcKind::Date:
          if (text.size() != 8 || !digits(text)) return false;
          break;
        case IptcKind::Time:
          if (text.size() != 11 || !digits(std::string_view(text).substr(0, 6)) ||
              !digits(std::string_view(text).substr(7)) || (text[6] != '+' && text[6] != '-') ||
              std::string_view(text).substr(6) == "-0000")
            return false;
          break;
        default: text = shownText(text);
      }
      // A dataset of one value given twice: which one the full reading keeps is its own choice.
      if (kIptcTags[i].kind != IptcKind::Repeated && !texts[i].empty()) return false;
      texts[i].push_back(std::move(text));
      break;
    }
  }
  return true;
}

// The Exif table's rows by directory (0 the first, 1 Exif, 2 the place's) and tag, made once: a
// tag two rows name is read for the first, as the full reading indexes them. Not plain when a row
// names another directory: no row is then read here.
struct TagRows {
  std::vector<std::pair<uint32_t, size_t>> byTag;  // (directory << 16 | tag, row), sorted
  std::vector<uint8_t> directory;                  // each row's
  bool plain = true;
};

const TagRows& tagRows() {
  using ImageMetadata::detail::kExifTagCount;
  using ImageMetadata::detail::kExifTags;
  static const TagRows rows = [] {
    TagRows made;
    made.directory.resize(kExifTagCount);
    for (size_t i = 0; i < kExifTagCount; ++i) {
      std::string_view key = kExifTags[i].exivKey;
      const uint32_t d = key.starts_with("Exif.Image.")     ? 0
                         : key.starts_with("Exif.Photo.")   ? 1
                         : key.starts_with("Exif.GPSInfo.") ? 2
                                                            : 3;
      made.plain = made.plain && d < 3;
      made.directory[i] = uint8_t(d);
      const uint32_t id = d << 16 | kExifTags[i].tag;
      if (std::none_of(made.byTag.begin(), made.byTag.end(), [&](const auto& row) { return row.first == id; }))
        made.byTag.emplace_back(id, i);
    }
    std::sort(made.byTag.begin(), made.byTag.end());
    return made;
  }();
  return rows;
}

// The Exif block's {TIFF}, {Exif} and {GPS} and the orientation, added to out as the full reading
// adds them; false where the block is not plain.
bool readPlainExif(const Data& read, const std::pair<size_t, size_t>& located, Value::Dictionary& out) {
  using ImageMetadata::detail::kExifTagCount;
  using ImageMetadata::detail::kExifTags;
  Block block{};
  size_t ifd0 = 0;
  if (!openBlock(read, located, block, ifd0)) return false;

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

  const TagRows& rows = tagRows();
  if (!rows.plain) return false;
  // Each row's entry, found by walking the directories once.
  const std::vector<Entry>* directories[] = {&top, &exif, &gps};
  std::vector<const Entry*> found(kExifTagCount, nullptr);
  for (uint32_t d = 0; d < 3; ++d) {
    for (const Entry& entry : *directories[d]) {
      const uint32_t id = d << 16 | entry.tag;
      auto row = std::lower_bound(rows.byTag.begin(), rows.byTag.end(), std::make_pair(id, size_t(0)));
      if (row == rows.byTag.end() || row->first != id) continue;
      if (found[row->second]) return false;  // the tag twice in one directory
      found[row->second] = &entry;
    }
  }
  Value::Dictionary dictionaries[3];
  for (size_t i = 0; i < kExifTagCount; ++i) {
    if (!found[i]) continue;
    const ExifTag& tag = kExifTags[i];
    const Entry& entry = *found[i];
    if (!typeFits(tag.kind, entry.type) || entry.count > 0xFFFF) return false;
    std::optional<Value> value = plainValue(block, entry, tag.kind);
    if (!value) return false;
    if (value->isNull()) continue;
    // The tables name each key once in its dictionary.
    dictionaries[rows.directory[i]].appendAbsent(tag.key, std::move(*value));
  }
  Value::Dictionary& tiffDict = dictionaries[0];
  Value::Dictionary& exifDict = dictionaries[1];
  Value::Dictionary& gpsDict = dictionaries[2];
  if (const Value* orientation = tiffDict.find(kCGImagePropertyTIFFOrientation))
    out.set(kCGImagePropertyOrientation, *orientation);
  if (!exifDict.empty()) out.set(kCGImagePropertyExifDictionary, std::move(exifDict));
  if (!gpsDict.empty()) out.set(kCGImagePropertyGPSDictionary, std::move(gpsDict));
  if (!tiffDict.empty()) out.set(kCGImagePropertyTIFFDictionary, std::move(tiffDict));
  return true;
}

}  // namespace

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

Value shownVersion(const std::string& digits) {
  if (digits.size() != 4) return Value();
  Value::Array parts{Value(std::stoi(digits.substr(0, 2))), Value(digits[2] - '0')};
  if (digits[3] != '0') parts.emplace_back(digits[3] - '0');
  return Value(std::move(parts));
}

bool xmpPacketUnread(std::string_view packet) {
  static constexpr std::string_view kRead[] = {"GPS", "Rating", "ArtworkOrObject"};
  if (packet.find('\0') != std::string_view::npos) return false;
  for (std::string_view name : kRead)
    if (packet.find(name) != std::string_view::npos) return false;
  return true;
}

bool readJpegMetadata(const Data& head, Value::Dictionary& metadata) {
  if (ImageCodec::typeOfData(head.data(), head.size()) != "public.jpeg") return false;
  // The full reading reads a copy whose maker note is left unread where it can (readFile).
  std::optional<Data> withoutNote = headWithoutMakerNote(head);
  const Data& read = withoutNote ? *withoutNote : head;
  PlainHead plain;
  if (!findPlainSegments(read, plain)) return false;
  // The IPTC first: it is cheaper to refuse.
  std::vector<std::vector<std::string>> iptc;
  if (plain.photoshop) {
    const uint8_t* data = read.data() + plain.photoshop->first;
    std::optional<std::pair<size_t, size_t>> located;
    if (!findIptcBlock(data, plain.photoshop->second, located)) return false;
    if (located && !readIptcBlock(data + located->first, located->second, iptc)) return false;
  }
  Value::Dictionary out;
  if (plain.exif && !readPlainExif(read, *plain.exif, out)) return false;
  Value::Dictionary iptcDict;
  for (size_t i = 0; i < iptc.size(); ++i) {
    std::vector<std::string>& items = iptc[i];
    if (items.empty()) continue;
    const auto& tag = ImageMetadata::detail::kIptcTags[i];
    if (tag.kind != ImageMetadata::detail::IptcKind::Repeated && items.size() == 1) {
      iptcDict.set(tag.key, std::move(items[0]));
      continue;
    }
    Value::Array values;
    for (std::string& item : items) values.emplace_back(std::move(item));
    iptcDict.set(tag.key, Value(std::move(values)));
  }
  if (!iptcDict.empty()) out.set(kCGImagePropertyIPTCDictionary, std::move(iptcDict));
  metadata = std::move(out);
  return true;
}

}  // namespace ExifIndexFacts
